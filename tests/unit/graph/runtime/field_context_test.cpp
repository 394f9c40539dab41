/*
 * Checks how the contexts of one operation form a chain: what each link adds to the path, which
 * link counts as its parent, and how errors, faults and resolver calls pass through it. The Chain
 * fixture builds one operation, one response and the linked contexts, and its tests read the
 * outcome back from that shared response as JSON text, or from a JsonWriter. Some tests set a hook
 * on the operation after the chain exists; this works because the contexts refer to the fixture's
 * operation, not to a copy. The remaining tests need no chain and cover the operation context, the
 * response context and the typed arguments.
 */
#include "graph/runtime/field_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution_support.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"
#include "pkg/log/log.h"

namespace {

using namespace graph::runtime;
using execution_test::operationFor;

constexpr std::string_view kT[] = {"T"};

// An empty path gives "". An index and a name print alike here (2 and "2" both become 2), so a
// test that must tell them apart compares Path values or asks isIndex().
std::string pathText(const Path& path) {
  std::string out;
  for (const PathElement& e : path) {
    if (!out.empty()) out += "/";
    out += e.isIndex() ? std::to_string(e.index()) : e.name();
  }
  return out;
}

// An operation over "{ x: a { b } c }" with a chain of contexts down to an argument.
class Chain : public ::testing::Test {
 protected:
  // Each step uses the results of earlier ones: the response has to be in the context before
  // forRequest, and the fields have to be collected before a link can be pushed for them.
  Chain()
      : op(operationFor("{ x: a { b } c }")),
        withOp(withOperationContext(context::background(), op)),
        ctx(withResponseContext(withOp, response)),
        root(FieldContext::forRequest(ctx)),
        fields(collectFields(op, op.selections(), kT)),
        sub(collectFields(op, fields[0].selections, kT)),
        object(root.pushObject("Query")),
        inner(object.pushRootField("Query", fields[0])),
        field(inner.pushField("Query", fields[0], true, true)),
        element(field.pushIndex(2)),
        leaf(element.pushField("T", sub[0])),
        argument(field.pushArgument("n")) {}

