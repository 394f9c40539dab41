#include "graph/runtime/validation/validator.h"

#include <algorithm>
#include <memory>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/walk.h"

namespace graph::runtime::validation {

namespace {

// How a list of rules is laid out for a validation: where each rule object goes in one
// block of memory (followed by the skip marks), and which rules each hook calls, in rule
// order. Computed once for the specified rules.
struct RuleLayout {
  explicit RuleLayout(std::span<const RuleEntry> list) : entries(list), offsets(list.size()) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      size = (size + list[i].align - 1) / list[i].align * list[i].align;
      offsets[i] = size;
      size += list[i].size;
    }
    size = (size + alignof(const void*) - 1) / alignof(const void*) * alignof(const void*);
    skipOffset = size;
    blockSize = size + list.size() * sizeof(const void*);
    for (std::size_t hook = 0; hook < kHookCount; ++hook) {
      begin[hook] = static_cast<uint32_t>(hookRules.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].hooks & (uint64_t{1} << hook)) hookRules.push_back(static_cast<uint32_t>(i));
      }
    }
    begin[kHookCount] = static_cast<uint32_t>(hookRules.size());
  }

  std::span<const RuleEntry> entries;
  std::vector<std::size_t> offsets;
  std::size_t skipOffset = 0;
  std::size_t blockSize = 0;
  std::vector<uint32_t> hookRules;
  uint32_t begin[kHookCount + 1] = {};
};

const RuleLayout& specifiedLayout();

}  // namespace

std::span<const RuleEntry> specifiedRules() {
  // The order in which the rules' errors for one node are reported: that of the reference
  // implementation, with the check of the schema's root operation types after the rules
  // on operations. The argument, value and merge rules follow UniqueDirectivesPerLocation
  // in this order: KnownArgumentNames, UniqueArgumentNames, ValuesOfCorrectType,
  // ProvidedRequiredArguments, VariablesInAllowedPosition, OverlappingFieldsCanBeMerged,
  // UniqueInputFieldNames (each declared in rules.h beside the others).
  static const std::vector<RuleEntry> rules = {
      executableDefinitionsRule(),
      uniqueOperationNamesRule(),
      loneAnonymousOperationRule(),
      knownOperationTypesRule(),
      singleFieldSubscriptionsRule(),
      knownTypeNamesRule(),
      fragmentsOnCompositeTypesRule(),
      variablesAreInputTypesRule(),
      scalarLeafsRule(),
      fieldsOnCorrectTypeRule(),
      uniqueFragmentNamesRule(),
      knownFragmentNamesRule(),
      noUnusedFragmentsRule(),
      possibleFragmentSpreadsRule(),
      noFragmentCyclesRule(),
      uniqueVariableNamesRule(),
      noUndefinedVariablesRule(),
      noUnusedVariablesRule(),
      knownDirectivesRule(),
      uniqueDirectivesPerLocationRule(),
      knownArgumentNamesRule(),
      uniqueArgumentNamesRule(),
      valuesOfCorrectTypeRule(),
      providedRequiredArgumentsRule(),
      variablesInAllowedPositionRule(),
      overlappingFieldsCanBeMergedRule(),
      uniqueInputFieldNamesRule(),
  };
  return rules;
}

namespace {

const RuleLayout& specifiedLayout() {
  static const RuleLayout layout(specifiedRules());
  return layout;
}

}  // namespace

// The main walk's listener: runs each hook on the rules that have it, in rule order,
// leaving out the rules that skip the current subtree, and records variable usages.
class Dispatcher : public NullListener {
 public:
  struct Slot {
    Rule* rule;
    uint32_t index;
  };

  Dispatcher(ValidationContext& ctx, const RuleLayout& layout, Rule* const* rules, const void** skipping)
      : ctx_(ctx) {
    ctx_.skipping_ = skipping;
    const std::size_t total = layout.hookRules.size();
    slots_ = static_cast<Slot*>(ctx.memory().allocate((total > 0 ? total : 1) * sizeof(Slot), alignof(Slot)));
    for (std::size_t i = 0; i < total; ++i) slots_[i] = Slot{rules[layout.hookRules[i]], layout.hookRules[i]};
    for (std::size_t hook = 0; hook <= kHookCount; ++hook) begin_[hook] = layout.begin[hook];
  }

#define GRAPH_VALIDATION_DISPATCH(Name, Node)                                                     \
  void enter##Name(const Node& node) {                                                            \
    enter(Hook::Enter##Name, &node, [&](Rule* rule) { rule->enter##Name(ctx_, node); });          \
  }                                                                                               \
  void leave##Name(const Node& node) {                                                            \
    leave(Hook::Leave##Name, &node, [&](Rule* rule) { rule->leave##Name(ctx_, node); });          \
  }
  GRAPH_VALIDATION_HOOKS(GRAPH_VALIDATION_DISPATCH)
#undef GRAPH_VALIDATION_DISPATCH

