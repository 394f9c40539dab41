// Runs a table of cases for one rule.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "validation_test_support.h"

namespace graph::runtime::validation::testing {

// Compares whole lists, so a missing, extra or reordered error fails the row, while the rows after
// it still run.
inline void expectTable(const Schema& schema, const RuleEntry& rule, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(errorsOf(schema, rule, c.document), c.errors) << c.name << "\n" << c.document;
  }
}

// Shorthand for rows written against petSchema().
inline void expectTable(const RuleEntry& rule, const std::vector<Case>& cases) { expectTable(petSchema(), rule, cases); }

}  // namespace graph::runtime::validation::testing
