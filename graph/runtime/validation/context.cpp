#include "graph/runtime/validation/context.h"

#include "graph/runtime/validation/walk.h"

namespace graph::runtime::validation {
namespace {

// Collects the variable usages of one definition walked on its own.
struct UsageCollector : NullListener {
  explicit UsageCollector(std::pmr::vector<VariableUsage>& out) : out(out) {}
  void variableUsage(const ast::Variable& node, const Type* type, const ast::Value* defaultValue) {
    out.push_back({&node, type, defaultValue});
  }
  std::pmr::vector<VariableUsage>& out;
};

bool valueHasVariable(const ast::Value& value) {
  switch (value.kind) {
    case ast::ValueKind::Variable:
      return true;
    case ast::ValueKind::List:
      for (const ast::Value* item : static_cast<const ast::ListValue&>(value).values) {
        if (valueHasVariable(*item)) return true;
      }
      return false;
    case ast::ValueKind::Object:
      for (const ast::ObjectField* field : static_cast<const ast::ObjectValue&>(value).fields) {
        if (valueHasVariable(*field->value)) return true;
      }
      return false;
    default:
      return false;
  }
}

bool argumentsHaveVariable(ast::NodeList<ast::Argument> arguments) {
  for (const ast::Argument* argument : arguments) {
    if (valueHasVariable(*argument->value)) return true;
  }
  return false;
}

bool directivesHaveVariable(ast::NodeList<ast::Directive> directives) {
  for (const ast::Directive* directive : directives) {
    if (argumentsHaveVariable(directive->arguments)) return true;
  }
  return false;
}

// Whether any variable is used in the selection set: a scan without type information,
// much cheaper than the typed walk that collects usages.
bool selectionsHaveVariable(const ast::SelectionSet& set) {
  for (const ast::Selection* selection : set.selections) {
    switch (selection->kind) {
      case ast::SelectionKind::Field: {
        const auto& field = static_cast<const ast::Field&>(*selection);
        if (argumentsHaveVariable(field.arguments) || directivesHaveVariable(field.directives)) return true;
        if (field.selectionSet != nullptr && selectionsHaveVariable(*field.selectionSet)) return true;
        break;
      }
      case ast::SelectionKind::FragmentSpread:
        if (directivesHaveVariable(static_cast<const ast::FragmentSpread&>(*selection).directives)) return true;
        break;
      case ast::SelectionKind::InlineFragment: {
        const auto& fragment = static_cast<const ast::InlineFragment&>(*selection);
        if (directivesHaveVariable(fragment.directives) || selectionsHaveVariable(*fragment.selectionSet)) return true;
        break;
      }
    }
  }
  return false;
}

}  // namespace

ValidationContext::ValidationContext(const Schema& schema, const ast::Document& document, std::size_t maxErrors)
    : schema_(schema),
      document_(document),
      maxErrors_(maxErrors),
      memory_(initialMemory_, sizeof(initialMemory_)),
      pool_(schema),
      typeInfo_(schema, pool_),
      fragments_(&memory_),
      spreads_(&memory_),
      referencedFragments_(&memory_),
      usages_(&memory_),
      recursiveUsages_(&memory_) {
  for (const ast::Definition* definition : document.definitions()) {
    if (const auto* fragment = definition->as<ast::FragmentDefinition>()) {
      fragments_[fragment->name.value] = fragment;  // the last definition of a name wins
    }
  }
}

ValidationContext::~ValidationContext() = default;

void ValidationContext::report(std::string message, std::initializer_list<ast::Location> locations) {
  report(std::move(message), std::span<const ast::Location>(locations.begin(), locations.size()));
}

void ValidationContext::report(std::string message, std::span<const ast::Location> locations) {
  if (maxErrors_ != 0 && errors_.size() >= maxErrors_) {
    errors_.push_back(makeError("Too many validation errors, error limit reached. Validation aborted."));
    throw ValidationAborted{};
  }
  GraphqlError error = makeError(std::move(message));
  error.locations.reserve(locations.size());
  for (const ast::Location& loc : locations) {
    error.locations.push_back({static_cast<int>(loc.line), static_cast<int>(loc.column)});
  }
  errors_.push_back(std::move(error));
}

const ast::FragmentDefinition* ValidationContext::fragment(std::string_view name) const {
  auto it = fragments_.find(name);
  return it != fragments_.end() ? it->second : nullptr;
}

std::span<const ast::FragmentSpread* const> ValidationContext::fragmentSpreads(const ast::SelectionSet& set) {
  auto [it, inserted] = spreads_.try_emplace(&set);
  std::pmr::vector<const ast::FragmentSpread*>& spreads = it->second;
  if (inserted) {
    std::pmr::vector<const ast::SelectionSet*> pending(&memory_);
    pending.push_back(&set);
    while (!pending.empty()) {
      const ast::SelectionSet* current = pending.back();
      pending.pop_back();
      for (const ast::Selection* selection : current->selections) {
        switch (selection->kind) {
          case ast::SelectionKind::FragmentSpread:
            spreads.push_back(static_cast<const ast::FragmentSpread*>(selection));
            break;
          case ast::SelectionKind::Field:
            if (const ast::SelectionSet* nested = static_cast<const ast::Field*>(selection)->selectionSet) {
              pending.push_back(nested);
            }
            break;
          case ast::SelectionKind::InlineFragment:
            pending.push_back(static_cast<const ast::InlineFragment*>(selection)->selectionSet);
            break;
        }
      }
    }
  }
  return {spreads.data(), spreads.size()};
}

std::span<const ast::FragmentDefinition* const> ValidationContext::recursivelyReferencedFragments(
    const ast::OperationDefinition& op) {
  auto [it, inserted] = referencedFragments_.try_emplace(&op);
  std::pmr::vector<const ast::FragmentDefinition*>& fragments = it->second;
  if (inserted) {
    std::pmr::unordered_map<std::string_view, bool> collected(&memory_);
    std::pmr::vector<const ast::SelectionSet*> pending(&memory_);
    pending.push_back(op.selectionSet);
    while (!pending.empty()) {
      const ast::SelectionSet* current = pending.back();
      pending.pop_back();
      for (const ast::FragmentSpread* spread : fragmentSpreads(*current)) {
        if (!collected.try_emplace(spread->name.value, true).second) continue;
        if (const ast::FragmentDefinition* definition = fragment(spread->name.value)) {
          fragments.push_back(definition);
          pending.push_back(definition->selectionSet);
        }
      }
    }
  }
  return {fragments.data(), fragments.size()};
}

std::span<const VariableUsage> ValidationContext::definitionUsages(const ast::Definition& definition) {
  auto [it, inserted] = usages_.try_emplace(&definition);
  UsageList& list = it->second;
  if (!list.complete) {
    // Not walked yet, or being walked by the main walk right now: walk it on its own (with
    // type information of its own, which starts empty at a definition as the main walk's does).
    if (recording_ == &list) recording_ = nullptr;
    list.usages.clear();
    const auto* op = definition.as<ast::OperationDefinition>();
    const auto* fragment = definition.as<ast::FragmentDefinition>();
    const bool any = op != nullptr ? directivesHaveVariable(op->directives) || selectionsHaveVariable(*op->selectionSet)
                                   : directivesHaveVariable(fragment->directives) ||
                                         selectionsHaveVariable(*fragment->selectionSet);
    if (any) {
      UsageCollector collector(list.usages);
      TypeInfo typeInfo(schema_, pool_);
      Walker<UsageCollector> walker(typeInfo, collector);
      if (op != nullptr) {
        walker.operation(*op);
      } else {
        walker.fragment(*fragment);
      }
    }
    list.complete = true;
  }
  return {list.usages.data(), list.usages.size()};
}

std::span<const VariableUsage> ValidationContext::variableUsages(const ast::OperationDefinition& op) {
  return definitionUsages(op);
}

std::span<const VariableUsage> ValidationContext::variableUsages(const ast::FragmentDefinition& fragment) {
  return definitionUsages(fragment);
}

std::span<const VariableUsage> ValidationContext::recursiveVariableUsages(const ast::OperationDefinition& op) {
  auto [it, inserted] = recursiveUsages_.try_emplace(&op);
  std::pmr::vector<VariableUsage>& all = it->second;
  if (inserted) {
    std::span<const VariableUsage> own = definitionUsages(op);
    all.assign(own.begin(), own.end());
    for (const ast::FragmentDefinition* fragment : recursivelyReferencedFragments(op)) {
      std::span<const VariableUsage> usages = definitionUsages(*fragment);
      all.insert(all.end(), usages.begin(), usages.end());
    }
  }
  return {all.data(), all.size()};
}

void ValidationContext::beginRecording(const ast::Definition& definition) {
  auto [it, inserted] = usages_.try_emplace(&definition);
  recording_ = it->second.complete ? nullptr : &it->second;
}

void ValidationContext::endRecording() {
  if (recording_ != nullptr) recording_->complete = true;
  recording_ = nullptr;
}

void ValidationContext::skipChildren() {
  if (skipping_ == nullptr || skipping_[currentRule_] != nullptr) return;
  skipping_[currentRule_] = currentNode_;
  skips_.push({currentNode_, currentRule_});
}

}  // namespace graph::runtime::validation
