// An executable layer written by hand on the execution core, for a made-up library
// catalogue: a root object, nested objects, lists, nullable and non-null fields, root fields
// with arguments, a resolver that faults, and root fields slow enough to show concurrency.
// It is written the way a generated layer uses the core, and the tests check the JSON it
// produces, the errors with their paths, null propagation and the concurrency rules.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "execution_support.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/field_set.h"
#include "graph/runtime/json_reader.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/schema_loader.h"
#include "graph/runtime/scalar_coercion.h"
#include "graph/runtime/values.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/log/log.h"

namespace {

using namespace graph::runtime;
using namespace execution_test;

// Of the root fields only book may be null. The non-null flags in the marshallers below repeat
// these marks by hand, so a change to a "!" here needs the same change there.
constexpr std::string_view kSchemaText = R"(
interface Named { name: String! }
type Query {
  library: Library!
  book(isbn: ID!): Book
  echo(tag: String!, times: Int): String!
  failing: Author!
}
type Library { name: String! shelves: [Shelf!]! }
type Shelf { label: String! books: [Book!]! }
type Book implements Named { name: String! isbn: ID! pages: Int author: Author }
type Author implements Named { name: String! }
)";

std::shared_ptr<const Schema> catalogueSchema() {
  // The schema is loaded once, on the first call, and shared by all fixtures. Initialising a local
  // static is safe across threads, and if loading throws, the next call tries again.
  static const std::shared_ptr<const Schema> schema = [] {
    const SchemaSource sources[] = {{"catalogue.graphqls", kSchemaText}};
    SchemaLoadResult r = loadSchema(sources);
    if (!r.ok()) throw std::runtime_error(r.error().message());
    return r.schema;
  }();
  return schema;
}

// ---- Records --------------------------------------------------------------------------------

struct Author {
  std::optional<std::string> name;  // required by the schema; absent to provoke an error
};
struct Book {
  std::string name;
  std::optional<std::string> isbn;  // required by the schema
  std::optional<std::int64_t> pages;
  // Records point to each other without owning; the fixture owns them all. Null means that the
  // book has no author, which the schema allows.
  const Author* author = nullptr;
};
struct Shelf {
  std::string label;
  // An element may be null here to provoke the error for a null list element.
  std::vector<const Book*> books;
};
struct Library {
  std::string name;
  std::vector<const Shelf*> shelves;
};

// ---- Resolvers ------------------------------------------------------------------------------

struct Resolvers {
  // Not owned. A null pointer makes the root field library report a null that the schema does not
  // allow.
  const Library* library = nullptr;
  // std::less<> lets find() compare other string types with the keys directly, without building a
  // std::string first.
  std::map<std::string, const Book*, std::less<>> books;
  Latch* echoLatch = nullptr;  // when set, every echo waits until all have arrived

  // Guards echoThreads, since echoes may run on several pool threads at once.
  std::mutex mu;
  // One entry for each call, so the size counts the calls while a set made from it counts the
  // threads.
  std::multiset<std::thread::id> echoThreads;

  errors::Result<std::string> echo(const std::string& tag, std::optional<std::int64_t> times) {
    {
      // The lock ends with this block, before the wait below. Held any longer, it would keep the
      // other echoes from getting to the latch, and none could go on.
      std::lock_guard lock(mu);
      echoThreads.insert(std::this_thread::get_id());
    }
    // A false return means that the others did not arrive, which is reported as an ordinary
    // resolver error so that the test fails instead of hanging.
    if (echoLatch != nullptr && !echoLatch->arriveAndWait()) return {"", errors::Error("echo: the others never came")};
    std::string out;
    // Without times the tag is given once. A count of zero or less gives an empty string, and the
    // tag "1.50" with times 2 gives "1.501.50".
    for (std::int64_t i = 0; i < times.value_or(1); ++i) out += tag;
    return {out, {}};
  }
};

// ---- The executable layer -------------------------------------------------------------------

constexpr std::string_view kQueryImplementors[] = {"Query"};
constexpr std::string_view kLibraryImplementors[] = {"Library"};
constexpr std::string_view kShelfImplementors[] = {"Shelf"};
// Listing Named is what makes a fragment "on Named" apply to a book. The list has to agree with
// the implements clause in the schema.
constexpr std::string_view kBookImplementors[] = {"Book", "Named"};
constexpr std::string_view kAuthorImplementors[] = {"Author", "Named"};