  // Members are built in the order of declaration, whatever the initializer list says. Moving one
  // above a member that its initializer reads would use an object that does not exist yet.
  OperationContext op;
  ResponseContext response;
  context::Context withOp;
  context::Context ctx;
  FieldContext root;
  // For this query fields[0] is `x: a`, fields[1] is `c`, and sub[0] is the `b` inside `x`.
  const CollectedFields& fields;
  const CollectedFields& sub;
  // The links run object, inner, field, and then split: element and leaf hang below field on one
  // side, argument on the other. Links are identified by address (parent() of element is &field),
  // so a link must stay in place while later ones refer to it.
  FieldContext object, inner, field, element, leaf, argument;
};

// Field links add their response key, index links a number and argument links their name; the
// request and object links add nothing.
TEST_F(Chain, PathsComeFromTheChain) {
  EXPECT_EQ(pathText(root.path()), "");
  EXPECT_EQ(pathText(object.path()), "");
  EXPECT_EQ(pathText(inner.path()), "") << "a root-field link adds nothing";
  EXPECT_EQ(pathText(field.path()), "x") << "the response key, not the name";
  EXPECT_EQ(pathText(element.path()), "x/2");
  EXPECT_EQ(pathText(leaf.path()), "x/2/b");
  // The argument was pushed from field and not from element, so its path has no index.
  EXPECT_EQ(pathText(argument.path()), "x/n");
  EXPECT_EQ(leaf.path(), (Path{"x", 2, "b"}));
  // The text "x/2/b" would look the same if 2 were a name, hence the separate check.
  EXPECT_TRUE(leaf.path()[1].isIndex());
}

TEST_F(Chain, PathEqualsMatchesExactlyThePath) {
  EXPECT_TRUE(leaf.pathEquals(Path{"x", 2, "b"}));
  // A prefix of the path is not a match.
  EXPECT_FALSE(leaf.pathEquals(Path{"x", 2}));
  EXPECT_FALSE(leaf.pathEquals(Path{"x", "2", "b"})) << "an index is not a name";
  EXPECT_FALSE(leaf.pathEquals(Path{"x", 3, "b"}));
  // `a` is the name of the field in the schema; the path holds its alias `x`.
  EXPECT_FALSE(leaf.pathEquals(Path{"a", 2, "b"}));
  EXPECT_TRUE(argument.pathEquals(Path{"x", "n"}));
  EXPECT_TRUE(root.pathEquals(Path{}));
}

// link() gives the context a link was pushed from, whatever its kind, while parent() passes over
// root-field links. For field the first is inner and the second is object.
TEST_F(Chain, ParentIsTheEnclosingFieldContext) {
  EXPECT_EQ(field.parent(), &object) << "the root-field link is skipped";
  EXPECT_EQ(element.parent(), &field);
  EXPECT_EQ(leaf.parent(), &element);
  EXPECT_EQ(argument.parent(), &field);
  // object was pushed from root, but the request context does not count as an enclosing field.
  EXPECT_EQ(object.parent(), nullptr);
  EXPECT_EQ(field.link(), &inner);
  EXPECT_EQ(field.kind(), FieldContext::Kind::Field);
  EXPECT_EQ(inner.kind(), FieldContext::Kind::RootField);
  EXPECT_EQ(element.index(), 2u);
  EXPECT_EQ(argument.argumentName(), "n");
  // These flags are the last two arguments of pushField; leaf was pushed without them and has both
  // off.
  EXPECT_TRUE(field.isMethod && field.isResolver);
  EXPECT_FALSE(leaf.isMethod || leaf.isResolver);
  EXPECT_EQ(leaf.object, "T");
  // Addresses are compared to show that a link at the end of the chain still refers to the
  // fixture's own objects.
  EXPECT_EQ(&leaf.operation(), &op);
  EXPECT_EQ(&leaf.response(), &response);
  EXPECT_EQ(&leaf.base(), &ctx);
}

// An error without a path gets the path of the context it is added to, and one that brings its own
// path keeps it. The response lists them in the order they were added.
TEST_F(Chain, ErrorsAreRecordedAtTheContextsPath) {
  leaf.addError(errors::Error("plain"));
  leaf.addErrorf("formatted {}", 7);
  GraphqlError own = makeError("own path", Path{"elsewhere"});
  leaf.addError(own);
  argument.addError(argument.errorHere("bad argument"));
  std::vector<std::string> got;
  for (const GraphqlError& e : response.errors()) got.push_back(errorJson(e));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"message":"plain","path":["x",2,"b"]})",
                     R"({"message":"formatted 7","path":["x",2,"b"]})",
                     R"({"message":"own path","path":["elsewhere"]})",
                     R"({"message":"bad argument","path":["x","n"]})",
                 }));
  // The match is on the exact path: the errors at x/2/b count for leaf, but neither for element at
  // x/2 nor for field at x.
  EXPECT_TRUE(leaf.hasErrorHere());
  EXPECT_FALSE(element.hasErrorHere()) << "an error below is not an error here";
  EXPECT_FALSE(field.hasErrorHere());
}

// Three calls write three nulls but record two errors. The second call finds an error at x/2
// already and adds none, so its message is lost; the third is at x, where the error below at x/2
// does not count.
TEST_F(Chain, NullInNonNullRecordsOnlyWhenNothingIsRecordedThere) {
  JsonWriter w;
  w.beginArray();
  EXPECT_EQ(nullInNonNull(element, w), Written::Null);
  EXPECT_EQ(nullInNonNull(element, w, kNullNotAllowed), Written::Null);
  EXPECT_EQ(nullInNonNull(field, w, kNullNotAllowed), Written::Null);
  w.endArray();
  EXPECT_EQ(w.text(), "[null,null,null]");
  std::vector<GraphqlError> errs = response.errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errorJson(errs[0]), R"({"message":"must not be null","path":["x",2]})");
  EXPECT_EQ(errorJson(errs[1]),
            R"({"message":"the requested element is null which the schema does not allow","path":["x"]})");
}

