// Every literal value fits the input type expected where it stands: arguments, default
// values of variables, list items and input object fields. Leaf values are checked the way
// the scalar or enum reads a literal (values.h: leafLiteralError, with the 64-bit Int
// range); input objects must give every required field and no unknown one; null fits only
// nullable types. Variables are left to VariablesInAllowedPosition.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/suggestions.h"
#include "graph/runtime/values.h"

namespace graph::runtime::validation {
namespace {

class ValuesOfCorrectType final : public Rule {
 public:
  void enterValue(ValidationContext& ctx, const ast::Value& node) override {
    switch (node.kind) {
      case ast::ValueKind::Variable:
        return;
      case ast::ValueKind::Null: {
        const Type* type = ctx.inputType();
        if (type != nullptr && type->isNonNull()) {
          ctx.report(fmt::format("Expected value of type \"{}\", found null.", type->toString()), {node.loc});
        }
        return;
      }
      case ast::ValueKind::List: {
        // The walk has entered the list: inputType() is the item type, parentInputType()
        // the type of the position of the list itself.
        const Type* type = ctx.parentInputType();
        if (type == nullptr || !type->nullableType().isList()) {
          checkLeaf(ctx, node);
          ctx.skipChildren();
        }
        return;
      }
      case ast::ValueKind::Object: {
        const Type* type = ctx.inputType();
        if (type == nullptr || !type->namedType().isInputObject()) {
          checkLeaf(ctx, node);
          ctx.skipChildren();
          return;
        }
        checkRequiredFields(ctx, type->namedType(), *node.as<ast::ObjectValue>());
        return;
      }
      default:
        checkLeaf(ctx, node);
        return;
    }
  }

  void enterObjectField(ValidationContext& ctx, const ast::ObjectField& node) override {
    if (ctx.inputType() != nullptr) return;
    const Type* parent = ctx.parentInputType();
    if (parent == nullptr || !parent->namedType().isInputObject()) return;
    const NamedType& object = parent->namedType();
    std::vector<std::string_view> names;
    names.reserve(object.inputFields().size());
    for (const InputValue& field : object.inputFields()) names.push_back(field.name());
    ctx.report(fmt::format("Field \"{}\" is not defined by type \"{}\".{}", node.name.value, object.name(),
                           didYouMean(suggestionList(node.name.value, names))),
               {node.loc});
  }

 private:
  // Lists of fields longer than this are looked up through a set of their names.
  static constexpr std::size_t kIndexFrom = 16;

  void checkRequiredFields(ValidationContext& ctx, const NamedType& type, const ast::ObjectValue& object) {
    std::unordered_set<std::string_view> given;
    if (object.fields.size() > kIndexFrom) {
      for (const ast::ObjectField* field : object.fields) given.insert(field->name.value);
    }
    auto isGiven = [&](std::string_view name) {
      if (object.fields.size() > kIndexFrom) return given.count(name) != 0;
      for (const ast::ObjectField* field : object.fields) {
        if (field->name.value == name) return true;
      }
      return false;
    };
    for (const InputValue& field : type.inputFields()) {
      if (!field.isRequired() || isGiven(field.name())) continue;
      ctx.report(fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.", type.name(), field.name(),
                             field.type().toString()),
                 {object.loc});
    }
  }

  // A value that must be read by a scalar or enum (or is of the wrong shape entirely).
  static void checkLeaf(ValidationContext& ctx, const ast::Value& node) {
    const Type* location = ctx.inputType();
    if (location == nullptr) return;
    const NamedType& type = location->namedType();
    if (!type.isLeaf()) {
      ctx.report(fmt::format("Expected value of type \"{}\", found {}.", location->toString(), ast::printValue(node)),
                 {node.loc});
      return;
    }
    if (std::optional<std::string> error = leafLiteralError(type, node)) ctx.report(std::move(*error), {node.loc});
  }
};

}  // namespace

RuleEntry valuesOfCorrectTypeRule() { return makeRuleEntry<ValuesOfCorrectType>("ValuesOfCorrectType"); }

}  // namespace graph::runtime::validation
