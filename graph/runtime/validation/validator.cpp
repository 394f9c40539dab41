#include "graph/runtime/validation/validator.h"

#include <algorithm>
#include <memory>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"
#include "graph/runtime/validation/walk.h"

namespace graph::runtime::validation {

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
  };
  return rules;
}

// The main walk's listener: runs each hook on the rules that have it, in rule order,
// leaving out the rules that skip the current subtree, and records variable usages.
class Dispatcher : public NullListener {
 public:
  struct Slot {
    Rule* rule;
    uint32_t index;
  };

  Dispatcher(ValidationContext& ctx, std::span<Rule* const> rules, std::span<const RuleEntry> entries,
             const void** skipping)
      : ctx_(ctx), rules_(rules.size()) {
    ctx_.skipping_ = skipping;
    std::size_t total = 0;
    for (const RuleEntry& entry : entries) total += static_cast<std::size_t>(__builtin_popcountll(entry.hooks));
    slots_.reset(new Slot[total > 0 ? total : 1]);
    std::size_t next = 0;
    for (std::size_t hook = 0; hook < kHookCount; ++hook) {
      begin_[hook] = next;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hooks & (uint64_t{1} << hook)) slots_[next++] = Slot{rules[i], static_cast<uint32_t>(i)};
      }
      end_[hook] = next;
    }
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
    for (std::size_t i = begin_[h]; i < end_[h]; ++i) {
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
    for (std::size_t i = begin_[h]; i < end_[h]; ++i) {
      const Slot& slot = slots_[i];
      if (ctx_.skipping_[slot.index] == nullptr) call(slot.rule);
    }
    if (ctx_.skippingCount_ != 0) {
      for (std::size_t i = 0; i < rules_; ++i) {
        if (ctx_.skipping_[i] == node) {
          ctx_.skipping_[i] = nullptr;
          --ctx_.skippingCount_;
        }
      }
    }
  }

  ValidationContext& ctx_;
  std::size_t rules_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t begin_[kHookCount] = {};
  std::size_t end_[kHookCount] = {};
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

std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   const ValidateOptions& options) {
  return validate(schema, document, specifiedRules(), options);
}

std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   std::span<const RuleEntry> rules, const ValidateOptions& options) {
  ValidationContext ctx(schema, document, options.maxErrors);

  // The rule objects live in one block, with the skip marks after them.
  std::size_t size = 0;
  std::vector<std::size_t> offsets(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    size = (size + rules[i].align - 1) / rules[i].align * rules[i].align;
    offsets[i] = size;
    size += rules[i].size;
  }
  size = (size + alignof(const void*) - 1) / alignof(const void*) * alignof(const void*);
  const std::size_t skipOffset = size;
  size += rules.size() * sizeof(const void*);
  void* block = ctx.memory().allocate(size > 0 ? size : 1, alignof(std::max_align_t));
  auto* base = static_cast<std::byte*>(block);
  const void** skipping = reinterpret_cast<const void**>(base + skipOffset);
  std::fill(skipping, skipping + rules.size(), nullptr);

  std::vector<Rule*> objects;
  objects.reserve(rules.size());
  struct Destroy {
    std::vector<Rule*>& objects;
    ~Destroy() {
      for (Rule* rule : objects) rule->~Rule();
    }
  } destroy{objects};
  for (std::size_t i = 0; i < rules.size(); ++i) objects.push_back(rules[i].construct(base + offsets[i], ctx));

  MainListener listener(ctx, objects, rules, skipping);
  Walker<MainListener> walker(Dispatcher::typeInfoOf(ctx), listener);
  try {
    walker.document(document);
  } catch (const ValidationAborted&) {
    // The error limit was reached; the errors so far and the closing error stand.
  }
  return std::move(ctx.errors());
}

}  // namespace graph::runtime::validation
