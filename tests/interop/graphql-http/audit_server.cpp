// A small HTTP server for the GraphQL-over-HTTP audits: the service's router and CORS layer
// with the GraphQL endpoint on "/query" over the service's schema, without configuration
// or database.
//
//   PORT=<port> graphql_http_audit_server
//
// The audits only ask for __typename and for the name of a type by __type, so the
// executable layer here answers just those two root fields (the service's own layer
// answers every field; the endpoint in front of it is the same).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graph/runtime/executable_schema.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/values.h"
#include "graphqls/sources.h"
#include "pkg/web/server.h"
#include "server/cors.h"
#include "server/router.h"
#include "transport/graphql_server.h"

namespace {

namespace rt = graph::runtime;

class TypenameSchema : public rt::ExecutableSchema {
 public:
  explicit TypenameSchema(std::shared_ptr<const rt::Schema> schema) : schema_(std::move(schema)) {}

  const rt::Schema& schema() const override { return *schema_; }
  rt::ExecutionPolicy executionPolicy(const context::Context&) const override { return rt::ExecutionPolicy::kInMemory; }

  rt::ResponseHandler exec(const context::Context& ctx) const override {
    const rt::OperationContext& op = rt::getOperationContext(ctx);
    auto first = std::make_shared<bool>(true);
    return [this, &op, first](const context::Context&) -> std::optional<rt::Response> {
      if (!std::exchange(*first, false)) return std::nullopt;
      const rt::NamedType* root =
          op.operationType() == rt::ast::OperationType::Mutation ? schema_->mutationType() : schema_->queryType();
      rt::JsonWriter w;
      w.beginObject();
      for (const rt::ast::Selection* s : op.selectionSet().selections) {
        const auto* f = s->as<rt::ast::Field>();
        if (f == nullptr) continue;
        w.key(f->responseKey());
        if (f->name.value == "__typename") {
          w.string(root->name());
        } else if (f->name.value == "__type" && root == schema_->queryType()) {
          rt::ArgumentCoercion args =
              rt::coerceArgumentValues(root->field("__type")->arguments(), f->arguments, op.variables, f->loc);
          const rt::RawValue* name = args.values.find("name");
          const rt::NamedType* type = name != nullptr ? schema_->type(name->text()) : nullptr;
          if (type == nullptr) {
            w.null();
          } else {
            w.beginObject();
            w.key("name");
            w.string(type->name());
            w.endObject();
          }
        } else {
          throw rt::Fault("the audit server answers only __typename and __type");
        }
      }
      w.endObject();
      rt::Response r;
      r.data = w.take();
      return r;
    };
  }

 private:
  std::shared_ptr<const rt::Schema> schema_;
};

}  // namespace

int main() {
  const char* portEnv = std::getenv("PORT");
  const std::string port = portEnv != nullptr && *portEnv != '\0' ? portEnv : "8080";

  rt::SchemaLoadResult loaded = rt::loadSchema(graphqls::sources());
  if (!loaded.ok()) {
    std::fprintf(stderr, "graphql_http_audit_server: %s\n", loaded.error().message().c_str());
    return 1;
  }
  TypenameSchema executable(loaded.schema);
  transport::GraphqlServer graphql(executable);

  server::Router router;
  router.use(server::corsMiddleware());
  router.handle("/query", {}, graphql.handler());

  web::Server http(router.handler(), web::ServerOptions{.ioThreads = 1});
  errors::Error err = http.listenAndServe(port);
  std::fprintf(stderr, "graphql_http_audit_server: %s\n", err.message().c_str());
  return 1;
}
