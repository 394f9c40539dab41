// The executable schema of the attendance service: the object the GraphQL endpoint hands
// every prepared operation to, and the interfaces its resolvers implement.
//
// Start-up, in this order:
//
//   const graph::runtime::SchemaLoadResult& loaded = executable::loadParsedSchema();
//   if (!loaded.ok()) { logging::print(loaded.error().message()); return 1; }   // before listening
//   ...
//   std::unique_ptr<executable::executableSchema> schema = executable::NewExecutableSchema(
//       executable::Config{.resolvers = std::make_shared<resolver::Resolver>()});
//   transport::GraphqlServer graphql(*schema);
//
// With no schema in the Config, the executable schema serves parsedSchema: the built-in
// prelude followed by graphqls::sources(), loaded once for the process.
//
// Executing an operation (what the endpoint does):
//
//   context::Context opCtx = graph::runtime::withOperationContext(requestCtx, op);
//   graph::runtime::ResponseHandler next = schema->exec(opCtx);
//   graph::runtime::ResponseContext response(op.errorPresenter, op.recover);
//   context::Context callCtx = graph::runtime::withResponseContext(opCtx, response);
//   std::optional<graph::runtime::Response> first = next(callCtx);   // then append response.errors()
//
// A query runs its resolver-backed root fields concurrently on the operation's pool (the
// first in the calling task); a mutation runs its root fields one after another; every
// root field is non-null, so one that ends as null makes the response's data null. No
// field of this schema is ever deferred: a handler answers once and then nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/executable/complexity.h"
#include "graph/executable/resolvers.h"
#include "graph/runtime/executable_schema.h"
#include "graph/runtime/introspection_executor.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/values.h"
#include "pkg/context/context.h"

namespace executable {

// ---- The schema -------------------------------------------------------------------------------

// Loads the prelude and graphqls::sources(), in order, the first time it is called (safe
// from any thread), and gives that outcome ever after; a field of the schema that this
// layer has no executor for fails the load too. Start-up calls it before anything else and
// stops the process with the loader's message when it failed.
const graph::runtime::SchemaLoadResult& loadParsedSchema();

// parsedSchema: the loaded schema. A graph::runtime::Fault with the loader's message when
// loading failed.
const std::shared_ptr<const graph::runtime::Schema>& parsedSchema();

// The fields of `schema`'s Query, Mutation, Staff, TransAbsensiResponse and
// TransAbsensiCheckDistanceResponse types that this layer has no executor for, as
// "Type.field". loadParsedSchema fails with any.
std::vector<std::string> fieldsWithoutExecutor(const graph::runtime::Schema& schema);

// The field tables bound to the served schema (execution.h).
struct Tables;

// ---- The executable schema --------------------------------------------------------------------

struct Config {
  std::shared_ptr<ResolverRoot> resolvers = nullptr;
  // The schema to serve; null serves parsedSchema.
  std::shared_ptr<const graph::runtime::Schema> schema = nullptr;
  DirectiveRoot directives = {};
  ComplexityRoot complexity = {};
};

class executableSchema final : public graph::runtime::ExecutableSchema {
 public:
  // The schema given, or parsedSchema (a Fault when that failed to load).
  explicit executableSchema(Config config);

  // The schema served.
  const graph::runtime::Schema& Schema() const { return *schema_; }

  // The complexity of a field from its function, with the raw arguments coerced by the
  // field's argument parser: (complexity, true) when the field has a function set (and, for
  // a root field, its arguments coerce), otherwise (0, false).
  std::pair<int, bool> Complexity(std::string_view typeName, std::string_view field, int childComplexity,
                                  const graph::runtime::ArgumentMap& rawArgs) const;

  // The response handler of the operation that `ctx`'s operation context holds: for a
  // query, its data on the first call and nothing afterwards; for a mutation the same,
  // with the root fields run one after another; for any other kind one response with the
  // error "unsupported GraphQL operation" and no data, then nothing.
  graph::runtime::ResponseHandler Exec(const context::Context& ctx) const;

  // graph::runtime::ExecutableSchema.
  const graph::runtime::Schema& schema() const override { return Schema(); }
  graph::runtime::ResponseHandler exec(const context::Context& ctx) const override { return Exec(ctx); }
  // Where an operation runs (scheduling.cpp). In memory when every root field is __typename, __schema or __type (fixed without
  // variables); otherwise resolvers run: queries wait on the database only, mutations block.
  graph::runtime::ExecutionPolicy executionPolicy(const context::Context& ctx) const override;

  // Null when the Config gave none (then every resolver-backed field faults).
  ResolverRoot* resolvers() const { return resolvers_.get(); }
  const DirectiveRoot& directives() const { return directives_; }
  const ComplexityRoot& complexity() const { return complexity_; }

  // The engine's introspection fields over the served schema.
  const graph::runtime::IntrospectionExecutor& introspection() const { return *introspection_; }
  // The field tables bound to the served schema.
  const Tables& tables() const { return *tables_; }

  ~executableSchema() override;

 private:
  std::shared_ptr<const graph::runtime::Schema> schema_;
  std::shared_ptr<ResolverRoot> resolvers_;
  DirectiveRoot directives_;
  ComplexityRoot complexity_;
  std::unique_ptr<const graph::runtime::IntrospectionExecutor> introspection_;
  std::unique_ptr<const Tables> tables_;
};

// Makes the executable schema; start-up calls it once.
std::unique_ptr<executableSchema> NewExecutableSchema(Config config);

}  // namespace executable
