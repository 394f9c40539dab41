// The root objects' rows: the executors of the root fields, each asking the resolver root
// for the resolver and calling its method with the coerced arguments (everything else is
// shared: rootField below), and the introspection fields, which are the engine's.
//
// A root field executor builds the field's context with its coerced arguments, calls the
// method through the field middleware and writes the outcome: the resolver's errors at the
// field's path, "must not be null" when a middleware swallowed the value, "internal system
// error" for a fault, and otherwise the result by the field's type (a null record is
// reported there).
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "graph/executable/execution.h"
#include "graph/runtime/field_arguments.h"

namespace executable {
namespace {

ResolverRoot& resolverRoot(const executionContext& ec) {
  ResolverRoot* root = ec.schema->resolvers();
  if (root == nullptr) throw rt::Fault("the executable schema has no resolver root");
  return *root;
}

std::unique_ptr<QueryResolver> resolverOf(const executionContext& ec, const QueryResolver*) {
  std::unique_ptr<QueryResolver> r = resolverRoot(ec).Query();
  if (r == nullptr) throw rt::Fault("the resolver root gave no query resolver");
  return r;
}

std::unique_ptr<MutationResolver> resolverOf(const executionContext& ec, const MutationResolver*) {
  std::unique_ptr<MutationResolver> r = resolverRoot(ec).Mutation();
  if (r == nullptr) throw rt::Fault("the resolver root gave no mutation resolver");
  return r;
}

std::optional<std::string_view> optionalText(const rt::FieldArguments& args, std::string_view name) {
  const std::string* text = args.optionalText(name);
  return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The executor of a resolver-backed root field: `call`(context, resolver, arguments) calls
// the resolver's method (of a Resolver, QueryResolver or MutationResolver) with the context
// the field middleware passes on.
template <class Resolver, class Call>
rt::Written rootField(const executionContext& ec, const rt::BoundField& field, const rt::FieldContext& inner,
                      const rt::CollectedField& f, rt::JsonWriter& w, Call call) {
  rt::BuiltField built;
  if (rt::buildField(inner, f, *field.definition, field.object, true, true, fieldContextChildren, built)) {
    return rt::writeNull(w);
  }
  rt::FieldContext& fc = built.fc;
  using Value = std::remove_cvref_t<decltype(call(fc, std::declval<Resolver&>(), built.args).value)>;
  return rt::protect(fc, w, [&](rt::JsonWriter& out) -> rt::Written {
    Value result{};
    rt::FieldContext under = fc;
    rt::Resolved r = rt::resolveField(fc, [&](const rt::FieldContext& c) {
      under = c;
      std::unique_ptr<Resolver> resolver = resolverOf(ec, static_cast<const Resolver*>(nullptr));
      ResolverResult<Value> got = call(c, *resolver, built.args);
      result = std::move(got.value);
      rt::Resolved outcome(rt::ResultRef::of(result));
      outcome.errors = std::move(got.errors);
      return outcome;
    });
    if (rt::recordErrors(fc, r)) return rt::writeNull(out);
    if (!r.value.hasValue()) return rt::nullInNonNull(fc, out);
    fc.result = r.value;
    under.result = r.value;
    return marshalValue(ec, under, *field.type, f.selections, result, out);
  });
}

}  // namespace

// ---- Query ------------------------------------------------------------------------------------

rt::Written Query_searchStaffByEmail(const executionContext& ec, const rt::BoundField& field,
                                     const rt::FieldContext& inner, const rt::CollectedField& f, const Root&,
                                     rt::JsonWriter& w) {
  return rootField<QueryResolver>(ec, field, inner, f, w, [](auto& c, QueryResolver& r, auto& args) {
    return r.SearchStaffByEmail(c, args.text("email"));
  });
}

rt::Written Query_staffGetByStaffId(const executionContext& ec, const rt::BoundField& field,
                                    const rt::FieldContext& inner, const rt::CollectedField& f, const Root&,
                                    rt::JsonWriter& w) {
  return rootField<QueryResolver>(ec, field, inner, f, w, [](auto& c, QueryResolver& r, auto& args) {
    return r.StaffGetByStaffID(c, args.text("staff_id"));
  });
}

rt::Written Query_staffListBySearch(const executionContext& ec, const rt::BoundField& field,
                                    const rt::FieldContext& inner, const rt::CollectedField& f, const Root&,
                                    rt::JsonWriter& w) {
  return rootField<QueryResolver>(ec, field, inner, f, w, [](auto& c, QueryResolver& r, auto& args) {
    return r.StaffListBySearch(c, optionalText(args, "search"), args.integer("page"), args.integer("maxPerPage"));
  });
}

rt::Written Query_queryCheckDistance(const executionContext& ec, const rt::BoundField& field,
                                     const rt::FieldContext& inner, const rt::CollectedField& f, const Root&,
                                     rt::JsonWriter& w) {
  return rootField<QueryResolver>(ec, field, inner, f, w, [](auto& c, QueryResolver& r, auto& args) {
    return r.QueryCheckDistance(c, args.text("M_StaffID"), args.text("M_CompanyID"), args.text("CurrentLatitude"),
                                args.text("CurrentLongitude"));
  });
}

// The introspection root fields are the engine's.
rt::Written Query_schema(const executionContext& ec, const rt::BoundField&, const rt::FieldContext& inner,
                         const rt::CollectedField& f, const Root&, rt::JsonWriter& w) {
  return ec.schema->introspection().schemaField(inner, f, w);
}

rt::Written Query_type(const executionContext& ec, const rt::BoundField&, const rt::FieldContext& inner,
                       const rt::CollectedField& f, const Root&, rt::JsonWriter& w) {
  return ec.schema->introspection().typeField(inner, f, w);
}

// ---- Mutation ---------------------------------------------------------------------------------

rt::Written Mutation_loginAttendance(const executionContext& ec, const rt::BoundField& field,
                                     const rt::FieldContext& inner, const rt::CollectedField& f, const Root&,
                                     rt::JsonWriter& w) {
  return rootField<MutationResolver>(ec, field, inner, f, w, [](auto& c, MutationResolver& r, auto& args) {
    return r.LoginAttendance(c, args.text("email"), args.text("id_google_sign_in"));
  });
}

rt::Written Mutation_mutationClockInAttendance(const executionContext& ec, const rt::BoundField& field,
                                               const rt::FieldContext& inner, const rt::CollectedField& f,
                                               const Root&, rt::JsonWriter& w) {
  return rootField<MutationResolver>(ec, field, inner, f, w, [](auto& c, MutationResolver& r, auto& args) {
    return r.MutationClockInAttendance(
        c, args.text("T_TransactionM_StaffID"), args.text("T_TransactionM_CompanyID"),
        args.text("T_TransactionCurrentLatitude"), args.text("T_TransactionCurrentLongitude"),
        args.text("T_TransactionCurrentDistance"), optionalText(args, "T_TransactionSelfiePhoto"),
        args.text("token"), args.text("isSelfie"));
  });
}

// ---- The rows ---------------------------------------------------------------------------------

namespace {

constexpr Row<Root> kQueryFields[] = {
    {"searchStaffByEmail", Query_searchStaffByEmail},
    {"staffGetByStaffId", Query_staffGetByStaffId},
    {"staffListBySearch", Query_staffListBySearch},
    {"queryCheckDistance", Query_queryCheckDistance},
    {"__schema", Query_schema},
    {"__type", Query_type},
};

constexpr Row<Root> kMutationFields[] = {
    {"loginAttendance", Mutation_loginAttendance},
    {"mutationClockInAttendance", Mutation_mutationClockInAttendance},
};

}  // namespace

std::span<const Row<Root>> queryFields() { return kQueryFields; }
std::span<const Row<Root>> mutationFields() { return kMutationFields; }

}  // namespace executable