// The fault is for a name that a marshaller does not handle. It never returns, so the branches
// that call it need no result.
[[noreturn]] void unknownField(const CollectedField& f) { throw Fault("unknown field " + logging::quote(f.name)); }

// An object field read from a record: its own context, the executor's steps, and the
// count of invalid slots for a non-null field that came out null.
template <class Read, class Write>
void objectField(FieldSet& out, std::size_t i, const FieldContext& ctx, std::string_view type, bool nonNull,
                 Read&& read, Write&& write) {
  // The slot number serves both as the field's place in the collected list and as its place in the
  // object. Counting an invalid slot lets finish() turn the whole object into null, while a null
  // in a nullable field stays in its slot.
  FieldContext fc = ctx.pushField(type, out.field(i));
  if (isNull(executeField(fc, out.at(i), nonNull, read, write)) && nonNull) out.addInvalid();
}

// The text arrives as the address of a record's member, so nothing is copied and there is no null
// case to handle.
Written writeText(const FieldContext&, const std::string* text, JsonWriter& w) { return marshalString(w, *text); }

// Each object type has one marshaller of the same shape: collect the fields for its type names,
// fill one slot per field, dispatch, then finish. Root fields are delayed and may run on the pool,
// whereas fields of nested objects are run in order by the task that marshals the object. The
// layer refers to the resolvers without owning them, so they must outlive it.
class Catalogue {
 public:
  explicit Catalogue(Resolvers& resolvers) : schema_(catalogueSchema()), resolvers_(resolvers) {}

  const Schema& schema() const { return *schema_; }

