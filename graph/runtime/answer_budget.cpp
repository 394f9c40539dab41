/*
 * Formats the message for an answer over its limit, the limit in decimal, e.g. 16777216.
 */
#include "graph/runtime/answer_budget.h"

namespace graph::runtime {

std::string answerTooLargeMessage(std::size_t limit) {
  return "the answer is larger than the server's bound of " + std::to_string(limit) +
         " bytes: select fewer fields, or nest them less deeply";
}

}  // namespace graph::runtime
