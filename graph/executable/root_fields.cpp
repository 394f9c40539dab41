// The root fields: argument parsers, field-context builders and field executors of the
// Query and Mutation fields, the resolver-backed ones and the introspection ones.
//
// A root field executor builds the field's context with its coerced arguments, asks the
// resolver root for the resolver, calls the method through the field middleware and
// writes the outcome: the resolver's errors at the field's path, "must not be null" when a
// middleware swallowed the value, "internal system error" for a fault, and otherwise the
// result through the non-null marshaller of the field's type (which reports a null record).
#include <exception>
#include <string>
#include <utility>

#include "graph/executable/execution.h"
#include "pkg/log/log.h"

namespace executable {
namespace {

constexpr std::string_view kQuery = "Query";
constexpr std::string_view kMutation = "Mutation";
constexpr std::string_view kIntrospectionDisabled = "introspection disabled";

// ---- Argument readers -------------------------------------------------------------------------

// Each reads one argument into `p`: an argument the raw map lacks takes its empty value; a
// given one is coerced under a path context of its own. False on a coercion error, which is
// then in `p`.
bool nonNullText(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name, ParsedArguments& p,
                 Unmarshalled<std::string> (*unmarshal)(const rt::FieldContext&, const rt::RawValue&)) {
  const rt::RawValue* v = raw.find(name);
  if (v == nullptr) {
    p.args.set(name, std::string());
    return true;
  }
  Unmarshalled<std::string> u = unmarshal(ctx.pushArgument(name), *v);
  if (u.error) {
    p.error = std::move(u.error);
    return false;
  }
  p.args.set(name, std::move(u.value));
  return true;
}

bool nonNullString(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name,
                   ParsedArguments& p) {
  return nonNullText(ctx, raw, name, p, unmarshalNString2string);
}

bool nonNullId(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name, ParsedArguments& p) {
  return nonNullText(ctx, raw, name, p, unmarshalNID2string);
}

bool optionalString(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name,
                    ParsedArguments& p) {
  const rt::RawValue* v = raw.find(name);
  if (v == nullptr) {
    p.args.set(name, rt::ArgumentValue());
    return true;
  }
  Unmarshalled<std::optional<std::string>> u = unmarshalOString2string(ctx.pushArgument(name), *v);
  if (u.error) {
    p.error = std::move(u.error);
    return false;
  }
  p.args.set(name, u.value ? rt::ArgumentValue(std::move(*u.value)) : rt::ArgumentValue());
  return true;
}

bool optionalInt(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name, ParsedArguments& p) {
  const rt::RawValue* v = raw.find(name);
  if (v == nullptr) {
    p.args.set(name, rt::ArgumentValue());
    return true;
  }
  Unmarshalled<std::optional<std::int64_t>> u = unmarshalOInt2int64(ctx.pushArgument(name), *v);
  if (u.error) {
    p.error = std::move(u.error);
    return false;
  }
  p.args.set(name, u.value ? rt::ArgumentValue(*u.value) : rt::ArgumentValue());
  return true;
}

// Absent, or null, reads as false.
bool optionalBoolean(const rt::FieldContext& ctx, const rt::ArgumentMap& raw, std::string_view name,
                     ParsedArguments& p) {
  const rt::RawValue* v = raw.find(name);
  if (v == nullptr) {
    p.args.set(name, false);
    return true;
  }
  Unmarshalled<bool> u = unmarshalOBoolean2bool(ctx.pushArgument(name), *v);
  if (u.error) {
    p.error = std::move(u.error);
    return false;
  }
  p.args.set(name, u.value);
  return true;
}

std::optional<std::string_view> optionalView(const rt::FieldArguments& args, std::string_view name) {
  const std::string* text = args.optionalText(name);
  return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
}

// ---- Field contexts ---------------------------------------------------------------------------

// Records `err` at `fc` and hands back its message as the builder's error.
errors::Error recorded(const rt::FieldContext& fc, rt::GraphqlError err) {
  errors::Error out(err.message);
  fc.addError(std::move(err));
  return out;
}

// The field-context builder of every root field: the field's context pushed on `inner`,
// then, under fault protection, the raw argument map from the document and the variables
// and the field's parser over it.
errors::Error buildField(const executionContext& ec, const rt::FieldContext& inner, const rt::CollectedField& f,
                         std::string_view object, bool resolver, rt::FieldContext::ChildLookup children,
                         const rt::Field* definition, ParsedArguments (*parse)(const rt::FieldContext&,
                                                                               const rt::ArgumentMap&),
                         BuiltField& out) {
  out.fc = inner.pushField(object, f, true, resolver, children);
  try {
    if (definition == nullptr) unknownField(f.name);
    rt::ArgumentCoercion raw =
        rt::coerceArgumentValues(definition->arguments(), f.field->arguments, ec.op->variables, f.field->loc);
    if (!raw.ok()) return recorded(out.fc, std::move(*raw.error));
    ParsedArguments parsed = parse(out.fc, raw.values);
    if (!parsed.ok()) return recorded(out.fc, std::move(*parsed.error));
    out.args = std::move(parsed.args);
    out.fc.args = &out.args;
    return {};
  } catch (...) {
    return recorded(out.fc, out.fc.recoverFault(std::current_exception()));
  }
}

const rt::Field* queryField(const executionContext& ec, std::string_view name) {
  const rt::NamedType* query = ec.schema->Schema().queryType();
  return query != nullptr ? query->field(name) : nullptr;
}

const rt::Field* mutationField(const executionContext& ec, std::string_view name) {
  const rt::NamedType* mutation = ec.schema->Schema().mutationType();
  return mutation != nullptr ? mutation->field(name) : nullptr;
}

// ---- Executors --------------------------------------------------------------------------------

ResolverRoot& resolverRoot(const executionContext& ec) {
  ResolverRoot* root = ec.schema->resolvers();
  if (root == nullptr) throw rt::Fault("the executable schema has no resolver root");
  return *root;
}

QueryResolver& queryResolver(const executionContext& ec, std::unique_ptr<QueryResolver>& holder) {
  holder = resolverRoot(ec).Query();
  if (holder == nullptr) throw rt::Fault("the resolver root gave no query resolver");
  return *holder;
}

MutationResolver& mutationResolver(const executionContext& ec, std::unique_ptr<MutationResolver>& holder) {
  holder = resolverRoot(ec).Mutation();
  if (holder == nullptr) throw rt::Fault("the resolver root gave no mutation resolver");
  return *holder;
}

// The executor of a resolver-backed root field, once its context is built: `call` calls
// the resolver method with the context the field middleware passes on, `marshal` writes
// the result under that context.
template <class Ref, class Call, class Marshal>
rt::Written resolveRootField(BuiltField& rf, rt::JsonWriter& w, Call call, Marshal marshal) {
  rt::FieldContext& fc = rf.fc;
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    Ref result{};
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      ResolverResult<Ref> got = call(c, rf.args);
      result = std::move(got.value);
      rt::Resolved outcome(rt::ResultRef::of(result));
      outcome.errors = std::move(got.errors);
      return outcome;
    });
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    if (!r.value.hasValue()) return rt::nullInNonNull(fc, out);
    fc.result = r.value;
    under.result = r.value;
    return marshal(under, result, out);
  });
}

}  // namespace