  // The root marshaller of Query.
  Written query(const FieldContext& root, JsonWriter& w) const {
    const OperationContext& op = root.operation();
    const CollectedFields& fields = collectFields(op, op.selections(), kQueryImplementors);
    // The delayed lambdas hold this context, the field and the field set by reference. All of them
    // must therefore live until finish() is done with the last delayed field.
    FieldContext object = root.pushObject("Query");
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      // The type name needs no resolver or context, so it is written at once and not delayed.
      if (f.name == "__typename") {
        marshalString(out.at(i), "Query");
        continue;
      }
      // Names are checked before a field is delayed. rootField relies on this, as it treats any
      // name it does not test for as failing.
      if (f.name != "library" && f.name != "book" && f.name != "echo" && f.name != "failing") unknownField(f);
      const bool nonNull = f.name != "book";
      // The index is needed only now, to choose the slot. The lambda later writes to the writer it
      // is given, not to the object's own, so fields can finish in any order and still appear in
      // query order.
      out.delay(i, [this, &object, &f, &out, nonNull](JsonWriter& slot) {
        FieldContext inner = object.pushRootField("Query", f);
        // The root middleware wraps the whole field, with its arguments, resolver and marshalling.
        // The field middleware, by contrast, runs inside executeField and sees only the resolver
        // call.
        Written r = runRootField(inner, slot, [&](const FieldContext& c) { return rootField(c, f, slot); });
        // This runs on whichever thread ran the field, so invalid slots can be counted from
        // several threads at once.
        if (nonNull && isNull(r)) out.addInvalid();
      });
    }
    // The pool may be null, and then the calling task runs the fields itself.
    out.dispatch(op.pool);
    // One invalid slot is enough to give null for the whole object. With failing selected, data is
    // null although __typename was already written.
    return out.finish();
  }

 private:
  // The root field executors, one body for the four fields.
  Written rootField(const FieldContext& inner, const CollectedField& f, JsonWriter& w) const {
    // These two flags mark the context as a resolver's. objectField passes neither, which is why
    // the middleware test sees "resolver" on the Query fields only.
    FieldContext fc = inner.pushField("Query", f, true, true);
    FieldArguments args;
    // The error has been recorded by then, so only the null is left to write. For a non-null field
    // the caller then counts the slot as invalid.
    if (!parseArguments(fc, f, args)) return writeNull(w);
    // The context only points to the arguments, which stay on this stack frame until executeField
    // has returned.
    fc.args = &args;
    // Each branch gives executeField two parts: one that fetches the value and runs through the
    // field middleware, and one that writes it. The flag between them says whether the schema
    // forbids null.
    if (f.name == "library") {
      return executeField(
          fc, w, true, [&](const FieldContext&) { return resolvers_.library; },
          [&](const FieldContext& c, const Library* result, JsonWriter& out) {
            return result != nullptr ? library(c, f.selections, *result, out) : nullInNonNull(c, out, kNullNotAllowed);
          });
    }
    if (f.name == "book") {
      return executeField(
          fc, w, false,
          [&](const FieldContext& c) -> const Book* {
            // An unknown isbn gives null without an error, as for "9" in the tests, because the
            // field is nullable.
            auto it = resolvers_.books.find(c.args->text("isbn"));
            return it == resolvers_.books.end() ? nullptr : it->second;
          },
          [&](const FieldContext& c, const Book* result, JsonWriter& out) {
            return result != nullptr ? book(c, f.selections, *result, out) : writeNull(out);
          });
    }
    if (f.name == "echo") {
      // echo returns a value together with an error. When the error is set, executeField records
      // it at this field's path and the value is not written.
      return executeField(
          fc, w, true, [&](const FieldContext& c) { return resolvers_.echo(c.args->text("tag"), c.args->integer("times")); },
          [](const FieldContext&, const std::string& result, JsonWriter& out) { return marshalString(out, result); });
    }
    // failing: its resolver faults.
    return executeField(
        fc, w, true, [](const FieldContext&) -> const Author* { throw Fault("failing resolver gave up"); },
        [](const FieldContext&, const Author*, JsonWriter& out) { return writeNull(out); });
  }

  // The argument parsers: the raw map from the document and the variables, then each
  // argument's coercion under a path context of its own.
  bool parseArguments(const FieldContext& fc, const CollectedField& f, FieldArguments& args) const {
    // The lookup finds a definition because query() has let through only the four names in the
    // schema.
    const Field* definition = schema_->queryType()->field(f.name);
    ArgumentCoercion raw =
        coerceArgumentValues(definition->arguments(), f.field->arguments, fc.operation().variables, f.field->loc);
    // Errors found while gathering the values, from literals or variables, end the field before
    // any resolver is called.
    if (!raw.ok()) {
      fc.addError(*raw.error);
      return false;
    }
    for (const InputValue& a : definition->arguments()) {
      // A null pointer means that the query left the argument out. For times this gives an empty
      // value, and echo then falls back to one repetition.
      const RawValue* value = raw.values.find(a.name());
      if (value == nullptr) {
        args.set(a.name(), a.type().isNonNull() ? ArgumentValue(std::string()) : ArgumentValue());
        continue;
      }
      // The argument gets a context of its own so that a coercion error names the argument in its
      // path. The error is still added through the field's context.
      FieldContext argument = fc.pushArgument(a.name());
      // namedType() looks through the non-null mark, so String and String! are handled alike.
      // Whatever is neither Int nor ID is read as a string, which covers the argument types in
      // this schema.
      const std::string_view type = a.type().namedType().name();
      if (type == "Int") {
        errors::Result<std::optional<std::int64_t>> n = coerceOptionalInt(*value);
        if (n.err) {
          fc.addError(argument.errorHere(n.err.message()));
          return false;
        }
        // An explicit null is accepted for a nullable Int and becomes an empty value, just as if
        // the argument had been left out.
        args.set(a.name(), n.value ? ArgumentValue(*n.value) : ArgumentValue());
      } else {
        // An ID also takes an integer literal: isbn: 2 becomes the text "2", which is a key in the
        // map of books.
        errors::Result<std::string> s = type == "ID" ? coerceId(*value) : coerceString(*value);
        if (s.err) {
          fc.addError(argument.errorHere(s.err.message()));
          return false;
        }
        args.set(a.name(), std::move(s.value));
      }
    }
    return true;
  }

  Written library(const FieldContext& ctx, const Selections& sel, const Library& v, JsonWriter& w) const {
    // The result depends on the type names as well as the selections, so each marshaller passes
    // the list of its own type.
    const CollectedFields& fields = collectFields(ctx.operation(), sel, kLibraryImplementors);
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      if (f.name == "__typename") {
        marshalString(out.at(i), "Library");
      } else if (f.name == "name") {
        // The lambda hands out the address of the member, which is valid because the record
        // outlives the whole operation.
        objectField(out, i, ctx, "Library", true, [&](const FieldContext&) { return &v.name; }, writeText);
      } else if (f.name == "shelves") {
        objectField(out, i, ctx, "Library", true, [&](const FieldContext&) { return &v.shelves; },
                    [&](const FieldContext& fc, const std::vector<const Shelf*>* shelves, JsonWriter& o) {
                      // With a pool, elements may be written by several threads at once. Each call
                      // therefore uses only its own context and writer, and the shared list is
                      // just read.
                      return writeList(fc, o, shelves->size(), [&](FieldContext& element, std::size_t k, JsonWriter& eo) {
                        // The record is set on the element's context before its fields run below
                        // it. Shelf pointers are dereferenced without a test, so unlike books they
                        // must not be null.
                        element.result = ResultRef::of(*(*shelves)[k]);
                        return shelf(element, f.selections, *(*shelves)[k], eo);
                      });
                    });
      } else {
        unknownField(f);
      }
    }
    // No field is delayed in this object, since objectField has already written each slot. The
    // call keeps the same order as in query(): fill, dispatch, finish.
    out.dispatch(ctx.operation().pool);
    return out.finish();
  }

  Written shelf(const FieldContext& ctx, const Selections& sel, const Shelf& v, JsonWriter& w) const {
    const CollectedFields& fields = collectFields(ctx.operation(), sel, kShelfImplementors);
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      if (f.name == "__typename") {
        marshalString(out.at(i), "Shelf");
      } else if (f.name == "label") {
        objectField(out, i, ctx, "Shelf", true, [&](const FieldContext&) { return &v.label; }, writeText);
      } else if (f.name == "books") {
        objectField(out, i, ctx, "Shelf", true, [&](const FieldContext&) { return &v.books; },
                    [&](const FieldContext& fc, const std::vector<const Book*>* books, JsonWriter& o) {
                      return writeList(fc, o, books->size(), [&](FieldContext& element, std::size_t k, JsonWriter& eo) {
                        const Book* b = (*books)[k];
                        // The element type is Book!, so a null is reported at the element's index,
                        // for example books, 2, and the null then spreads to the list and what
                        // holds it.
                        if (b == nullptr) return nullInNonNull(element, eo, kNullNotAllowed);
                        element.result = ResultRef::of(*b);
                        return book(element, f.selections, *b, eo);
                      });
                    });
      } else {
        unknownField(f);
      }
    }
    out.dispatch(ctx.operation().pool);
    return out.finish();
  }

  Written book(const FieldContext& ctx, const Selections& sel, const Book& v, JsonWriter& w) const {
    const CollectedFields& fields = collectFields(ctx.operation(), sel, kBookImplementors);
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      if (f.name == "__typename") {
        marshalString(out.at(i), "Book");
      } else if (f.name == "name") {
        objectField(out, i, ctx, "Book", true, [&](const FieldContext&) { return &v.name; }, writeText);
      } else if (f.name == "isbn") {
        // The schema requires isbn but the record may lack it. The writer then records "must not
        // be null" and returns null, and the true flag makes objectField discard the whole book.
        objectField(out, i, ctx, "Book", true, [&](const FieldContext&) { return &v.isbn; },
                    [](const FieldContext& fc, const std::optional<std::string>* isbn, JsonWriter& o) {
                      return *isbn ? marshalID(o, **isbn) : nullInNonNull(fc, o);
                    });
      } else if (f.name == "pages") {
        // The optional is passed by value here, because it is small and an empty one is a proper
        // result that is written as null.
        objectField(out, i, ctx, "Book", false, [&](const FieldContext&) { return v.pages; },
                    [](const FieldContext&, std::optional<std::int64_t> pages, JsonWriter& o) {
                      return pages ? marshalInt(o, *pages) : writeNull(o);
                    });
      } else if (f.name == "author") {
        // A null author is written without an error. The same field also stops a null from below:
        // when the author's name is missing, the author object becomes null and the book stays.
        objectField(out, i, ctx, "Book", false, [&](const FieldContext&) { return v.author; },
                    [&](const FieldContext& fc, const Author* a, JsonWriter& o) {
                      return a != nullptr ? author(fc, f.selections, *a, o) : writeNull(o);
                    });
      } else {
        unknownField(f);
      }
    }
    out.dispatch(ctx.operation().pool);
    return out.finish();
  }

  Written author(const FieldContext& ctx, const Selections& sel, const Author& v, JsonWriter& w) const {
    const CollectedFields& fields = collectFields(ctx.operation(), sel, kAuthorImplementors);
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      if (f.name == "__typename") {
        marshalString(out.at(i), "Author");
      } else if (f.name == "name") {
        // name is String! in the schema and optional in the record, so a missing one makes the
        // whole author null.
        objectField(out, i, ctx, "Author", true, [&](const FieldContext&) { return &v.name; },
                    [](const FieldContext& fc, const std::optional<std::string>* name, JsonWriter& o) {
                      return *name ? marshalString(o, **name) : nullInNonNull(fc, o);
                    });
      } else {
        unknownField(f);
      }
    }
    out.dispatch(ctx.operation().pool);
    return out.finish();
  }

  // Shared ownership keeps the schema alive for the field definitions that parseArguments reads
  // from it.
  std::shared_ptr<const Schema> schema_;
  Resolvers& resolvers_;
};