  void setDirectiveLocation(ast::DirectiveLocation location) { ctx_.directiveLocation_ = location; }
  void variableUsage(const ast::Variable& node, const Type* type, const ast::Value* defaultValue) {
    ctx_.record(node, type, defaultValue);
  }

 public:
  static TypeInfo& typeInfoOf(ValidationContext& ctx) { return ctx.typeInfo_; }

 protected:
  void beginRecording(const ast::Definition& definition) { ctx_.beginRecording(definition); }
  void endRecording() { ctx_.endRecording(); }

 private:
  template <class Call>
  void enter(Hook hook, const void* node, Call&& call) {
    const auto h = static_cast<std::size_t>(hook);
    for (std::size_t i = begin_[h]; i < begin_[h + 1]; ++i) {
      const Slot& slot = slots_[i];
      if (ctx_.skipping_[slot.index] != nullptr) continue;
      ctx_.currentRule_ = slot.index;
      ctx_.currentNode_ = node;
      call(slot.rule);
    }
  }

  template <class Call>
  void leave(Hook hook, const void* node, Call&& call) {
    const auto h = static_cast<std::size_t>(hook);
    for (std::size_t i = begin_[h]; i < begin_[h + 1]; ++i) {
      const Slot& slot = slots_[i];
      if (ctx_.skipping_[slot.index] == nullptr) call(slot.rule);
    }
    while (!ctx_.skips_.empty() && ctx_.skips_.top().node == node) {
      ctx_.skipping_[ctx_.skips_.top().rule] = nullptr;
      ctx_.skips_.pop();
    }  }

  ValidationContext& ctx_;
  Slot* slots_ = nullptr;                // in the validation's memory
  uint32_t begin_[kHookCount + 1] = {};  // hook h calls slots_[begin_[h] .. begin_[h + 1])
};

namespace {

// The main walk also records each definition's variable usages as it passes them, so
// that they are complete when the definition's leave hooks run.
class MainListener : public Dispatcher {
 public:
  using Dispatcher::Dispatcher;

  void enterOperationDefinition(const ast::OperationDefinition& node) {
    beginRecording(node);
    Dispatcher::enterOperationDefinition(node);
  }
  void leaveOperationDefinition(const ast::OperationDefinition& node) {
    endRecording();
    Dispatcher::leaveOperationDefinition(node);
  }
  void enterFragmentDefinition(const ast::FragmentDefinition& node) {
    beginRecording(node);
    Dispatcher::enterFragmentDefinition(node);
  }
  void leaveFragmentDefinition(const ast::FragmentDefinition& node) {
    endRecording();
    Dispatcher::leaveFragmentDefinition(node);
  }
};

}  // namespace

namespace {

std::vector<GraphqlError> run(const Schema& schema, const ast::Document& document, const RuleLayout& layout,
                              const ValidateOptions& options) {
  ValidationContext ctx(schema, document, options.maxErrors);
  const std::size_t count = layout.entries.size();

  auto* base = static_cast<std::byte*>(ctx.memory().allocate(layout.blockSize > 0 ? layout.blockSize : 1,
                                                             alignof(std::max_align_t)));
  const void** skipping = reinterpret_cast<const void**>(base + layout.skipOffset);
  std::fill(skipping, skipping + count, nullptr);
  Rule** objects = static_cast<Rule**>(ctx.memory().allocate((count > 0 ? count : 1) * sizeof(Rule*), alignof(Rule*)));

  // Destroys the rules made so far, also when a constructor or the walk throws.
  struct Destroy {
    Rule** objects;
    std::size_t made = 0;
    ~Destroy() {
      for (std::size_t i = 0; i < made; ++i) objects[i]->~Rule();
    }
  } destroy{objects};
  for (std::size_t i = 0; i < count; ++i) {
    objects[i] = layout.entries[i].construct(base + layout.offsets[i], ctx);
    destroy.made = i + 1;
  }

  MainListener listener(ctx, layout, objects, skipping);
  Walker<MainListener> walker(Dispatcher::typeInfoOf(ctx), listener);
  try {
    walker.document(document);
  } catch (const ValidationAborted&) {
    // The error limit was reached; the errors so far and the closing error stand.
  }
  return std::move(ctx.errors());
}

}  // namespace

std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   const ValidateOptions& options) {
  return run(schema, document, specifiedLayout(), options);
}

std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   std::span<const RuleEntry> rules, const ValidateOptions& options) {
  if (rules.data() == specifiedRules().data() && rules.size() == specifiedRules().size()) {
    return run(schema, document, specifiedLayout(), options);
  }
  return run(schema, document, RuleLayout(rules), options);
}

}  // namespace graph::runtime::validation
