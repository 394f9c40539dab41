// The validation rules, one per file (validation/<rule_name>.cpp), each giving its entry
// for the rule list. validator.cpp lists them in the order they run.
#pragma once

#include "graph/runtime/validation/rule.h"

namespace graph::runtime::validation {

// Only operations and fragments in an executable document.
RuleEntry executableDefinitionsRule();
// Operation names are unique.
RuleEntry uniqueOperationNamesRule();
// An anonymous operation is the only operation.
RuleEntry loneAnonymousOperationRule();
// The schema has a root type for each operation's type.
RuleEntry knownOperationTypesRule();
// A subscription selects one root field, and not an introspection field.
RuleEntry singleFieldSubscriptionsRule();
// Named types exist in the schema.
RuleEntry knownTypeNamesRule();
// Type conditions name composite types.
RuleEntry fragmentsOnCompositeTypesRule();
// Variables have input types.
RuleEntry variablesAreInputTypesRule();
// Leaf fields have no selection, others have one.
RuleEntry scalarLeafsRule();
// Fields exist on their parent type.
RuleEntry fieldsOnCorrectTypeRule();
// Fragment names are unique.
RuleEntry uniqueFragmentNamesRule();
// Spreads name defined fragments.
RuleEntry knownFragmentNamesRule();
// Every fragment is used by some operation.
RuleEntry noUnusedFragmentsRule();
// A fragment can apply where it is spread.
RuleEntry possibleFragmentSpreadsRule();
// No fragment spreads itself, directly or not.
RuleEntry noFragmentCyclesRule();
// Variable names are unique within an operation.
RuleEntry uniqueVariableNamesRule();
// Every variable used is defined by the operation.
RuleEntry noUndefinedVariablesRule();
// Every variable defined is used.
RuleEntry noUnusedVariablesRule();
// Directives exist and are allowed where they stand.
RuleEntry knownDirectivesRule();
// A non-repeatable directive appears once per location.
RuleEntry uniqueDirectivesPerLocationRule();
// Arguments given to fields and directives are defined by them.
RuleEntry knownArgumentNamesRule();
// A field or directive is given each argument once.
RuleEntry uniqueArgumentNamesRule();
// Literal values fit the input types of their positions.
RuleEntry valuesOfCorrectTypeRule();
// Required arguments of fields and directives are given.
RuleEntry providedRequiredArgumentsRule();
// Variables are used where their types fit.
RuleEntry variablesInAllowedPositionRule();
// Fields under one response key can be merged.
RuleEntry overlappingFieldsCanBeMergedRule();
// An input object value names each field once.
RuleEntry uniqueInputFieldNamesRule();


}  // namespace graph::runtime::validation