// ---- Running an operation -------------------------------------------------------------------

struct RunOptions {
  std::string_view variables = {};  // JSON text; empty for none
  // Not owned. Null means that everything runs in the calling task, in order.
  concurrency::WorkerPool* pool = nullptr;
  FieldMiddleware fieldMiddleware = {};
  RootFieldMiddleware rootFieldMiddleware = {};
};

// The response to `query` as the endpoint would write it.
std::string execute(const Catalogue& layer, std::string_view query, RunOptions options = {}) {
  OperationContext op = operationFor(query);
  // Variables are coerced against the declarations in the operation, as JSON numbers and strings
  // alone do not say which type is wanted. Bad JSON or a bad value throws, so a mistake in a test
  // does not look like an error response.
  if (!options.variables.empty()) {
    errors::Result<JsonValue> json = parseJson(options.variables);
    if (json.err) throw std::runtime_error(json.err.message());
    VariableCoercion vars = coerceVariableValues(layer.schema(), op.operation(), json.value);
    if (!vars.ok()) throw std::runtime_error(vars.errors.front().message);
    op.variables = std::move(vars.values);
  }
  // Pool and middleware are set before the contexts are made and stay unchanged while fields run,
  // so threads can read them without a lock.
  op.pool = options.pool;
  op.fieldMiddleware = std::move(options.fieldMiddleware);
  op.rootFieldMiddleware = std::move(options.rootFieldMiddleware);

  // The response takes the presenter and the recover function from the operation. Both objects
  // stay in scope until the answer is built, because the contexts made from them are in use
  // throughout the run.
  ResponseContext response(op.errorPresenter, op.recover);
  context::Context withOp = withOperationContext(context::background(), op);
  context::Context ctx = withResponseContext(withOp, response);
  FieldContext root = FieldContext::forRequest(ctx);
  JsonWriter w;
  // The result can be ignored: when the root object is discarded, the writer already holds null.
  layer.query(root, w);
  Response r;
  r.data = w.take();
  // Errors are read only after the query has returned, when no field can add another.
  r.errors = response.errors();
  return responseJson(r);
}

