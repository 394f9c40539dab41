// Types and the relations between them; wrapper types inside and outside a schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema.h"
#include "library_schema.h"
#include "schema_test_util.h"

namespace graph::runtime {
namespace {

// Checks how GraphQL types are classified, compared and wrapped, using types written as text. A
// reference is parsed and handed to a TypePool, which reuses the schema's own wrapper types and
// makes the ones it lacks. The tests compare addresses where a type must be the same object, and
// structure where separate pools are involved. The library schema is loaded on first use and kept
// until the program ends, so types taken from it stay valid throughout.
const Schema& library() {
  static const std::shared_ptr<const Schema> schema = testing::loadOk(testing::kLibrarySchema);
  return *schema;
}

// The type of a reference written as text, made in `pool`.
const Type& typeOf(TypePool& pool, std::string_view text) {
  ParsedNode<ast::Type> parsed = parseType(text);
  if (!parsed.ok()) throw std::runtime_error("bad type " + std::string(text));
  // The pool gives null for a name the schema does not know; a syntax error has already been
  // caught above. The reference returned from here is usable only while the pool and its schema
  // live.
  const Type* type = pool.fromAst(*parsed.node);
  if (type == nullptr) throw std::runtime_error("unknown type " + std::string(text));
  return *type;
}

TEST(Types, KindsNamesAndWrappers) {
  TypePool pool(library());
  // Four layers from the outside in: non-null, list, non-null, Book. One ofType() step removes one
  // layer, so three steps reach Book, while namedType() goes there directly.
  const Type& t = typeOf(pool, "[Book!]!");
  EXPECT_EQ(t.kind(), TypeKind::NonNull);
  EXPECT_FALSE(t.isNamed());
  // A wrapper has no name of its own: name() is empty, and toString() is what prints the full
  // notation.
  EXPECT_EQ(t.name(), "");
  EXPECT_EQ(t.asNamed(), nullptr);
  EXPECT_EQ(t.toString(), "[Book!]!");
  EXPECT_EQ(&t.namedType(), library().type("Book"));
  EXPECT_EQ(t.nullableType().kind(), TypeKind::List);
  EXPECT_EQ(&t.nullableType(), t.ofType());
  EXPECT_EQ(t.ofType()->ofType()->ofType(), library().type("Book"));
  const NamedType& book = *library().type("Book");
  // A type that is already nullable is returned unchanged, so callers can use nullableType()
  // without checking the kind first.
  EXPECT_EQ(&book.nullableType(), &book);
  EXPECT_EQ(book.ofType(), nullptr);
  EXPECT_EQ(book.asNamed(), &book);
  EXPECT_EQ(book.toString(), "Book");

  std::vector<std::string> kinds;
  for (TypeKind kind : {TypeKind::Scalar, TypeKind::Object, TypeKind::Interface, TypeKind::Union, TypeKind::Enum,
                        TypeKind::InputObject, TypeKind::List, TypeKind::NonNull}) {
    kinds.emplace_back(typeKindName(kind));
  }
  // These are the spellings of GraphQL's introspection enum __TypeKind, so clients see them and
  // they must match exactly.
  EXPECT_EQ(kinds, (std::vector<std::string>{"SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST",
                                             "NON_NULL"}));
}

TEST(Types, InputAndOutputTypes) {
  TypePool pool(library());
  struct Case {
    std::string type;
    bool input;
    bool output;
  };
  // Scalars and enums work in both directions, input objects only as input, and objects,
  // interfaces and unions only as output. Wrappers take the answer of the type inside them.
  const std::vector<Case> cases = {
      {"Int", true, true},         {"[DateTime!]", true, true}, {"Language!", true, true},
      {"LoanRequest", true, false}, {"[LoanRequest]!", true, false}, {"Book", false, true},
      {"[Node!]", false, true},    {"SearchResult", false, true},
  };
  for (const Case& c : cases) {
    const Type& t = typeOf(pool, c.type);
    EXPECT_EQ(t.isInputType(), c.input) << c.type;
    EXPECT_EQ(t.isOutputType(), c.output) << c.type;
  }
  const NamedType& node = *library().type("Node");
  EXPECT_TRUE(node.isAbstract());
  EXPECT_TRUE(node.isComposite());
  EXPECT_FALSE(node.isLeaf());
  EXPECT_TRUE(library().type("Language")->isLeaf());
  EXPECT_FALSE(library().type("LoanRequest")->isComposite());
}

TEST(Types, SubTypesEqualityAndOverlap) {
  TypePool pool(library());
  struct Case {
    std::string sub;
    std::string super;
    bool isSubType;
  };
  // Non-null may stand in for nullable but not the reverse, and lists are compared item by item.
  // So [Book!]! fits [Node]: drop the outer non-null, then compare Book! with Node, which holds
  // because Book implements Node. SearchResult does not fit Node although each of its members
  // does, and Int is not widened to Float.
  const std::vector<Case> cases = {
      {"Book", "Book", true},
      {"Book!", "Book", true},
      {"Book", "Book!", false},
      {"Book", "Node", true},
      {"Book!", "Node", true},
      {"Book", "Work", true},
      {"Author", "Work", false},
      {"Work", "Node", true},  // an interface implementing another
      {"Node", "Work", false},
      {"Magazine", "SearchResult", true},
      {"Loan", "SearchResult", false},
      {"SearchResult", "Node", false},
      {"[Book!]!", "[Node]", true},
      {"[Book]", "[Book!]", false},
      {"[Book]", "Book", false},
      {"Book", "[Book]", false},
      {"[[Book!]]", "[[Node]]", true},
      {"Int", "Float", false},
      {"Int!", "Int", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTypeSubTypeOf(typeOf(pool, c.sub), typeOf(pool, c.super)), c.isSubType) << c.sub << " <: " << c.super;
  }
  EXPECT_TRUE(isEqualType(typeOf(pool, "[Int!]"), typeOf(pool, "[Int!]")));
  EXPECT_FALSE(isEqualType(typeOf(pool, "[Int!]"), typeOf(pool, "[Int]")));
  EXPECT_FALSE(isEqualType(typeOf(pool, "Int!"), typeOf(pool, "Int")));
  EXPECT_FALSE(isEqualType(typeOf(pool, "Int"), typeOf(pool, "Float")));

  const Schema& s = library();
  // Two types overlap when some object type could be both. Author and Work do not, since only Book
  // and Magazine implement Work.
  auto overlap = [&](std::string_view a, std::string_view b) { return doTypesOverlap(*s.type(a), *s.type(b)); };
  EXPECT_TRUE(overlap("Book", "Book"));
  EXPECT_TRUE(overlap("Work", "SearchResult"));  // Book, Magazine
  EXPECT_TRUE(overlap("Book", "Node"));
  EXPECT_TRUE(overlap("Node", "Author"));
  EXPECT_FALSE(overlap("Author", "Work"));
  EXPECT_FALSE(overlap("Book", "Author"));
  EXPECT_FALSE(overlap("Loan", "SearchResult"));
}

TEST(TypePool, GivesTheSchemasOwnWrappersAndMakesTheRestOnce) {
  const Schema& s = library();
  const Type& search = s.queryType()->field("search")->type();  // [SearchResult!]!
  ParsedNode<ast::Type> written = parseType("[SearchResult!]!");
  ASSERT_TRUE(written.ok());
  // findType() only looks up. The result must be the very wrapper that the search field uses, not
  // an equal one.
  EXPECT_EQ(s.findType(*written.node), &search);

  TypePool pool(s);
  EXPECT_EQ(pool.fromAst(*written.node), &search);
  // Reuse also holds when wrapping step by step: the list of Author! is the wrapper already stored
  // in the schema.
  EXPECT_EQ(&pool.listOf(*s.type("Author")->nonNullWrapper()), s.type("Author")->nonNullWrapper()->listWrapper());

  // [[Int!]]! is nowhere in the schema: the pool makes it, once.
  ParsedNode<ast::Type> nested = parseType("[[Int!]]!");
  ASSERT_TRUE(nested.ok());
  // One missing layer is enough for null, even though the inner Int! exists in the schema.
  EXPECT_EQ(s.findType(*nested.node), nullptr);
  const Type* first = pool.fromAst(*nested.node);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.fromAst(*nested.node), first);
  EXPECT_EQ(first->toString(), "[[Int!]]!");
  EXPECT_EQ(&first->namedType(), s.type("Int"));
  // Wrapping a non-null type again returns it unchanged, so a double non-null cannot arise.
  // Wrapping the list inside it finds the wrapper made before.
  EXPECT_EQ(&pool.nonNullOf(*first), first);
  EXPECT_EQ(&pool.nonNullOf(*first->ofType()), first);
  // The inner Int! is the schema's own.
  EXPECT_EQ(first->ofType()->ofType()->ofType(), s.type("Int")->nonNullWrapper());

  ParsedNode<ast::Type> unknown = parseType("[Nope]");
  // Parsing checks syntax only, so an unknown name passes here and shows up as null from the two
  // lookups below.
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(pool.fromAst(*unknown.node), nullptr);
  EXPECT_EQ(s.findType(*unknown.node), nullptr);

  // Another pool makes its own wrappers, equal in structure.
  TypePool other(s);
  const Type* second = other.fromAst(*nested.node);
  EXPECT_NE(second, first);
  // Pointer equality holds only within one pool or for the schema's own wrappers; types from
  // different pools have to be compared with isEqualType().
  EXPECT_TRUE(isEqualType(*first, *second));
}

}  // namespace
}  // namespace graph::runtime