// A fault thrown while a value is being written must leave valid JSON behind, with one error at
// the path of the context.
TEST_F(Chain, ProtectTurnsAFaultIntoTheRecoverFunctionsError) {
  std::vector<Path> recovered;
  // Set on the operation after leaf was built; protect still finds it, since leaf refers to this
  // same operation.
  op.recover = [&](const Path& path, std::exception_ptr fault) {
    recovered.push_back(path);
    return makeError("recovered: " + faultValue(fault), path);
  };
  JsonWriter w;
  // The outer object is open and waits for the value of "k", so the writer has to go back to the
  // point just after that key and no further.
  w.beginObject();
  w.key("k");
  // Throws with an object open and a key without a value, which could not be closed into valid
  // JSON as it stands.
  Written r = protect(leaf, w, [](JsonWriter& out) -> Written {
    out.beginObject();
    out.key("partial");
    throw Fault("broken marshaller");
  });
  w.endObject();
  EXPECT_EQ(r, Written::Null);
  EXPECT_EQ(w.text(), R"({"k":null})") << "the partial text is taken back";
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0], (Path{"x", 2, "b"}));
  ASSERT_EQ(response.errorCount(), 1u);
  EXPECT_EQ(errorJson(response.errors()[0]), R"({"message":"recovered: broken marshaller","path":["x",2,"b"]})");
}

// The client gets a fixed message, while the text of the exception goes to the log alone.
TEST_F(Chain, DefaultRecoverLogsTheFaultAndGivesInternalSystemError) {
  std::string logged;
  logging::Writer previous = logging::setWriter([&logged](std::string_view entry) { logged += entry; });
  leaf.recordFault(std::make_exception_ptr(std::runtime_error("disk on fire")));
  // The temporary writer holds a reference to the local string, so the previous writer goes back
  // before the test ends.
  logging::setWriter(previous);
  EXPECT_EQ(errorJson(response.errors().at(0)), R"({"message":"internal system error","path":["x",2,"b"]})");
  // Both searches must hit the same position: the first "disk on fire" in the log is the one
  // followed by an empty line. They would also agree if neither text were found, which the next
  // check rules out.
  EXPECT_EQ(logged.find("disk on fire\n\n"), logged.find("disk on fire")) << logged;
  EXPECT_NE(logged.find("disk on fire\n\n"), std::string::npos) << "value, empty line, then the trace";
}

TEST_F(Chain, ChildLookupBuildsTheSubFieldsContext) {
  // The lookup is set on a copy, so the fixture's own field stays without one.
  FieldContext withChildren = field;
  // Answers a value and an error together: a known field gives a context and an empty error, an
  // unknown one an empty context and the message.
  withChildren.childLookup = [](const FieldContext& self, const CollectedField& f) -> errors::Result<FieldContext> {
    if (f.name != "b") return {FieldContext(), errors::Error("no field named " + logging::quote(f.name) + " was found under type T")};
    return {self.pushField("T", f), {}};
  };
  errors::Result<FieldContext> child = withChildren.child(sub[0]);
  ASSERT_FALSE(child.err);
  EXPECT_EQ(child.value.object, "T");
  // The child points at the collected field it was asked for, not at a copy.
  EXPECT_EQ(child.value.field, &sub[0]);
  EXPECT_EQ(withChildren.child(fields[1]).err.message(), R"(no field named "c" was found under type T)");
  EXPECT_TRUE(leaf.child(sub[0]).err) << "no lookup: no children";
}

