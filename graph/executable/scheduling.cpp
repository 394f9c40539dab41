// Where an operation of this schema runs: on the event loop when it reads only the schema
// itself, on a fiber when it waits only on the database, on the worker pool otherwise.
#include "graph/executable/execution.h"

namespace executable {

namespace {

// True when every root field of the operation of `op` is __typename, __schema or __type:
// fields answered from the schema itself.
bool onlySchemaFields(const rt::OperationContext& op) {
  rt::Implementors root;
  switch (op.operationType()) {
    case rt::ast::OperationType::Query: root = queryImplementors; break;
    case rt::ast::OperationType::Mutation: root = mutationImplementors; break;
    default: return false;
  }
  // The collection is cached: executing the operation collects the same fields again.
  for (const rt::CollectedField& f : rt::collectFields(op, op.selections(), root)) {
    if (f.name != "__typename" && f.name != "__schema" && f.name != "__type") return false;
  }
  return true;
}

}  // namespace

// Every query field waits on the database alone (the distance check) or fails at once (the
// staff queries); mutations write files, read the key file and queue for their turn. Other
// kinds of operation are answered at once with an error.
rt::ExecutionPolicy executableSchema::executionPolicy(const context::Context& ctx) const {
  const rt::OperationContext* op = rt::findOperationContext(ctx);
  if (op == nullptr) return rt::ExecutionPolicy::kInMemory;
  const rt::ast::OperationType type = op->operationType();
  if (type != rt::ast::OperationType::Query && type != rt::ast::OperationType::Mutation) {
    return rt::ExecutionPolicy::kInMemory;
  }
  if (onlySchemaFields(*op)) {
    return op->operation().variableDefinitions.empty() ? rt::ExecutionPolicy::kFixedAnswer
                                                       : rt::ExecutionPolicy::kInMemory;
  }
  return type == rt::ast::OperationType::Query ? rt::ExecutionPolicy::kDatabaseOnly : rt::ExecutionPolicy::kBlocking;
}

}  // namespace executable