// Captures the log while alive.
class LogCapture {
 public:
  LogCapture() {
    // The writer refers to this object, so the capture must stay in place until the destructor has
    // put the previous writer back. Pool threads may log too, hence the lock.
    previous_ = logging::setWriter([this](std::string_view entry) {
      std::lock_guard lock(mu_);
      text_ += entry;
    });
  }
  // Captures that overlap have to end in reverse order, or an older writer would be put back too
  // early.
  ~LogCapture() { logging::setWriter(previous_); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  logging::Writer previous_;
  std::mutex mu_;
  std::string text_;
};

// A catalogue: two shelves, the first with two books.
class ExecutionExample : public ::testing::Test {
 protected:
  ExecutionExample() {
    herbert.name = "Herbert";
    dune = {"Dune", "1", 412, &herbert};
    emma = {"Emma", "2", std::nullopt, nullptr};
    // This book is known by isbn "3" but stands on no shelf, so the tests that list all shelves do
    // not meet its missing isbn unless they add it.
    nameless = {"Nameless", std::nullopt, 10, nullptr};
    fiction = {"Fiction", {&dune, &emma}};
    // An empty list must come out as [] and not as null.
    empty = {"Empty", {}};
    // The records hold pointers to other members, so a test can change one in place and the city
    // shows the change. Copying the fixture would leave pointers into the original.
    city = {"City", {&fiction, &empty}};
    resolvers.library = &city;
    resolvers.books = {{"1", &dune}, {"2", &emma}, {"3", &nameless}};
  }