// Middleware can add values for the code below it this way, while path, parent and response stay
// those of the chain.
TEST_F(Chain, WithBaseReplacesOnlyTheBase) {
  // The address of this variable is the key and its content does not matter; being static, it
  // cannot share an address with another key.
  static const char key = 0;
  context::Context extended(ctx, &key, std::string("added by middleware"));
  FieldContext replaced = leaf.withBase(extended);
  ASSERT_NE(replaced.base().value<std::string>(&key), nullptr);
  EXPECT_EQ(*replaced.base().value<std::string>(&key), "added by middleware");
  EXPECT_EQ(replaced.path(), leaf.path());
  EXPECT_EQ(replaced.parent(), leaf.parent());
  EXPECT_EQ(&replaced.response(), &response);
  // withBase gives a new context; the one it was called on does not see the added value.
  EXPECT_EQ(leaf.base().value<std::string>(&key), nullptr);
}

// The resolver gets the very context that was passed in, as the equal addresses show. An empty
// error counts as success, so recordErrors has nothing to record and says so by returning false.
TEST_F(Chain, ResolveFieldWithoutMiddlewareCallsDirectly) {
  const FieldContext* seen = nullptr;
  Resolved r = resolveField(field, [&](const FieldContext& c) {
    seen = &c;
    return Resolved(ResultRef(), errors::Error());
  });
  EXPECT_EQ(seen, &field);
  EXPECT_FALSE(r.failed()) << "an empty error adds nothing";
  EXPECT_FALSE(recordErrors(field, r));
}

TEST_F(Chain, ResolveFieldThroughMiddlewareRunsUnderItsContext) {
  static const char key = 0;
  context::Context extended(ctx, &key, 42);
  // The middleware decides which context the resolver sees, by what it passes to next, and can add
  // errors to the result afterwards.
  op.fieldMiddleware = [&extended](const FieldContext& c, ResolverFn next) {
    Resolved r = next(c.withBase(extended));
    r.errors.emplace_back(errors::Error("noted by middleware"));
    return r;
  };
  int value = 5;
  int seen = 0;
  Resolved r = resolveField(field, [&](const FieldContext& c) {
    seen = *c.base().value<int>(&key);
    return Resolved(ResultRef::of(value));
  });
  EXPECT_EQ(seen, 42);
  ASSERT_NE(r.value.get<int>(), nullptr);
  EXPECT_EQ(*r.value.get<int>(), 5);
  EXPECT_EQ(r.value.get<long>(), nullptr) << "a result of another type is not handed out";
  // The middleware's error has no path of its own and is recorded at that of field, even though
  // the resolver gave a value.
  EXPECT_TRUE(recordErrors(field, r));
  EXPECT_EQ(errorJson(response.errors().at(0)), R"({"message":"noted by middleware","path":["x"]})");
}

// Each run writes into the same writer, so the text of the first has to be taken out before the
// second writes. If it stayed, the array would hold both values instead of [2].
TEST_F(Chain, RootFieldMiddlewareRunningTheFieldTwiceKeepsTheLastValue) {
  op.rootFieldMiddleware = [](const FieldContext& c, RootFieldFn next) {
    next(c);
    return next(c);
  };
  int runs = 0;
  JsonWriter w;
  w.beginArray();
  runRootField(inner, w, [&](const FieldContext&) { return marshalInt(w, ++runs); });
  w.endArray();
  EXPECT_EQ(w.text(), "[2]");
}

// A request needs both contexts, and the operation is looked for first: with neither present the
// fault names the operation. The find functions answer null for a missing context, the get
// functions throw.
TEST(Contexts, MissingOperationOrResponseContextIsAFault) {
  try {
    FieldContext::forRequest(context::background());
    ADD_FAILURE() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.value(), "missing operation context");
  }
  OperationContext op = operationFor("{ a }");
  context::Context withOp = withOperationContext(context::background(), op);
  EXPECT_EQ(&getOperationContext(withOp), &op);
  EXPECT_EQ(findResponseContext(withOp), nullptr);
  try {
    FieldContext::forRequest(withOp);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.value(), "missing response context");
  }
  EXPECT_EQ(findOperationContext(context::background()), nullptr);
  EXPECT_THROW(getResponseContext(context::background()), Fault);
}