// ---- Argument parsers -------------------------------------------------------------------------
//
// Each reads the field's arguments in declaration order; the && chains stop at the first
// argument that does not coerce, whose error is then the parser's.

ParsedArguments field_Query_searchStaffByEmail_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullString(ctx, raw, "email", p);
  return p;
}

ParsedArguments field_Query_staffGetByStaffId_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullId(ctx, raw, "staff_id", p);
  return p;
}

ParsedArguments field_Query_staffListBySearch_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  optionalString(ctx, raw, "search", p) && optionalInt(ctx, raw, "page", p) && optionalInt(ctx, raw, "maxPerPage", p);
  return p;
}

ParsedArguments field_Query_queryCheckDistance_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullString(ctx, raw, "M_StaffID", p) && nonNullString(ctx, raw, "M_CompanyID", p) &&
      nonNullString(ctx, raw, "CurrentLatitude", p) && nonNullString(ctx, raw, "CurrentLongitude", p);
  return p;
}

ParsedArguments field_Mutation_loginAttendance_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullString(ctx, raw, "email", p) && nonNullString(ctx, raw, "id_google_sign_in", p);
  return p;
}

ParsedArguments field_Mutation_mutationClockInAttendance_args(const rt::FieldContext& ctx,
                                                              const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullString(ctx, raw, "T_TransactionM_StaffID", p) && nonNullString(ctx, raw, "T_TransactionM_CompanyID", p) &&
      nonNullString(ctx, raw, "T_TransactionCurrentLatitude", p) &&
      nonNullString(ctx, raw, "T_TransactionCurrentLongitude", p) &&
      nonNullString(ctx, raw, "T_TransactionCurrentDistance", p) &&
      optionalString(ctx, raw, "T_TransactionSelfiePhoto", p) && nonNullString(ctx, raw, "token", p) &&
      nonNullString(ctx, raw, "isSelfie", p);
  return p;
}

