// The complexity of a field from the complexity table, its arguments coerced first.
#include <optional>
#include <string>
#include <utility>

#include "graph/executable/execution.h"
#include "graph/runtime/field_arguments.h"

namespace executable {
// Looks up the complexity function for one field by matching the type name and then the field
// name, both case-sensitive, and returns its result paired with true. Fields of Mutation and Query
// go through a helper that coerces the raw arguments against the schema before calling the
// function. Fields of the other object types pass only the child complexity, and their raw
// arguments are ignored. An unknown name, an unset function and arguments that fail to coerce all
// give the same pair, zero and false.
std::pair<int, bool> executableSchema::Complexity(std::string_view typeName, std::string_view field,
                                                  int childComplexity, const rt::ArgumentMap& rawArgs) const {
  // The flag carries the meaning, not the number: a function that returns 0 gives {0, true}, which
  // differs from this.
  constexpr std::pair<int, bool> kNotFound{0, false};
  const ComplexityRoot& c = complexity_;
  // Testing the function first matters, since calling an empty std::function throws. With a child
  // complexity of 3, a function that adds 1 gives {4, true}; an unset one gives {0, false}.
  auto leaf = [&](const ComplexityRoot::Leaf& fn) {
    return fn ? std::pair<int, bool>{fn(childComplexity), true} : kNotFound;
  };
  // Root fields coerce their arguments first, on a context of no operation: an argument
  // that does not coerce means no complexity.
  const rt::FieldContext background;
  // `fn` is only tested here, while `call` invokes the function itself, so both must name the same
  // table member.
  auto rooted = [&](const auto& fn, const rt::NamedType* root, auto call) -> std::pair<int, bool> {
    if (!fn) return kNotFound;
    const rt::Field* definition = root != nullptr ? root->field(field) : nullptr;
    if (definition == nullptr) return kNotFound;
    // `p` owns the coerced arguments and lives until `call` returns. A complexity function that
    // takes string views must not keep them beyond its call.
    rt::ParsedArguments p = rt::parseArguments(background, rawArgs, definition->arguments());
    if (!p.ok()) return kNotFound;
    return {call(p.args), true};
  };
  // Keeps an absent text apart from an empty one: a null pointer becomes nullopt, while "" becomes
  // a view of length zero.
  auto optionalView = [](const rt::FieldArguments& args, std::string_view name) {
    const std::string* text = args.optionalText(name);
    return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
  };

  if (typeName == "Mutation") {
    if (field == "loginAttendance") {
      return rooted(c.Mutation.LoginAttendance, schema_->mutationType(), [&](const rt::FieldArguments& a) {
        return c.Mutation.LoginAttendance(childComplexity, a.text("email"), a.text("id_google_sign_in"));
      });
    }
    if (field == "mutationClockInAttendance") {
      return rooted(c.Mutation.MutationClockInAttendance, schema_->mutationType(),
                    [&](const rt::FieldArguments& a) {
                      // The arguments are matched by position and nearly all are string views, so
                      // two swapped names would still compile. The order must follow the signature
                      // in ComplexityRoot.
                      return c.Mutation.MutationClockInAttendance(
                          childComplexity, a.text("T_TransactionM_StaffID"), a.text("T_TransactionM_CompanyID"),
                          a.text("T_TransactionCurrentLatitude"), a.text("T_TransactionCurrentLongitude"),
                          a.text("T_TransactionCurrentDistance"), optionalView(a, "T_TransactionSelfiePhoto"),
                          a.text("token"), a.text("isSelfie"));
                    });
    }
    return kNotFound;
  }
  if (typeName == "Query") {
    if (field == "queryCheckDistance") {
      return rooted(c.Query.QueryCheckDistance, schema_->queryType(), [&](const rt::FieldArguments& a) {
        return c.Query.QueryCheckDistance(childComplexity, a.text("M_StaffID"), a.text("M_CompanyID"),
                                          a.text("CurrentLatitude"), a.text("CurrentLongitude"));
      });
    }
    if (field == "searchStaffByEmail") {
      return rooted(c.Query.SearchStaffByEmail, schema_->queryType(), [&](const rt::FieldArguments& a) {
        return c.Query.SearchStaffByEmail(childComplexity, a.text("email"));
      });
    }
    if (field == "staffGetByStaffId") {
      return rooted(c.Query.StaffGetByStaffID, schema_->queryType(), [&](const rt::FieldArguments& a) {
        return c.Query.StaffGetByStaffID(childComplexity, a.text("staff_id"));
      });
    }
    if (field == "staffListBySearch") {
      return rooted(c.Query.StaffListBySearch, schema_->queryType(), [&](const rt::FieldArguments& a) {
        // The search text, page and page size are optional in the function's signature, so it must
        // handle each being absent.
        return c.Query.StaffListBySearch(childComplexity, optionalView(a, "search"), a.integer("page"),
                                         a.integer("maxPerPage"));
      });
    }
    return kNotFound;
  }
  if (typeName == "Staff") {
    const ComplexityRoot::StaffFields& s = c.Staff;
    // The table holds pointers, so building it on each call copies no std::function.
    const std::pair<std::string_view, const ComplexityRoot::Leaf*> table[] = {
        {"company_id", &s.CompanyID},
        {"company_name", &s.CompanyName},
        {"created_at", &s.CreatedAt},
        {"display_name_google_sign_in", &s.DisplayNameGoogleSignIn},
        {"email", &s.Email},
        {"expired", &s.Expired},
        {"id_google_sign_in", &s.IDGoogleSignIn},
        {"is_active", &s.IsActive},
        {"is_login", &s.IsLogin},
        {"last_updated_at", &s.LastUpdatedAt},
        {"name", &s.Name},
        {"nip", &s.Nip},
        {"phone_number", &s.PhoneNumber},
        {"staff_id", &s.StaffID},
        {"token", &s.Token},
    };
    for (const auto& [name, fn] : table) {
      // The first match ends the search even when its function is unset; `leaf` then reports not
      // found.
      if (name == field) return leaf(*fn);
    }
    return kNotFound;
  }
  if (typeName == "TokenResponse") {
    if (field == "message") return leaf(c.TokenResponse.Message);
    if (field == "token") return leaf(c.TokenResponse.Token);
    return kNotFound;
  }
  if (typeName == "TransAbsensiCheckDistanceResponse") {
    const ComplexityRoot::TransAbsensiCheckDistanceResponseFields& t = c.TransAbsensiCheckDistanceResponse;
    if (field == "current_distance") return leaf(t.CurrentDistance);
    if (field == "max_distance") return leaf(t.MaxDistance);
    if (field == "message") return leaf(t.Message);
    if (field == "selfie") return leaf(t.Selfie);
    if (field == "status") return leaf(t.Status);
    if (field == "unit") return leaf(t.Unit);
    return kNotFound;
  }
  if (typeName == "TransAbsensiResponse") {
    if (field == "message") return leaf(c.TransAbsensiResponse.Message);
    if (field == "status") return leaf(c.TransAbsensiResponse.Status);
    return kNotFound;
  }
  return kNotFound;
}

}  // namespace executable
