/*
 * Keeps one state per operation or fragment of the document and fills it on demand: the first
 * request for spreads, reached fragments or variable usages computes the answer, sets a done flag,
 * and later requests get a view of the stored list. Usages have two sources, the main walk
 * recording as it passes and a separate typed walk when someone asks sooner; both fill the same
 * list. Answers for a whole operation are assembled from those per-definition lists. Views and
 * state pointers stay usable because the list of states does not grow after construction and a
 * finished list is not changed again.
 */
#include "graph/runtime/validation/context.h"

#include "graph/runtime/validation/walk.h"

namespace graph::runtime::validation {
namespace {

// Collects the variable usages of one definition walked on its own.
struct UsageCollector : NullListener {
  explicit UsageCollector(std::pmr::vector<VariableUsage>& out) : out(out) {}
  void variableUsage(const ast::Variable& node, const Type* type, const ast::Value* defaultValue) {
    // Stores pointers, not copies, so the syntax tree and the schema must outlive the collected
    // usages.
    out.push_back({&node, type, defaultValue});
  }
  std::pmr::vector<VariableUsage>& out;
};

// Recursion stops at the first variable found: for {a: [1, $x]} it goes through the object field
// and the list, passes over 1 and returns true at $x.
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
        // A leaf field has a null selection set, hence the test before recursing.
        if (field.selectionSet != nullptr && selectionsHaveVariable(*field.selectionSet)) return true;
        break;
      }
      case ast::SelectionKind::FragmentSpread:
        // The spread's target is not followed: variables in the fragment's body belong to that
        // fragment's own usages and are joined in by recursiveVariableUsages().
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

// Containers take their memory from memory_, which hands out the buffer inside the object first
// and turns to the heap when that is used up. It is declared before them so that it is built first
// and destroyed last.
ValidationContext::ValidationContext(const Schema& schema, const ast::Document& document, std::size_t maxErrors)
    : schema_(schema),
      document_(document),
      maxErrors_(maxErrors),
      memory_(initialMemory_, sizeof(initialMemory_)),
      pool_(schema),
      types_(schema, &memory_),
      typeInfo_(schema, types_, pool_),
      fragments_(&memory_),
      definitions_(&memory_),
      definitionIndex_(&memory_),
      spreads_(&memory_) {
  // A "$" inside a string or a comment also sets this, which costs only a needless scan; its
  // absence proves that no variable occurs anywhere.
  mayHaveVariables_ = document.source().body().find('$') != std::string::npos;
  std::size_t executable = 0;
  // Counted beforehand so that the reserve below covers every emplace_back. A reallocation would
  // move the states and leave pointers such as recording_ dangling.
  for (const ast::Definition* definition : document.definitions()) executable += definition->isExecutable();
  definitions_.reserve(executable);
  for (const ast::Definition* definition : document.definitions()) {
    if (const auto* fragment = definition->as<ast::FragmentDefinition>()) {
      fragments_.set(fragment->name.value, fragment);  // the last definition of a name wins
      definitions_.emplace_back(&memory_);
      definitions_.back().selectionSet = fragment->selectionSet;
    } else if (const auto* op = definition->as<ast::OperationDefinition>()) {
      definitions_.emplace_back(&memory_);
      definitions_.back().selectionSet = op->selectionSet;
    } else {
      continue;
    }
    definitions_.back().definition = definition;
  }
  // Up to 8 definitions are searched one by one; the ninth makes the index worthwhile. Each
  // definition goes in under two keys, itself and its top selection set, so 9 definitions give 18
  // entries.
  if (definitions_.size() > kLinearDefinitions) {
    for (uint32_t i = 0; i < definitions_.size(); ++i) {
      definitionIndex_.emplace(definitions_[i].definition, i);
      definitionIndex_.emplace(definitions_[i].selectionSet, i);
    }
  }
}

ValidationContext::~ValidationContext() = default;

void ValidationContext::report(std::string message, std::initializer_list<ast::Location> locations) {
  report(std::move(message), std::span<const ast::Location>(locations.begin(), locations.size()));
}

void ValidationContext::report(std::string message, std::span<const ast::Location> locations) {
  // With a limit of 2, the first two errors are stored; the third report drops its own message,
  // stores the notice in its place and throws, leaving three entries. The throw unwinds through
  // the calling rule's hook.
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

ValidationContext::DefinitionState* ValidationContext::stateOf(const void* key) {
  // A non-empty index covers all definitions, so a miss is final and needs no linear search.
  if (!definitionIndex_.empty()) {
    auto it = definitionIndex_.find(key);
    return it != definitionIndex_.end() ? &definitions_[it->second] : nullptr;
  }
  for (DefinitionState& state : definitions_) {
    if (state.definition == key || state.selectionSet == key) return &state;
  }
  return nullptr;
}

const ast::FragmentDefinition* ValidationContext::fragment(std::string_view name) const {
  const ast::FragmentDefinition* const* found = fragments_.find(name);
  return found != nullptr ? *found : nullptr;
}

// Uses an explicit stack, so deep nesting does not deepen the call stack, and the stack decides
// the order: { a { ...A } ...B c { ...C } } yields B from the set itself, then C, since c was
// pushed last, then A.
void ValidationContext::collectSpreads(const ast::SelectionSet& set, std::pmr::vector<const ast::FragmentSpread*>& out) {
  SmallStack<const ast::SelectionSet*, 32> pending;
  pending.push(&set);
  while (!pending.empty()) {
    const ast::SelectionSet* current = pending.top();
    pending.pop();
    for (const ast::Selection* selection : current->selections) {
      switch (selection->kind) {
        case ast::SelectionKind::FragmentSpread:
          out.push_back(static_cast<const ast::FragmentSpread*>(selection));
          break;
        case ast::SelectionKind::Field:
          if (const ast::SelectionSet* nested = static_cast<const ast::Field*>(selection)->selectionSet) {
            pending.push(nested);
          }
          break;
        case ast::SelectionKind::InlineFragment:
          pending.push(static_cast<const ast::InlineFragment*>(selection)->selectionSet);
          break;
      }
    }
  }
}

std::span<const ast::FragmentSpread* const> ValidationContext::fragmentSpreads(const ast::SelectionSet& set) {
  // stateOf() also accepts a definition's address, so the comparison confirms that the match was
  // on the top selection set.
  if (DefinitionState* state = stateOf(&set); state != nullptr && state->selectionSet == &set) {
    if (!state->spreadsDone) {
      collectSpreads(set, state->spreads);
      state->spreadsDone = true;
    }
    return {state->spreads.data(), state->spreads.size()};
  }
  // Map nodes do not move on a rehash, so views returned for other sets stay valid as entries are
  // added.
  auto [it, inserted] = spreads_.try_emplace(&set);
  if (inserted) collectSpreads(set, it->second);
  return {it->second.data(), it->second.size()};
}

std::span<const ast::FragmentDefinition* const> ValidationContext::recursivelyReferencedFragments(
    const ast::OperationDefinition& op) {
  DefinitionState* state = stateOf(&op);
  if (state == nullptr) return {};  // not an operation of this document
  std::pmr::vector<const ast::FragmentDefinition*>& fragments = state->referenced;
  if (!state->referencedDone) {
    state->referencedDone = true;
    NameSet collected(&memory_);
    SmallStack<const ast::SelectionSet*, 32> pending;
    pending.push(op.selectionSet);
    while (!pending.empty()) {
      const ast::SelectionSet* current = pending.top();
      pending.pop();
      for (const ast::FragmentSpread* spread : fragmentSpreads(*current)) {
        // Names are entered before they are looked up, which ends cycles: if A spreads B and B
        // spreads A, an operation spreading A collects A and B, and the second A is refused. An
        // unknown name is likewise looked up once.
        if (!collected.insert(spread->name.value)) continue;
        if (const ast::FragmentDefinition* definition = fragment(spread->name.value)) {
          fragments.push_back(definition);
          pending.push(definition->selectionSet);
        }
      }
    }
  }
  return {fragments.data(), fragments.size()};
}

const NamedType* ValidationContext::fragmentType(const ast::FragmentDefinition& fragment) {
  DefinitionState* state = stateOf(&fragment);
  if (state == nullptr) return types_.find(fragment.typeCondition->name.value);
  // A separate flag is needed because null is a valid answer, meaning the schema lacks the type,
  // and must be remembered too.
  if (!state->conditionDone) {
    state->conditionType = types_.find(fragment.typeCondition->name.value);
    state->conditionDone = true;
  }
  return state->conditionType;
}

std::span<const VariableUsage> ValidationContext::definitionUsages(DefinitionState& state) {
  if (!state.usagesDone) {
    // Not walked yet, or being walked by the main walk right now: walk it on its own (with
    // type information of its own, which starts empty at a definition as the main walk's
    // does), unless a scan finds no variable at all.
    if (recording_ == &state) recording_ = nullptr;
    // Drops what the main walk had recorded so far, as the walk below starts from the beginning.
    // Otherwise a request made after $a but before $b would give $a, $a, $b.
    state.usages.clear();
    // States are created for operations and fragments alone, so exactly one of these two pointers
    // is non-null.
    const auto* op = state.definition->as<ast::OperationDefinition>();
    const auto* fragment = state.definition->as<ast::FragmentDefinition>();
    const ast::NodeList<ast::Directive> directives = op != nullptr ? op->directives : fragment->directives;
    if (mayHaveVariables_ && (directivesHaveVariable(directives) || selectionsHaveVariable(*state.selectionSet))) {
      UsageCollector collector(state.usages);
      // Sharing types_ and pool_ reuses lookups and wrapper types, while the separate TypeInfo
      // leaves the main walk's position untouched.
      TypeInfo typeInfo(schema_, types_, pool_);
      Walker<UsageCollector> walker(typeInfo, collector);
      if (op != nullptr) {
        walker.operation(*op);
      } else {
        walker.fragment(*fragment);
      }
    }
    // Set even when the scan found nothing, so that an empty list counts as a finished answer.
    state.usagesDone = true;
  }
  return {state.usages.data(), state.usages.size()};
}

std::span<const VariableUsage> ValidationContext::variableUsages(const ast::OperationDefinition& op) {
  DefinitionState* state = stateOf(&op);
  return state != nullptr ? definitionUsages(*state) : std::span<const VariableUsage>();
}

std::span<const VariableUsage> ValidationContext::variableUsages(const ast::FragmentDefinition& fragment) {
  DefinitionState* state = stateOf(&fragment);
  return state != nullptr ? definitionUsages(*state) : std::span<const VariableUsage>();
}

std::span<const VariableUsage> ValidationContext::recursiveVariableUsages(const ast::OperationDefinition& op) {
  DefinitionState* state = stateOf(&op);
  if (state == nullptr) return {};
  if (!state->recursiveDone) {
    state->recursiveDone = true;
    std::span<const VariableUsage> own = definitionUsages(*state);
    std::pmr::vector<VariableUsage>& all = state->recursiveUsages;
    all.assign(own.begin(), own.end());
    for (const ast::FragmentDefinition* fragment : recursivelyReferencedFragments(op)) {
      // The state is never null here, since fragments_ is filled from the same definitions as the
      // states. A fragment's usages are added once however often it is spread: an operation using
      // $a with two spreads of a fragment using $b gives $a, $b.
      std::span<const VariableUsage> usages = definitionUsages(*stateOf(fragment));
      all.insert(all.end(), usages.begin(), usages.end());
    }
  }
  return {state->recursiveUsages.data(), state->recursiveUsages.size()};
}

void ValidationContext::beginRecording(const ast::Definition& definition) {
  DefinitionState* state = stateOf(&definition);
  // When the usages are already known, recording stays off and record() ignores what the walk
  // passes, so the finished list gets no duplicates.
  recording_ = state != nullptr && !state->usagesDone ? state : nullptr;
}

void ValidationContext::endRecording() {
  // Marks the list complete, so this must follow the walk of the entire definition. If
  // definitionUsages() took over midway, recording_ is already null and nothing is left to mark.
  if (recording_ != nullptr) recording_->usagesDone = true;
  recording_ = nullptr;
}

void ValidationContext::skipChildren() {
  // Does nothing without a skip table, or when the rule is already skipping: the node noted first
  // stays in place, so a repeated call cannot push a second mark for the same skip.
  if (skipping_ == nullptr || skipping_[currentRule_] != nullptr) return;
  skipping_[currentRule_] = currentNode_;
  skips_.push({currentNode_, currentRule_});
}

}  // namespace graph::runtime::validation