ParsedArguments field_Query_type_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  nonNullString(ctx, raw, "name", p);
  return p;
}

ParsedArguments field_Type_fields_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  optionalBoolean(ctx, raw, "includeDeprecated", p);
  return p;
}

ParsedArguments field_Type_enumValues_args(const rt::FieldContext& ctx, const rt::ArgumentMap& raw) {
  ParsedArguments p;
  optionalBoolean(ctx, raw, "includeDeprecated", p);
  return p;
}

// ---- Field-context builders -------------------------------------------------------------------

errors::Error fieldContext_Query_searchStaffByEmail(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kQuery, true, fieldContextChildren_Staff, queryField(ec, "searchStaffByEmail"),
                    field_Query_searchStaffByEmail_args, out);
}

errors::Error fieldContext_Query_staffGetByStaffId(const executionContext& ec, const rt::FieldContext& inner,
                                                   const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kQuery, true, fieldContextChildren_Staff, queryField(ec, "staffGetByStaffId"),
                    field_Query_staffGetByStaffId_args, out);
}

errors::Error fieldContext_Query_staffListBySearch(const executionContext& ec, const rt::FieldContext& inner,
                                                   const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kQuery, true, fieldContextChildren_Staff, queryField(ec, "staffListBySearch"),
                    field_Query_staffListBySearch_args, out);
}

errors::Error fieldContext_Query_queryCheckDistance(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kQuery, true, fieldContextChildren_TransAbsensiCheckDistanceResponse,
                    queryField(ec, "queryCheckDistance"), field_Query_queryCheckDistance_args, out);
}

errors::Error fieldContext_Mutation_loginAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                                    const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kMutation, true, fieldContextChildren_Staff, mutationField(ec, "loginAttendance"),
                    field_Mutation_loginAttendance_args, out);
}

errors::Error fieldContext_Mutation_mutationClockInAttendance(const executionContext& ec,
                                                              const rt::FieldContext& inner,
                                                              const rt::CollectedField& f, BuiltField& out) {
  return buildField(ec, inner, f, kMutation, true, fieldContextChildren_TransAbsensiResponse,
                    mutationField(ec, "mutationClockInAttendance"), field_Mutation_mutationClockInAttendance_args,
                    out);
}

// ---- Field executors --------------------------------------------------------------------------

rt::Written Query_searchStaffByEmail(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Query_searchStaffByEmail(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<StaffRef>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<QueryResolver> r;
        return queryResolver(ec, r).SearchStaffByEmail(c, args.text("email"));
      },
      [&](const rt::FieldContext& c, const StaffRef& v, rt::JsonWriter& out) {
        return marshalNStaff2Staff(ec, c, f.selections, v.get(), out);
      });
}

rt::Written Query_staffGetByStaffId(const executionContext& ec, const rt::FieldContext& inner,
                                    const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Query_staffGetByStaffId(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<StaffRef>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<QueryResolver> r;
        return queryResolver(ec, r).StaffGetByStaffID(c, args.text("staff_id"));
      },
      [&](const rt::FieldContext& c, const StaffRef& v, rt::JsonWriter& out) {
        return marshalNStaff2Staff(ec, c, f.selections, v.get(), out);
      });
}

rt::Written Query_staffListBySearch(const executionContext& ec, const rt::FieldContext& inner,
                                    const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Query_staffListBySearch(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<std::vector<StaffRef>>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<QueryResolver> r;
        return queryResolver(ec, r).StaffListBySearch(c, optionalView(args, "search"), args.integer("page"),
                                                      args.integer("maxPerPage"));
      },
      [&](const rt::FieldContext& c, const std::vector<StaffRef>& v, rt::JsonWriter& out) {
        return marshalNStaff2StaffList(ec, c, f.selections, v, out);
      });
}