  Author herbert;
  Book dune, emma, nameless;
  Shelf fiction, empty;
  Library city;
  Resolvers resolvers;
  // Declared last because it binds to the resolvers, which have to exist first and be destroyed
  // later.
  Catalogue layer{resolvers};
};

TEST_F(ExecutionExample, TypenameAlone) {
  EXPECT_EQ(execute(layer, "{ __typename }"), R"({"data":{"__typename":"Query"}})");
}

TEST_F(ExecutionExample, NestedObjectsAndLists) {
  EXPECT_EQ(execute(layer, "{ library { name shelves { label books { name isbn pages author { name } } } } }"),
            R"({"data":{"library":{"name":"City","shelves":[)"
            R"({"label":"Fiction","books":[{"name":"Dune","isbn":"1","pages":412,"author":{"name":"Herbert"}},)"
            R"({"name":"Emma","isbn":"2","pages":null,"author":null}]},)"
            R"({"label":"Empty","books":[]}]}}})");
}

TEST_F(ExecutionExample, ListsRunOnThePoolGiveTheSameText) {
  concurrency::WorkerPool pool(4);
  const std::string query = "{ library { shelves { label books { name __typename } } } }";
  // The two runs are compared with each other, so the order of the elements must not depend on
  // which thread finished first.
  EXPECT_EQ(execute(layer, query, {.pool = &pool}), execute(layer, query));
}

TEST_F(ExecutionExample, NullInNullableObjectDiscardsOnlyThatObject) {
  // Dune is the only book with an author. The null name makes that author null, and since the
  // field is nullable, the book, its list and Emma stay untouched.
  herbert.name.reset();
  EXPECT_EQ(execute(layer, "{ library { shelves { books { name author { name } } } } }"),
            R"({"errors":[{"message":"must not be null","path":["library","shelves",0,"books",0,"author","name"]}],)"
            R"("data":{"library":{"shelves":[{"books":[{"name":"Dune","author":null},{"name":"Emma","author":null}]},)"
            R"({"books":[]}]}}})");
}

TEST_F(ExecutionExample, NullInNonNullChainMakesDataNull) {
  // The book lands at index 2 of the first shelf. Each level from isbn up to library is non-null,
  // so the null climbs step by step until data itself is null, and only one error is recorded.
  fiction.books.push_back(&nameless);
  EXPECT_EQ(execute(layer, "{ __typename library { name shelves { books { isbn } } } }"),
            R"({"errors":[{"message":"must not be null","path":["library","shelves",0,"books",2,"isbn"]}],)"
            R"("data":null})");
}

TEST_F(ExecutionExample, NullListElementIsReportedAtItsIndex) {
  // No field of the element is ever run, so the path ends at the index 2 and not at name.
  fiction.books.push_back(nullptr);
  EXPECT_EQ(execute(layer, "{ library { shelves { books { name } } } }"),
            R"({"errors":[{"message":"the requested element is null which the schema does not allow",)"
            R"("path":["library","shelves",0,"books",2]}],"data":null})");
}

TEST_F(ExecutionExample, NullableRootFieldStopsThePropagation) {
  // Isbn "3" finds a book that lacks its required isbn, so that book becomes null with an error.
  // Isbn "9" finds nothing and is null without one. Both nulls stop at the nullable root field.
  EXPECT_EQ(execute(layer, R"({ book(isbn: "3") { name isbn } __typename missing: book(isbn: "9") { name } })"),
            R"({"errors":[{"message":"must not be null","path":["book","isbn"]}],)"
            R"("data":{"book":null,"__typename":"Query","missing":null}})");
}

TEST_F(ExecutionExample, FaultInResolverIsAnInternalErrorAtTheField) {
  LogCapture log;
  // failing is non-null, so the values of __typename and echo are thrown away with it. The
  // response shows only the general message.
  EXPECT_EQ(execute(layer, R"({ __typename failing { name } e: echo(tag: "x") })"),
            R"({"errors":[{"message":"internal system error","path":["failing"]}],"data":null})");
  // The resolver's own text is in the log, followed by an empty line before the trace.
  EXPECT_NE(log.text().find("failing resolver gave up\n\n"), std::string::npos) << log.text();
}

TEST_F(ExecutionExample, ArgumentsFromLiteralsAndVariables) {
  // A JSON number given for a String variable arrives as its literal text.
  EXPECT_EQ(execute(layer, R"(query($t: String!, $n: Int) { a: echo(tag: $t, times: $n) b: echo(tag: "x") c: book(isbn: 2) { name } })",
                    {.variables = R"({"t": 1.50, "n": 2})"}),
            R"({"data":{"a":"1.501.50","b":"x","c":{"name":"Emma"}}})");
}

TEST_F(ExecutionExample, ResolverErrorIsRecordedAtTheAlias) {
  FieldMiddleware failing = [](const FieldContext& ctx, ResolverFn next) -> Resolved {
    // The middleware answers without calling next, so the resolver never runs for this alias. The
    // path in the error uses the alias, not the field name.
    if (ctx.field->alias == "bad") return Resolved(ResultRef(), errors::Error("echo refused"));
    return next(ctx);
  };
  EXPECT_EQ(execute(layer, R"({ good: echo(tag: "g") bad: echo(tag: "b") })", {.fieldMiddleware = failing}),
            R"({"errors":[{"message":"echo refused","path":["bad"]}],"data":null})");
}

TEST_F(ExecutionExample, FieldMiddlewareSeesEveryResolverCallUnderItsContext) {
  std::mutex mu;
  std::vector<std::string> seen;
  FieldMiddleware recording = [&](const FieldContext& ctx, ResolverFn next) {
    {
      // The lock is released before next() is called, so no resolver runs while it is held.
      std::lock_guard lock(mu);
      seen.push_back(std::string(ctx.object) + "." + std::string(ctx.field->name) + (ctx.isResolver ? " resolver" : "") +
                     " at " + (ctx.path().empty() ? "" : ctx.path().back().name()));
    }
    return next(ctx);
  };
  EXPECT_EQ(execute(layer, R"({ x: echo(tag: "1") library { name } })", {.fieldMiddleware = recording}),
            R"({"data":{"x":"1","library":{"name":"City"}}})");
  // Sorting makes the comparison independent of the order in which fields are run.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Library.name at name", "Query.echo resolver at x",
                                            "Query.library resolver at library"}))
      << "object fields read from records pass the middleware as well";
}

