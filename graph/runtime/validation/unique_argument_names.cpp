// A field or directive is given each argument at most once. One error per repeated name,
// at every place the name is given.
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

class UniqueArgumentNames final : public Rule {
 public:
  void enterField(ValidationContext& ctx, const ast::Field& node) override { check(ctx, node.arguments); }
  void enterDirective(ValidationContext& ctx, const ast::Directive& node) override { check(ctx, node.arguments); }

 private:
  // Argument lists are short; a name is looked for among the earlier ones, or in an index
  // once the list is long.
  static constexpr std::size_t kIndexFrom = 16;

  void check(ValidationContext& ctx, ast::NodeList<ast::Argument> arguments) {
    if (arguments.size() < 2) return;
    // The groups of arguments by name, in the order of each name's first appearance.
    std::vector<std::vector<ast::Location>> groups;
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::size_t> index;
    bool repeated = false;
    for (const ast::Argument* arg : arguments) {
      std::size_t group = names.size();
      if (names.size() >= kIndexFrom) {
        if (index.empty()) {
          for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
        }
        auto [it, inserted] = index.try_emplace(arg->name.value, names.size());
        group = it->second;
      } else {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (names[i] == arg->name.value) {
            group = i;
            break;
          }
        }
      }
      if (group == names.size()) {
        names.push_back(arg->name.value);
        groups.emplace_back();
      } else {
        repeated = true;
      }
      groups[group].push_back(arg->name.loc);
    }
    if (!repeated) return;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].size() < 2) continue;
      ctx.report(fmt::format("There can be only one argument named \"{}\".", names[i]),
                 std::span<const ast::Location>(groups[i].data(), groups[i].size()));
    }
  }
};

}  // namespace

RuleEntry uniqueArgumentNamesRule() { return makeRuleEntry<UniqueArgumentNames>("UniqueArgumentNames"); }

}  // namespace graph::runtime::validation