rt::Written Query_queryCheckDistance(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Query_queryCheckDistance(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<TransAbsensiCheckDistanceResponseRef>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<QueryResolver> r;
        return queryResolver(ec, r).QueryCheckDistance(c, args.text("M_StaffID"), args.text("M_CompanyID"),
                                                       args.text("CurrentLatitude"), args.text("CurrentLongitude"));
      },
      [&](const rt::FieldContext& c, const TransAbsensiCheckDistanceResponseRef& v, rt::JsonWriter& out) {
        return marshalNTransAbsensiCheckDistanceResponse2TransAbsensiCheckDistanceResponse(ec, c, f.selections,
                                                                                           v.get(), out);
      });
}

rt::Written Mutation_loginAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Mutation_loginAttendance(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<StaffRef>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<MutationResolver> r;
        return mutationResolver(ec, r).LoginAttendance(c, args.text("email"), args.text("id_google_sign_in"));
      },
      [&](const rt::FieldContext& c, const StaffRef& v, rt::JsonWriter& out) {
        return marshalNStaff2Staff(ec, c, f.selections, v.get(), out);
      });
}

rt::Written Mutation_mutationClockInAttendance(const executionContext& ec, const rt::FieldContext& inner,
                                               const rt::CollectedField& f, rt::JsonWriter& w) {
  BuiltField rf;
  if (fieldContext_Mutation_mutationClockInAttendance(ec, inner, f, rf)) return rt::writeNull(w);
  return resolveRootField<TransAbsensiResponseRef>(
      rf, w,
      [&](const rt::FieldContext& c, const rt::FieldArguments& args) {
        std::unique_ptr<MutationResolver> r;
        return mutationResolver(ec, r).MutationClockInAttendance(
            c, args.text("T_TransactionM_StaffID"), args.text("T_TransactionM_CompanyID"),
            args.text("T_TransactionCurrentLatitude"), args.text("T_TransactionCurrentLongitude"),
            args.text("T_TransactionCurrentDistance"), optionalView(args, "T_TransactionSelfiePhoto"),
            args.text("token"), args.text("isSelfie"));
      },
      [&](const rt::FieldContext& c, const TransAbsensiResponseRef& v, rt::JsonWriter& out) {
        return marshalNTransAbsensiResponse2TransAbsensiResponse(ec, c, f.selections, v.get(), out);
      });
}

// ---- Introspection root fields ----------------------------------------------------------------

rt::Written Query_schema(const executionContext& ec, const rt::FieldContext& inner, const rt::CollectedField& f,
                         rt::JsonWriter& w) {
  rt::FieldContext fc = inner.pushField(kQuery, f, true, false);
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    std::optional<introspection::SchemaRecord> record;
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      if (ec.op->disableIntrospection) {
        return rt::Resolved(rt::ResultRef(), errors::Error(std::string(kIntrospectionDisabled)));
      }
      record.emplace(ec.schema->Schema());
      return rt::Resolved(rt::ResultRef::of(*record));
    });
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    // Executed as a nullable field: no "must not be null" here.
    if (!r.value.hasValue() || !record) return rt::writeNull(out);
    fc.result = r.value;
    under.result = r.value;
    return Schema(ec, under, f.selections, *record, out);
  });
}

rt::Written Query_type(const executionContext& ec, const rt::FieldContext& inner, const rt::CollectedField& f,
                       rt::JsonWriter& w) {
  BuiltField rf;
  if (buildField(ec, inner, f, kQuery, false, nullptr, &ec.schema->typeFieldDefinition(), field_Query_type_args, rf)) {
    return rt::writeNull(w);
  }
  rt::FieldContext& fc = rf.fc;
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    std::optional<introspection::TypeRecord> record;
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      if (ec.op->disableIntrospection) {
        return rt::Resolved(rt::ResultRef(), errors::Error(std::string(kIntrospectionDisabled)));
      }
      record = introspection::SchemaRecord(ec.schema->Schema()).type(rf.args.text("name"));
      return rt::Resolved(rt::ResultRef::of(record));
    });
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    if (!r.value.hasValue()) return rt::writeNull(out);
    fc.result = r.value;
    under.result = r.value;
    return marshalOType2TypeRecord(ec, under, f.selections, record ? &*record : nullptr, out);
  });
}

}  // namespace executable