TEST_F(ExecutionExample, MiddlewareThatSwallowsTheValueGivesMustNotBeNull) {
  // An empty result has neither value nor error. For the non-null library it must still produce an
  // error, or data would be null without a reason.
  FieldMiddleware swallowing = [](const FieldContext&, ResolverFn) { return Resolved(); };
  EXPECT_EQ(execute(layer, "{ library { name } }", {.fieldMiddleware = swallowing}),
            R"({"errors":[{"message":"must not be null","path":["library"]}],"data":null})");
}

TEST_F(ExecutionExample, MiddlewareHandingBackAnotherTypeIsAFault) {
  LogCapture log;
  // Static, because the result only refers to the value and is read after the middleware has
  // returned.
  static const int kWrong = 0;
  FieldMiddleware substituting = [](const FieldContext& ctx, ResolverFn next) {
    Resolved r = next(ctx);
    // Only fields of Library are changed, so the fault shows up at library, name and not at the
    // root field.
    if (ctx.object == "Library") r.value = ResultRef::of(kWrong);
    return r;
  };
  EXPECT_EQ(execute(layer, "{ library { name } }", {.fieldMiddleware = substituting}),
            R"({"errors":[{"message":"internal system error","path":["library","name"]}],"data":null})");
  EXPECT_NE(log.text().find("field middleware returned a result of another type"), std::string::npos);
}

TEST_F(ExecutionExample, RootFieldMiddlewareThatSkipsTheFieldLeavesNull) {
  RootFieldMiddleware skipping = [](const FieldContext& ctx, RootFieldFn next) -> Written {
    // The slot was never written, so the object is completed with null there. book is nullable, so
    // no error is needed.
    if (ctx.field->alias == "skipped") return Written::Value;  // claims a value, writes nothing
    return next(ctx);
  };
  EXPECT_EQ(execute(layer, R"({ kept: book(isbn: "1") { name } skipped: book(isbn: "2") { name } })",
                    {.rootFieldMiddleware = skipping}),
            R"({"data":{"kept":{"name":"Dune"},"skipped":null}})");
}

