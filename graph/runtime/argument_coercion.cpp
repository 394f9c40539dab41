/*
 * Matches the arguments written in a document against their definitions and builds the map of
 * coerced values. A missing argument, or one given by a variable without a runtime value, falls
 * back to the default; without a default it is an error for a non-null type and is left out of the
 * map otherwise. Values that are present are checked for null and then go to coerceLiteral. The
 * first failure ends the walk.
 */
#include <utility>

#include <fmt/format.h>

#include "graph/runtime/coercion_support.h"
#include "graph/runtime/values.h"

namespace graph::runtime {
using coercion::errorAt;

// ---- Argument maps --------------------------------------------------------------------------

ArgumentCoercion coerceArgumentValues(std::span<const InputValue> definitions, ast::NodeList<ast::Argument> given,
                                      const VariableValues& variables, ast::Location owner) {
  // On an error, values may already hold the arguments coerced before it, so check error before
  // using the map.
  ArgumentCoercion out;
  for (const InputValue& def : definitions) {
    // The walk follows the definitions, so a given argument that matches none of them is passed
    // over without an error.
    const ast::Argument* node = nullptr;
    for (const ast::Argument* a : given) {
      if (a->name.value == def.name()) node = a;  // a repeated argument's last value wins
    }
    const Type& type = def.type();
    if (node == nullptr) {
      if (auto d = coerceDefaultValue(def)) {
        out.values.set(def.name(), std::move(*d));
      } else if (type.isNonNull()) {
        out.error = errorAt(
            fmt::format("Argument \"{}\" of required type \"{}\" was not provided.", def.name(), type.toString()), owner);
        return out;
      }
      // No entry is set when there is no default, which keeps a missing argument distinct from an
      // explicit null.
      continue;
    }
    const ast::Value& value = *node->value;
    bool isNull = value.kind == ast::ValueKind::Null;
    if (const auto* var = value.as<ast::Variable>()) {
      const RawValue* v = variables.find(var->name.value);
      if (v == nullptr) {
        if (auto d = coerceDefaultValue(def)) {
          out.values.set(def.name(), std::move(*d));
        } else if (type.isNonNull()) {
          out.error = errorAt(fmt::format("Argument \"{}\" of required type \"{}\" was provided the variable \"${}\" "
                                          "which was not provided a runtime value.",
                                          def.name(), type.toString(), var->name.value),
                              value.loc);
          return out;
        }
        continue;
      }
      // A variable whose runtime value is null must fail the non-null check just as a literal null
      // does.
      isNull = v->isNull();
    }
    if (isNull && type.isNonNull()) {
      out.error = errorAt(
          fmt::format("Argument \"{}\" of non-null type \"{}\" must not be null.", def.name(), type.toString()), value.loc);
      return out;
    }
    auto c = coerceLiteral(value, type, &variables);
    if (!c) {
      out.error = errorAt(fmt::format("Argument \"{}\" has invalid value {}.", def.name(), ast::printValue(value)), value.loc);
      return out;
    }
    out.values.set(def.name(), std::move(*c));
  }
  return out;
}

}  // namespace graph::runtime