TEST(Contexts, OperationContextNamesItsOperationAndFindsFragments) {
  const std::pair<const char*, const char*> kinds[] = {
      {"{ a }", "query"}, {"mutation M { a }", "mutation"}, {"subscription { a }", "subscription"}};
  for (auto [query, kind] : kinds) EXPECT_EQ(operationFor(query).kind(), kind);
  // The fragments are defined in the order C, B, A, so a lookup that relied on sorted definitions
  // would miss some.
  OperationContext op = operationFor("query Q { ...B } fragment C on T { c } fragment B on T { b } fragment A on T { a }");
  EXPECT_EQ(op.operation().name.value, "Q");
  // The spread of B counts as one selection; it is not expanded here.
  EXPECT_EQ(op.selectionSet().selections.size(), 1u);
  for (std::string_view name : {"A", "B", "C"}) {
    ASSERT_NE(op.fragment(name), nullptr) << name;
    EXPECT_EQ(op.fragment(name)->name.value, name);
  }
  EXPECT_EQ(op.fragment("D"), nullptr);
  EXPECT_TRUE(op.disableIntrospection) << "set until the server's setting clears it";
  EXPECT_EQ(op.pool, nullptr);
}

TEST(Contexts, FreshResponseContextKeepsThePresenterAndStartsEmpty) {
  // Puts a mark on each message, which shows below that both contexts use this same presenter.
  ResponseContext first([](const Path& path, RaisedError err) {
    GraphqlError e = defaultErrorPresenter(path, std::move(err));
    e.message = "presented: " + e.message;
    return e;
  });
  first.addError(Path{"a"}, errors::Error("one"));
  // The new context shares the presenter but not the errors: it starts at zero although the first
  // holds one.
  ResponseContext second = first.fresh();
  EXPECT_EQ(second.errorCount(), 0u);
  second.addErrorf(Path{"b", 1}, "two {}", "more");
  EXPECT_EQ(errorJson(first.errors().at(0)), R"({"message":"presented: one","path":["a"]})");
  EXPECT_EQ(errorJson(second.errors().at(0)), R"({"message":"presented: two more","path":["b",1]})");
  EXPECT_TRUE(second.hasErrorAt(Path{"b", 1}));
  EXPECT_FALSE(second.hasErrorAt(Path{"a"}));
}

// A getter for another type gives nothing instead of converting, so "page" is not a boolean and
// "email" is not an integer.
TEST(FieldArguments, ReadsTypedValuesByName) {
  FieldArguments args;
  args.set("email", std::string("a@b.c"));
  // A null argument counts as set. text() gives "" for it, and optionalText() gives null both for
  // it and for a missing name.
  args.set("search", ArgumentValue());
  args.set("page", std::int64_t{3});
  args.set("flag", true);
  args.set("email", std::string("x@y.z"));
  EXPECT_EQ(args.size(), 4u) << "setting again replaces";
  EXPECT_EQ(args.text("email"), "x@y.z");
  EXPECT_EQ(args.text("search"), "");
  EXPECT_EQ(args.optionalText("search"), nullptr);
  EXPECT_EQ(args.optionalText("missing"), nullptr);
  EXPECT_EQ(args.integer("page"), 3);
  EXPECT_EQ(args.integer("email"), std::nullopt);
  EXPECT_EQ(args.boolean("flag"), true);
  EXPECT_EQ(args.boolean("page"), std::nullopt);
  // "email" keeps its first place although it was set again last: a new value goes into the old
  // slot.
  std::vector<std::string_view> order;
  for (const auto& e : args) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string_view>{"email", "search", "page", "flag"}));
}

}  // namespace