TEST_F(ExecutionExample, DelayedRootFieldsRunConcurrently) {
  concurrency::WorkerPool pool(4);
  Latch allThree(3);  // each echo returns only once all three are running at the same time
  // The latch makes the test strict: if the echoes ran one after another, the first would give up
  // waiting and return an error in place of its tag.
  resolvers.echoLatch = &allThree;
  EXPECT_EQ(execute(layer, R"({ a: echo(tag: "a") __typename b: echo(tag: "b") c: echo(tag: "c") })", {.pool = &pool}),
            R"({"data":{"a":"a","__typename":"Query","b":"b","c":"c"}})");
  std::set<std::thread::id> distinct(resolvers.echoThreads.begin(), resolvers.echoThreads.end());
  // Which three threads is up to the pool: the calling task runs whichever fields no pool
  // thread has taken by the time it waits, and that may be none.
  EXPECT_EQ(distinct.size(), 3u);
}

TEST_F(ExecutionExample, SingleDelayedRootFieldRunsInTheCallingTask) {
  // Two pool threads are free, yet with only one delayed field there is nothing to gain from
  // handing it over. __typename does not count, as it is not delayed.
  concurrency::WorkerPool pool(2);
  EXPECT_EQ(execute(layer, R"({ __typename only: echo(tag: "o") })", {.pool = &pool}),
            R"({"data":{"__typename":"Query","only":"o"}})");
  ASSERT_EQ(resolvers.echoThreads.size(), 1u);
  EXPECT_EQ(*resolvers.echoThreads.begin(), std::this_thread::get_id());
}

TEST_F(ExecutionExample, PoolOfOneThreadDoesNotDeadlock) {
  // The whole operation runs on the pool's only thread, which then waits for root fields
  // and list elements that no other pool thread can take: the waiter runs them itself.
  auto* pool = new concurrency::WorkerPool(1);
  const std::string query =
      R"({ a: echo(tag: "a") b: echo(tag: "b") library { shelves { books { name } } } c: echo(tag: "c") })";
  std::promise<std::string> done;
  std::future<std::string> result = done.get_future();
  // The operation starts on the pool thread, and the test thread only waits for the promise.
  // Running it from the test thread would leave a second thread to help out and hide a deadlock.
  boost::asio::post(pool->executor(), [&] {
    try {
      done.set_value(execute(layer, query, {.pool = pool}));
    } catch (...) {
      // An exception is carried over to the test thread, where get() throws it again.
      done.set_exception(std::current_exception());
    }
  });
  // The wait has a limit, so a deadlock is reported as a failure and does not hang the test run.
  if (result.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not finish: deadlock";
    return;  // the pool is left behind on purpose: its thread is stuck
  }
  EXPECT_EQ(result.get(),
            R"({"data":{"a":"a","b":"b","library":{"shelves":[{"books":[{"name":"Dune"},{"name":"Emma"}]},)"
            R"({"books":[]}]},"c":"c"}})");
  // The set is read without the lock, which is fine because get() has returned and no echo is
  // running any more.
  std::set<std::thread::id> distinct(resolvers.echoThreads.begin(), resolvers.echoThreads.end());
  EXPECT_EQ(distinct.size(), 1u);
  // The pool is deleted only on this way out, where its work is known to be finished.
  delete pool;
}

TEST_F(ExecutionExample, SkipIncludeFragmentsAndMerging) {
  // The fragment puts first and name ahead of shelves, and the later name merges into its place.
  // On a book, "on Named" applies and "on Author" does not. The two author selections merge into
  // name and __typename. A field dropped by skip or include, such as gone, leaves no key at all,
  // not a null.
  const std::string query = R"(
    query($no: Boolean!, $yes: Boolean!) {
      library {
        ...LibraryName
        shelves @include(if: $yes) {
          label @skip(if: $no)
          books {
            ... on Named { name }
            ... on Author { authorOnly: name }
            isbn @include(if: $no)
            pages @include(if: $yes)
            name
            ... @skip(if: $yes) { skipped: name }
            author { ... on Author { name } }
            author { __typename }
          }
        }
        hidden: name @skip(if: true)
        name
      }
      gone: library @include(if: false) { name }
    }
    fragment LibraryName on Library { first: name name }
  )";
  EXPECT_EQ(execute(layer, query, {.variables = R"({"no": false, "yes": true})"}),
            R"({"data":{"library":{"first":"City","name":"City","shelves":[)"
            R"({"label":"Fiction","books":[{"name":"Dune","pages":412,"author":{"name":"Herbert","__typename":"Author"}},)"
            R"({"name":"Emma","pages":null,"author":null}]},{"label":"Empty","books":[]}]}}})");
}

}  // namespace
