// A hand-written executable layer for endpoint tests: a few root fields that show what the
// endpoint hands to execution (variables, the request context, the thread, the pool), and
// fields that record an error or raise a fault.
//
//   hello(name)   "hello " + name (or "world")
//   whoami        the text the test attached to the request context under kUserKey
//   slow          blocks: the endpoint runs the operation on its worker pool
//   onFiber       waits only on the database: the endpoint runs it on a fiber
//   fails         records the error "it failed" at its path and yields null
//   boom          raises a fault out of the response handler
//   file(upload)  the variable value of the upload, as JSON
//   bump          (Mutation) 1
// A root field named execFails or execBoom makes exec() itself record an error or fault.
// With `fixedHello` set, an operation that selects hello and declares no variables has a
// fixed answer.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "graph/runtime/errors.h"
#include "graph/runtime/executable_schema.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/values.h"
#include "pkg/concurrency/fiber.h"
#include "transport/graphql_server.h"

namespace endpoint_test {

namespace rt = graph::runtime;

inline const char kUserKey = 0;

constexpr std::string_view kSchemaText = R"(
scalar Upload
type Query {
  hello(name: String): String
  whoami: String
  slow: String
  onFiber: String
  fails: String
  boom: String
  file(upload: Upload): String
  execFails: String
  execBoom: String
}
type Mutation { bump: Int }
)";

inline const rt::Schema& fakeSchema() {
  static const std::shared_ptr<const rt::Schema> schema = [] {
    const rt::SchemaSource sources[] = {{"endpoint.graphqls", kSchemaText}};
    rt::SchemaLoadResult r = rt::loadSchema(sources);
    if (!r.ok()) throw std::runtime_error(r.error().message());
    return r.schema;
  }();
  return *schema;
}

// What the last operation saw.
struct Seen {
  std::thread::id execThread;
  std::thread::id handlerThread;
  bool handlerInFiber = false;
  concurrency::WorkerPool* pool = nullptr;
  bool responseContextInExec = false;
  bool responseContextInHandler = false;
  bool startTime = false;
  std::string user;
  int tempFilesDuringExecution = -1;
};

class FakeSchema : public rt::ExecutableSchema {
 public:
  const rt::Schema& schema() const override { return fakeSchema(); }

  rt::ExecutionPolicy executionPolicy(const context::Context& ctx) const override {
    const rt::OperationContext& op = rt::getOperationContext(ctx);
    if (fixedHello && op.operation().variableDefinitions.empty() && selects(op, "hello")) {
      return rt::ExecutionPolicy::kFixedAnswer;
    }
    if (selects(op, "slow")) return rt::ExecutionPolicy::kBlocking;
    if (selects(op, "onFiber")) return rt::ExecutionPolicy::kDatabaseOnly;
    return rt::ExecutionPolicy::kInMemory;
  }

  rt::ResponseHandler exec(const context::Context& ctx) const override {
    execCalls.fetch_add(1);
    const rt::OperationContext& op = rt::getOperationContext(ctx);
    {
      std::lock_guard lock(mu_);
      seen_.execThread = std::this_thread::get_id();
      seen_.responseContextInExec = rt::findResponseContext(ctx) != nullptr;
    }
    if (selects(op, "execBoom")) throw rt::Fault("exec fault");
    if (selects(op, "execFails")) {
      rt::getResponseContext(ctx).addError({"execFails"}, errors::New("exec refused"));
      return [](const context::Context&) -> std::optional<rt::Response> { return rt::Response{}; };
    }
    auto first = std::make_shared<bool>(true);
    return [this, &op, first](const context::Context& ctx) -> std::optional<rt::Response> {
      if (!*first) return std::nullopt;
      *first = false;
      handlerCalls.fetch_add(1);
      record(ctx, op);
      rt::Response r;
      r.data = data(ctx, op);
      return r;
    };
  }

  Seen seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  bool fixedHello = false;
  mutable std::atomic<int> execCalls{0};
  mutable std::atomic<int> handlerCalls{0};
  std::string tempDir;  // counted while the field "file" runs

 private:
  static bool selects(const rt::OperationContext& op, std::string_view name) {
    for (const rt::ast::Selection* s : op.selectionSet().selections) {
      const auto* f = s->as<rt::ast::Field>();
      if (f != nullptr && f->name.value == name) return true;
    }
    return false;
  }

  void record(const context::Context& ctx, const rt::OperationContext& op) const {
    std::lock_guard lock(mu_);
    seen_.handlerThread = std::this_thread::get_id();
    seen_.handlerInFiber = concurrency::inFiber();
    seen_.pool = op.pool;
    seen_.responseContextInHandler = rt::findResponseContext(ctx) != nullptr;
    seen_.startTime = transport::operationStart(ctx).has_value();
    const std::string* user = ctx.value<std::string>(&kUserKey);
    seen_.user = user != nullptr ? *user : "<none>";
  }

  std::string data(const context::Context& ctx, const rt::OperationContext& op) const {
    const rt::NamedType* root =
        op.operationType() == rt::ast::OperationType::Mutation ? fakeSchema().mutationType() : fakeSchema().queryType();
    rt::JsonWriter w;
    w.beginObject();
    for (const rt::ast::Selection* s : op.selectionSet().selections) {
      const auto* f = s->as<rt::ast::Field>();
      if (f == nullptr) continue;
      w.key(f->responseKey());
      std::string_view name = f->name.value;
      if (name == "__typename") {
        w.string(root->name());
        continue;
      }
      const rt::Field* def = root->field(name);
      rt::ArgumentCoercion args = rt::coerceArgumentValues(def->arguments(), f->arguments, op.variables, f->loc);
      if (name == "hello") {
        const rt::RawValue* n = args.values.find("name");
        w.string("hello " + (n != nullptr && n->isText() ? std::string(n->text()) : std::string("world")));
      } else if (name == "whoami") {
        w.string(seen().user);
      } else if (name == "slow") {
        w.string("slept");
      } else if (name == "onFiber") {
        w.string(concurrency::inFiber() ? "in a fiber" : "not in a fiber");
      } else if (name == "fails") {
        rt::getResponseContext(ctx).addError({std::string(f->responseKey())}, errors::New("it failed"));
        w.null();
      } else if (name == "boom") {
        throw rt::Fault("kaboom");
      } else if (name == "file") {
        const rt::RawValue* u = args.values.find("upload");
        if (u != nullptr) {
          w.value(rt::rawToJson(*u));
        } else {
          w.null();
        }
        if (!tempDir.empty()) {
          int n = 0;
          for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tempDir)) ++n;
          std::lock_guard lock(mu_);
          seen_.tempFilesDuringExecution = n;
        }
      } else if (name == "bump") {
        w.int64(1);
      } else {
        w.null();
      }
    }
    w.endObject();
    return w.take();
  }

  mutable std::mutex mu_;
  mutable Seen seen_;
};

}  // namespace endpoint_test
