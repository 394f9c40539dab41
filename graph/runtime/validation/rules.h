// The validation rules, one per file (validation/<rule_name>.cpp), each giving its entry
// for the rule list. validator.cpp lists them in the order they run.
#pragma once

#include "graph/runtime/validation/rule.h"

namespace graph::runtime::validation {

// Operation names are unique.
RuleEntry uniqueOperationNamesRule();

}  // namespace graph::runtime::validation
