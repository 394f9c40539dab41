// The parser: GraphQL source text to a Document.
//
// parse() accepts every definition of the grammar in one document, executable ones
// (operations, fragments) and those of the schema language (schema, type and directive
// definitions, and their extensions, also of types not defined anywhere yet): which of
// them a use allows is decided later, by validation or by the schema loader.
//
// Errors have the wording of the GraphQL reference implementation and the position of
// the token where they arose, e.g. "Syntax Error: Expected Name, found <EOF>." at 1:4.
// Parsing stops at the first error.
//
// Nesting is limited: selection sets, list and object values and list types nested more
// than `ParseOptions::maxDepth` (default 512) levels deep give the error
// "Syntax Error: Document nesting exceeds the maximum depth of 512." at the token that
// opens the level too many, so that no input can exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/ast.h"
#include "graph/runtime/lexer.h"
#include "graph/runtime/source.h"

namespace graph::runtime {

inline constexpr uint32_t kDefaultMaxDepth = 512;

struct ParseOptions {
  // The deepest nesting of selection sets, list values, object values and list types.
  uint32_t maxDepth = kDefaultMaxDepth;
  // When not 0, a document of more tokens than this is refused with
  // "Syntax Error: Document contains more that N tokens. Parsing aborted." (sic, the
  // reference implementation's wording).
  uint32_t maxTokens = 0;
  // Accept a document without definitions (only white space and comments), giving a
  // Document with none: an empty source of schema language is an empty schema. By
  // default an empty document is the error "Syntax Error: Unexpected <EOF>.".
  bool allowEmpty = false;
};

// A document, or the error that prevented it.
struct ParseResult {
  std::shared_ptr<const ast::Document> document;  // null on error
  std::optional<SyntaxError> error;
  bool ok() const { return document != nullptr; }
};

// Parses a whole document.
ParseResult parse(Source source, const ParseOptions& options = {});
inline ParseResult parse(std::string_view text, const ParseOptions& options = {}) {
  return parse(Source(std::string(text)), options);
}

// A single node parsed on its own (the whole text must be that node), kept alive by the
// Document that owns its text and arena (the document has no definitions).
template <class Node>
struct ParsedNode {
  std::shared_ptr<const ast::Document> document;  // null on error
  const Node* node = nullptr;
  std::optional<SyntaxError> error;
  bool ok() const { return node != nullptr; }
};

// A value literal such as `{a: [1, 2]}`. With `isConst` variables are refused with
// "Syntax Error: Unexpected variable \"$x\" in constant value.".
ParsedNode<ast::Value> parseValue(std::string_view text, bool isConst = false, const ParseOptions& options = {});
// A type reference such as `[String!]!`.
ParsedNode<ast::Type> parseType(std::string_view text, const ParseOptions& options = {});

}  // namespace graph::runtime
