// Validation of an executable document against a schema.
//
//   std::vector<GraphqlError> errors = validation::validate(*schema, *document);
//   if (errors.empty()) ... the document may be executed
//
// One walk over the document runs every rule of specifiedRules() together (rule.h); the
// errors come in the order the walk reports them, which is the order of the document, each
// with the locations (line and column) of the nodes it names. Messages have the wording of
// the GraphQL reference implementation ("Cannot query field \"x\" on type \"Query\".").
// The caller adds whatever extensions (an error code) it needs.
//
// After `maxErrors` errors the validation stops with one more error, "Too many validation
// errors, error limit reached. Validation aborted.", without locations.
//
// Any document the parser accepts may be given, also one holding type-system definitions
// (they are reported as not executable). Time and memory grow with the document's size:
// each fragment's spreads and variables are gathered once, fragment cycles are found
// without recursion, and the walk's depth is the document's nesting, which the parser
// limits.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/validation/rule.h"

namespace graph::runtime::validation {

inline constexpr std::size_t kDefaultMaxErrors = 100;

struct ValidateOptions {
  // 0: no limit.
  std::size_t maxErrors = kDefaultMaxErrors;
};

// Every rule, in the order their errors are reported for one node.
std::span<const RuleEntry> specifiedRules();

// Validates `document` with every rule of specifiedRules().
std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   const ValidateOptions& options = {});

// Validates `document` with the given rules only (in that order).
std::vector<GraphqlError> validate(const Schema& schema, const ast::Document& document,
                                   std::span<const RuleEntry> rules, const ValidateOptions& options = {});

}  // namespace graph::runtime::validation
