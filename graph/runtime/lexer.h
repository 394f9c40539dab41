// The lexer: turns GraphQL source text into tokens, one at a time.
//
// Tokens follow the lexical grammar of GraphQL (October 2021 edition) with the additions
// the reference implementation makes to string escapes: variable-width "\u{...}" escapes
// and surrogate pairs written as two "\uXXXX" escapes. The text is UTF-8; a source
// character is any Unicode scalar value except the control characters U+0000..U+001F
// other than tab, line feed and carriage return. A byte order mark (U+FEFF) is ignored
// wherever it appears, like white space and commas.
//
// Errors stop the lexer. Their messages use the reference implementation's wording,
// e.g. "Syntax Error: Unexpected character: \"?\"." or
// "Syntax Error: Invalid number, unexpected digit after 0: \"0\"."; text that is not
// valid UTF-8 gives "Syntax Error: Invalid UTF-8 byte: 0xFF." at the first bad byte.
//
// No token allocates: names, numbers and strings without escapes are views into the
// source text, and decoded strings are written into the arena given to the lexer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/arena.h"
#include "graph/runtime/source.h"

namespace graph::runtime {

enum class TokenKind : uint8_t {
  StartOfFile,  // before the first token
  EndOfFile,
  Bang,         // !
  Dollar,       // $
  Amp,          // &
  ParenL,       // (
  ParenR,       // )
  Spread,       // ...
  Colon,        // :
  Equals,       // =
  At,           // @
  BracketL,     // [
  BracketR,     // ]
  BraceL,       // {
  Pipe,         // |
  BraceR,       // }
  Name,
  Int,
  Float,
  String,
  BlockString,
  Comment,
};

// How error messages name a kind: "<EOF>", "\"!\"", "Name", "Int", "BlockString", ...
std::string_view tokenKindDescription(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::StartOfFile;
  uint32_t start = 0;   // byte offset of the first character
  uint32_t end = 0;     // byte offset just past the last character
  uint32_t line = 1;    // line and column of `start`
  uint32_t column = 1;
  // Name: the name. Int and Float: the literal text. String and BlockString: the string's
  // value (escapes decoded; block strings with their indentation removed). Comment: the
  // text after "#". Punctuators and end of file: empty.
  std::string_view value;
};

// How error messages name a token: its kind, followed by its value in double quotes for
// names, numbers, strings and comments: `Name "foo"`, `Int "1"`, `"}"`, `<EOF>`.
std::string tokenDescription(const Token& token);

// A syntax error: the message (with its "Syntax Error: " prefix) and where it arose.
struct SyntaxError {
  std::string message;
  uint32_t offset = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};

class Lexer {
 public:
  // `source` and `arena` must outlive the lexer and the tokens it returns. Texts longer
  // than 4 GiB are not supported (the parser refuses them before lexing).
  Lexer(std::string_view source, Arena& arena);

  // Reads the token after the previous one, comments included. Returns false on a
  // syntax error (see error()); after an error or the end of file it keeps failing or
  // returning the end of file, respectively.
  bool next(Token& token);

  // Like next(), but skips comments.
  bool nextSignificant(Token& token) {
    while (next(token)) {
      if (token.kind != TokenKind::Comment) return true;
    }
    return false;
  }

  const std::optional<SyntaxError>& error() const { return error_; }

  // Records an error with `description` after the "Syntax Error: " prefix, at byte
  // `offset` or at the start of `token`. Only the first error is kept: the parser reports
  // its own errors through these, so that an error of the lexer is never overwritten.
  void fail(uint32_t offset, std::string_view description);
  void failAtToken(const Token& token, std::string_view description);

 private:
  uint32_t offsetOf(const char* p) const { return static_cast<uint32_t>(p - begin_); }
  uint32_t columnOf(const char* p);
  bool makeToken(Token& token, TokenKind kind, const char* start, const char* end,
                 std::string_view value = {});
  bool failAt(const char* p, std::string_view description) {
    fail(offsetOf(p), description);
    return false;
  }
  std::string describeCodePointAt(const char* p) const;

  bool readComment(Token& token, const char* start);
  bool readNumber(Token& token, const char* start);
  bool readDigits(const char*& p);
  bool readName(Token& token, const char* start);
  bool readString(Token& token, const char* start);
  bool readBlockString(Token& token, const char* start);
  bool readEscape(const char*& p, char*& out);
  bool failInvalidCharacter(const char* p);

  const char* begin_;
  const char* end_;
  const char* pos_;
  Arena& arena_;
  uint32_t line_ = 1;
  const char* lineStart_;
  // Columns are counted incrementally from the last position asked for on the current line.
  const char* columnCursor_;
  uint32_t cursorColumn_ = 1;
  std::optional<SyntaxError> error_;
};

// Decodes one UTF-8 sequence at p (p < end). Returns its length in bytes and sets
// `codePoint`, or returns 0 when the bytes there are not valid UTF-8. Encoded surrogates
// (U+D800..U+DFFF) are decoded as such, with their length; callers reject them.
int decodeUtf8(const char* p, const char* end, uint32_t& codePoint);

// The value of a block string from its raw text between the triple quotes (with the
// escape \""" still in it): common indentation removed, blank leading and trailing lines
// dropped, lines joined with "\n". The result is a view of `raw` when that is possible,
// otherwise it is written into `arena`.
std::string_view blockStringValue(std::string_view raw, Arena& arena);

}  // namespace graph::runtime
