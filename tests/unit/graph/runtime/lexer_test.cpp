/*
 * Pins the lexer's tokens, positions and error messages for GraphQL source text. Most tests pass a
 * string through lexAll, which drives a Lexer over an Arena until end of file or the first error,
 * and then compare the collected tokens or the error. Lines and columns count from 1, with columns
 * in code points, while start, end and offset are byte positions from 0. Token values may be views
 * of the source, so both text and arena have to outlive the tokens. The dedenting, token
 * description and UTF-8 decoding functions are also called directly.
 */
#include "graph/runtime/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace graph::runtime {
namespace {

// The outcome of one run. After an error, the tokens that came before it are still here, so a test
// may look at both.
struct Lexed {
  std::vector<Token> tokens;  // up to, not including, the end of file
  std::optional<SyntaxError> error;
};

// Runs the lexer to its end. With comments set it calls next, which reports comments as tokens;
// otherwise nextSignificant, which skips them. The caller owns the arena and the text because the
// returned tokens can point into them.
Lexed lexAll(std::string_view text, Arena& arena, bool comments = false) {
  Lexer lexer(text, arena);
  Lexed out;
  Token t;
  while (comments ? lexer.next(t) : lexer.nextSignificant(t)) {
    // End of file is a successful token, not a false return, so this is the exit for valid input
    // and leaves the error unset.
    if (t.kind == TokenKind::EndOfFile) return out;
    out.tokens.push_back(t);
    if (out.tokens.size() > 10000) ADD_FAILURE() << "lexer does not end";
  }
  // Reached when the lexer returned false, which is how it signals an error.
  out.error = lexer.error();
  return out;
}

// The single token of `text`, which must lex without error.
Token lexOne(std::string_view text, Arena& arena) {
  Lexed lexed = lexAll(text, arena);
  // The streamed message is evaluated only if the expectation fails, that is, when there is an
  // error to read.
  EXPECT_FALSE(lexed.error) << text << ": " << lexed.error->message;
  EXPECT_EQ(lexed.tokens.size(), 1u) << text;
  // The expectations above do not stop the function, so an empty result must not be indexed; a
  // default token lets the caller's own checks fail instead.
  return lexed.tokens.empty() ? Token{} : lexed.tokens[0];
}

// Input that must fail, with the full message and the position expected in the error. The text is
// a std::string because some cases contain a NUL byte, which a plain C string would end at.
struct ErrorCase {
  std::string text;
  std::string message;
  uint32_t line;
  uint32_t column;
};

void expectLexError(const ErrorCase& c) {
  Arena arena;
  Lexed lexed = lexAll(c.text, arena);
  // A failed assertion returns from this helper only, so the error is not read below when absent,
  // and the caller's loop still goes on to its next case.
  ASSERT_TRUE(lexed.error) << "no error for: " << c.text;
  EXPECT_EQ(lexed.error->message, c.message) << c.text;
  EXPECT_EQ(lexed.error->line, c.line) << c.text;
  EXPECT_EQ(lexed.error->column, c.column) << c.text;
}

TEST(GraphRuntimeLexer, PunctuatorsWithPositions) {
  Arena arena;
  Lexed lexed = lexAll("! $ & ( ) ... : = @ [ ] { | }", arena);
  ASSERT_FALSE(lexed.error);
  const TokenKind kinds[] = {TokenKind::Bang,     TokenKind::Dollar,   TokenKind::Amp,    TokenKind::ParenL,
                             TokenKind::ParenR,   TokenKind::Spread,   TokenKind::Colon,  TokenKind::Equals,
                             TokenKind::At,       TokenKind::BracketL, TokenKind::BracketR, TokenKind::BraceL,
                             TokenKind::Pipe,     TokenKind::BraceR};
  // The spread takes columns 11 to 13 and the space 14, so the colon is at 15; the other
  // punctuators are one character wide and lie two columns apart.
  const uint32_t columns[] = {1, 3, 5, 7, 9, 11, 15, 17, 19, 21, 23, 25, 27, 29};
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(lexed.tokens.size(), std::size(kinds));
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(lexed.tokens[i].kind, kinds[i]) << i;
    EXPECT_EQ(lexed.tokens[i].column, columns[i]) << i;
    // Byte offset and column differ by exactly one here because the text is ASCII and on a single
    // line.
    EXPECT_EQ(lexed.tokens[i].start, columns[i] - 1) << i;
    EXPECT_TRUE(lexed.tokens[i].value.empty());
  }
  EXPECT_EQ(lexed.tokens[5].end - lexed.tokens[5].start, 3u);  // "..."
}

TEST(GraphRuntimeLexer, IgnoredTokensAndLines) {
  struct Case {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // of the names a, b, c, ...
  };
  const Case cases[] = {
      {"a b\tc", {{1, 1}, {1, 3}, {1, 5}}},
      {"a,b,,c", {{1, 1}, {1, 3}, {1, 6}}},
      {"a\nb\r\nc\rd", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"\r\n\r\n  a", {{3, 3}}},
      {"\n\r  a", {{3, 3}}},
      {"\xEF\xBB\xBF a", {{1, 3}}},          // the byte order mark is one column
      {"a\xEF\xBB\xBF" "b", {{1, 1}, {1, 3}}},  // and is ignored anywhere
      {"# comment\na # more\n  b", {{2, 1}, {3, 3}}},
      {"#\ra", {{2, 1}}},
  };
  for (const Case& c : cases) {
    Arena arena;
    Lexed lexed = lexAll(c.text, arena);
    ASSERT_FALSE(lexed.error) << c.text;
    ASSERT_EQ(lexed.tokens.size(), c.positions.size()) << c.text;
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_EQ(lexed.tokens[i].kind, TokenKind::Name) << c.text;
      // The names run in alphabetical order, so token i must be the letter i places after 'a'.
      EXPECT_EQ(lexed.tokens[i].value, std::string(1, char('a' + i))) << c.text;
      EXPECT_EQ(lexed.tokens[i].line, c.positions[i].first) << c.text << " token " << i;
      EXPECT_EQ(lexed.tokens[i].column, c.positions[i].second) << c.text << " token " << i;
    }
  }
}

TEST(GraphRuntimeLexer, CommentsAreTokensForNextButNotForNextSignificant) {
  Arena arena;
  // Three comments: one before a name, one after it on the same line, and a bare # at the very end
  // of the input.
  Lexed lexed = lexAll("# first é\nname # second\n#", arena, /*comments=*/true);
  ASSERT_FALSE(lexed.error);
  ASSERT_EQ(lexed.tokens.size(), 4u);
  EXPECT_EQ(lexed.tokens[0].kind, TokenKind::Comment);
  // The value leaves out the # and the line break but keeps the space after the #.
  EXPECT_EQ(lexed.tokens[0].value, " first é");
  EXPECT_EQ(lexed.tokens[1].kind, TokenKind::Name);
  EXPECT_EQ(lexed.tokens[2].value, " second");
  EXPECT_EQ(lexed.tokens[2].column, 6u);
  EXPECT_EQ(lexed.tokens[3].kind, TokenKind::Comment);
  // An empty comment is still a token, even with no line break after it.
  EXPECT_EQ(lexed.tokens[3].value, "");
  EXPECT_EQ(lexed.tokens[3].line, 3u);
}

TEST(GraphRuntimeLexer, ColumnsCountCodePoints) {
  Arena arena;
  // "é" is two bytes, "😀" four: the name after them is at column 6 and byte offset 10.
  Lexed lexed = lexAll("\"é😀\" x", arena);
  ASSERT_FALSE(lexed.error);
  ASSERT_EQ(lexed.tokens.size(), 2u);
  EXPECT_EQ(lexed.tokens[1].column, 6u);
  // Offsets count bytes from 0: opening quote 1, é 2, emoji 4, closing quote 1 and space 1 make 9.
  EXPECT_EQ(lexed.tokens[1].start, 9u);
  EXPECT_EQ(lexed.tokens[0].value, "é😀");
}

TEST(GraphRuntimeLexer, Names) {
  // Words such as on, true and null get no token kind of their own; the lexer reports them as
  // plain names.
  const char* names[] = {"a", "_", "__typename", "A_b9", "on", "true", "null"};
  for (const char* n : names) {
    Arena arena;
    Token t = lexOne(n, arena);
    EXPECT_EQ(t.kind, TokenKind::Name);
    EXPECT_EQ(t.value, n);
  }
  Arena arena;
  Lexed lexed = lexAll("a-b", arena);  // "-" starts a number
  ASSERT_TRUE(lexed.error);
  EXPECT_EQ(lexed.error->message, "Syntax Error: Invalid number, expected digit but got: \"b\".");
  // The error points at the character that should have been a digit, not at the minus sign where
  // the number began.
  EXPECT_EQ(lexed.error->column, 3u);
}

TEST(GraphRuntimeLexer, ValidNumbers) {
  struct Case {
    const char* text;
    TokenKind kind;
  };
  // A fraction or an exponent makes a Float, even when the value is whole, as in 123e4; a sign
  // does not change the kind. Size does not matter either: 9876543210 exceeds 32 bits and is still
  // an Int.
  const Case cases[] = {
      {"4", TokenKind::Int},           {"0", TokenKind::Int},          {"-0", TokenKind::Int},
      {"-4", TokenKind::Int},          {"9876543210", TokenKind::Int}, {"4.123", TokenKind::Float},
      {"-4.123", TokenKind::Float},    {"0.123", TokenKind::Float},    {"123e4", TokenKind::Float},
      {"123E4", TokenKind::Float},     {"123e-4", TokenKind::Float},   {"123e+4", TokenKind::Float},
      {"-1.123e4", TokenKind::Float},  {"-1.123E4", TokenKind::Float}, {"-1.123e-4", TokenKind::Float},
      {"-1.123e+4", TokenKind::Float}, {"-1.123e4567", TokenKind::Float}, {"0e0", TokenKind::Float},
      {"-0.0", TokenKind::Float},      {"1e00", TokenKind::Float},
  };
  for (const Case& c : cases) {
    Arena arena;
    Token t = lexOne(c.text, arena);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    // The value is the source text of the number, sign and exponent included, so nothing is
    // rounded or normalised.
    EXPECT_EQ(t.value, c.text);
  }
  // Numbers end at punctuators and white space.
  Arena arena;
  // Seven tokens, as the comma is ignored: 1, 2, ], 3, ), -4.5 and }. The minus belongs to the
  // number, which is why index 5 is -4.5.
  Lexed lexed = lexAll("1,2]3)-4.5}", arena);
  ASSERT_FALSE(lexed.error);
  ASSERT_EQ(lexed.tokens.size(), 7u);
  EXPECT_EQ(lexed.tokens[5].value, "-4.5");
}

TEST(GraphRuntimeLexer, InvalidNumbers) {
  // The column is that of the first character that does not fit, or one past the last character at
  // end of input. "1.2e3.4" reads 1.2e3 as a number and fails at the second point, column 6. A
  // double quote is itself shown in single quotes in the message.
  const ErrorCase cases[] = {
      {"00", "Syntax Error: Invalid number, unexpected digit after 0: \"0\".", 1, 2},
      {"01", "Syntax Error: Invalid number, unexpected digit after 0: \"1\".", 1, 2},
      {"01.23", "Syntax Error: Invalid number, unexpected digit after 0: \"1\".", 1, 2},
      {"-01", "Syntax Error: Invalid number, unexpected digit after 0: \"1\".", 1, 3},
      {"+1", "Syntax Error: Unexpected character: \"+\".", 1, 1},
      {"1.", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 3},
      {"1e", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 3},
      {"1E", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 3},
      {"1.e1", "Syntax Error: Invalid number, expected digit but got: \"e\".", 1, 3},
      {".123", "Syntax Error: Unexpected character: \".\".", 1, 1},
      {".5", "Syntax Error: Unexpected character: \".\".", 1, 1},
      {"1.A", "Syntax Error: Invalid number, expected digit but got: \"A\".", 1, 3},
      {"-A", "Syntax Error: Invalid number, expected digit but got: \"A\".", 1, 2},
      {"-", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 2},
      {"- 1", "Syntax Error: Invalid number, expected digit but got: \" \".", 1, 2},
      {"1.0e", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 5},
      {"1.0eA", "Syntax Error: Invalid number, expected digit but got: \"A\".", 1, 5},
      {"1.0e\"", "Syntax Error: Invalid number, expected digit but got: '\"'.", 1, 5},
      {"1.2e+", "Syntax Error: Invalid number, expected digit but got: <EOF>.", 1, 6},
      {"1.2e-x", "Syntax Error: Invalid number, expected digit but got: \"x\".", 1, 6},
      {"1.2e3e", "Syntax Error: Invalid number, expected digit but got: \"e\".", 1, 6},
      {"1.2e3.4", "Syntax Error: Invalid number, expected digit but got: \".\".", 1, 6},
      {"1.23.4", "Syntax Error: Invalid number, expected digit but got: \".\".", 1, 5},
      {"1..", "Syntax Error: Invalid number, expected digit but got: \".\".", 1, 3},
      // A name may not start right after a number.
      {"0xF1", "Syntax Error: Invalid number, expected digit but got: \"x\".", 1, 2},
      {"0x1", "Syntax Error: Invalid number, expected digit but got: \"x\".", 1, 2},
      {"0b10", "Syntax Error: Invalid number, expected digit but got: \"b\".", 1, 2},
      {"1a", "Syntax Error: Invalid number, expected digit but got: \"a\".", 1, 2},
      {"123abc", "Syntax Error: Invalid number, expected digit but got: \"a\".", 1, 4},
      {"1_234", "Syntax Error: Invalid number, expected digit but got: \"_\".", 1, 2},
      {"1.23f", "Syntax Error: Invalid number, expected digit but got: \"f\".", 1, 5},
      {"1.234_5", "Syntax Error: Invalid number, expected digit but got: \"_\".", 1, 6},
      {"1.2e3x", "Syntax Error: Invalid number, expected digit but got: \"x\".", 1, 6},
      {"-1.\xC3\xA9", "Syntax Error: Invalid number, expected digit but got: U+00E9.", 1, 4},
      // A character that cannot start a name ends the number; it is then a token of its own.
      {"1\xC3\x9F", "Syntax Error: Unexpected character: U+00DF.", 1, 2},
      {"  7\n  007", "Syntax Error: Invalid number, unexpected digit after 0: \"0\".", 2, 4},
  };
  for (const ErrorCase& c : cases) expectLexError(c);
}

TEST(GraphRuntimeLexer, Strings) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("simple")", "simple"},
      {R"(" white space ")", " white space "},
      {"\"tab\tinside\"", "tab\tinside"},
      {R"("quote \"")", "quote \""},
      {R"("escaped \n\r\b\t\f")", "escaped \n\r\b\t\f"},
      {R"("slashes \\ \/")", "slashes \\ /"},
      {R"("unicode \u1234\u5678\u90AB\uCDEF")", "unicode \u1234\u5678\u90AB\uCDEF"},
      {R"("lower \u00e9")", "lower \u00e9"},
      {R"("nul \u0000 kept")", std::string("nul \0 kept", 10)},
      {R"("variable \u{1234}\u{10FFFF}\u{0}x")", std::string("variable \u1234\U0010FFFF\0x", 18)},
      {R"("\u{1F600} and \u{0001F600}")", "\U0001F600 and \U0001F600"},
      {R"("pair \uD83D\uDE00")", "pair \U0001F600"},
      {R"("pair \uDBFF\uDFFF max")", "pair \U0010FFFF max"},
      {R"("pair \ud800\udc00 lower")", "pair \U00010000 lower"},
      {"\"unescaped \xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", "unescaped \u00e9 \U0001F600 \U0010FFFF"},
      {R"("BMP \uFFFF")", "BMP \uFFFF"},
  };
  for (const Case& c : cases) {
    Arena arena;
    Token t = lexOne(c.text, arena);
    EXPECT_EQ(t.kind, TokenKind::String) << c.text;
    EXPECT_EQ(t.value, c.value) << c.text;
    // The end is a source position just past the closing quote, so it does not shrink when escapes
    // decode to fewer bytes.
    EXPECT_EQ(t.end, c.text.size());
  }
}

TEST(GraphRuntimeLexer, StringWithoutEscapesIsAViewOfTheSource) {
  Arena arena;
  std::string text = "\"plain text\" \"with \\n escape\"";
  Lexed lexed = lexAll(text, arena);
  ASSERT_EQ(lexed.tokens.size(), 2u);
  // Compares addresses, not contents: the value begins right after the opening quote in the source
  // itself, so the token is valid only as long as text is.
  EXPECT_EQ(lexed.tokens[0].value.data(), text.data() + 1);
  EXPECT_EQ(lexed.tokens[1].value, "with \n escape");
  // A decoded escape makes the value differ from the source bytes, so it has to live outside the
  // source buffer.
  EXPECT_FALSE(lexed.tokens[1].value.data() >= text.data() && lexed.tokens[1].value.data() < text.data() + text.size());
}

TEST(GraphRuntimeLexer, StringErrors) {
  const ErrorCase cases[] = {
      {"\"", "Syntax Error: Unterminated string.", 1, 2},
      {"\"\"\"", "Syntax Error: Unterminated string.", 1, 4},
      {"\"\"\"\"", "Syntax Error: Unterminated string.", 1, 5},
      {"\"no end quote", "Syntax Error: Unterminated string.", 1, 14},
      {"\"esc \\n no end", "Syntax Error: Unterminated string.", 1, 15},
      {"'single quotes'",
       "Syntax Error: Unexpected single quote character ('), did you mean to use a double quote (\")?", 1, 1},
      {"\"multi\nline\"", "Syntax Error: Unterminated string.", 1, 7},
      {"\"multi\rline\"", "Syntax Error: Unterminated string.", 1, 7},
      {"\"with \\n then\nline\"", "Syntax Error: Unterminated string.", 1, 14},
      {std::string("\"contains unescaped \x07 control char\""), "Syntax Error: Invalid character within String: U+0007.", 1, 21},
      {std::string("\"null-byte is not \0 end of file\"", 32), "Syntax Error: Invalid character within String: U+0000.", 1, 19},
      {"\"esc \\t then \x1F\"", "Syntax Error: Invalid character within String: U+001F.", 1, 14},
      {"\"bad \\z esc\"", "Syntax Error: Invalid character escape sequence: \"\\z\".", 1, 6},
      {"\"bad \\x esc\"", "Syntax Error: Invalid character escape sequence: \"\\x\".", 1, 6},
      {"\"bad \\\xC3\xA9 esc\"", "Syntax Error: Invalid character escape sequence: \"\\\xC3\xA9\".", 1, 6},
      {"\"end \\", "Syntax Error: Invalid character escape sequence: \"\\\".", 1, 6},
      {"\"bad \\u1 esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u1 es\".", 1, 6},
      {"\"bad \\u0XX1 esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u0XX1\".", 1, 6},
      {"\"bad \\uXXXX esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uXXXX\".", 1, 6},
      {"\"bad \\uFXXX esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uFXXX\".", 1, 6},
      {"\"bad \\uXXXF esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uXXXF\".", 1, 6},
      {"\"bad \\u{} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{}\".", 1, 6},
      {"\"bad \\u{FXXX} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{FX\".", 1, 6},
      {"\"bad \\u{FFFF esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{FFFF \".", 1, 6},
      {"\"bad \\u{FFFF\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{FFFF\"\".", 1, 6},
      {"\"too high \\u{110000} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{110000}\".", 1, 11},
      {"\"way too high \\u{12345678} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{12345678}\".", 1, 15},
      {"\"too long \\u{000000000} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{000000000\".", 1, 11},
      {"\"bad surrogate \\uDEAD esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uDEAD\".", 1, 16},
      {"\"bad surrogate \\u{DEAD} esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\u{DEAD}\".", 1, 16},
      {"\"cannot use braces for surrogate pair \\u{D83D}\\u{DE00} esc\"",
       "Syntax Error: Invalid Unicode escape sequence: \"\\u{D83D}\".", 1, 39},
      {"\"bad high surrogate pair \\uDEAD\\uDEAD esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uDEAD\".", 1, 26},
      {"\"bad low surrogate pair \\uD800\\uD800 esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uD800\".", 1, 25},
      {"\"lone leading \\uD83D esc\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uD83D\".", 1, 15},
      {"\"bad \\uD83D\\not an escape\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uD83D\".", 1, 6},
      {"\"at end \\uD83D\"", "Syntax Error: Invalid Unicode escape sequence: \"\\uD83D\".", 1, 9},
      // Surrogates and bytes that are not UTF-8 are never characters.
      {"\"encoded surrogate \xED\xA0\x80\"", "Syntax Error: Invalid character within String: U+D800.", 1, 20},
      {"\"esc \\n then \xED\xBF\xBF\"", "Syntax Error: Invalid character within String: U+DFFF.", 1, 14},
      {"\"bad byte \xFF\"", "Syntax Error: Invalid UTF-8 byte: 0xFF.", 1, 11},
      {"\"overlong \xC0\x80\"", "Syntax Error: Invalid UTF-8 byte: 0xC0.", 1, 11},
      {"\"truncated \xE2\x82\"", "Syntax Error: Invalid UTF-8 byte: 0xE2.", 1, 12},
      {"\"too high \xF4\x90\x80\x80\"", "Syntax Error: Invalid UTF-8 byte: 0xF4.", 1, 11},
      {"\"stray \x80\"", "Syntax Error: Invalid UTF-8 byte: 0x80.", 1, 8},
  };
  for (const ErrorCase& c : cases) expectLexError(c);
}

TEST(GraphRuntimeLexer, BlockStrings) {
  struct Case {
    std::string text;
    std::string value;
  };
  // The only escape in a block string is \""", which stands for three quotes; other backslashes
  // are kept. In \\""" the first backslash is therefore plain text and the second starts the
  // escape, giving \""" and letting the string run on. Line breaks of each style become \n, and
  // blank lines at both ends are dropped along with the common indentation.
  const Case cases[] = {
      {R"("""""")", ""},
      {R"("""simple""")", "simple"},
      {R"(""" white space """)", " white space "},
      {R"("""contains " quote""")", "contains \" quote"},
      {R"("""contains \""" triple quote""")", "contains \"\"\" triple quote"},
      {R"("""\"""""")", "\"\"\""},
      {R"("""\\""" after""")", "\\\"\"\" after"},
      {"\"\"\"multi\nline\"\"\"", "multi\nline"},
      {"\"\"\"multi\rline\r\nnormalized\"\"\"", "multi\nline\nnormalized"},
      {R"("""unescaped \n\r\b\t\f\u1234""")", "unescaped \\n\\r\\b\\t\\f\\u1234"},
      {R"("""slashes \\ \/""")", "slashes \\\\ \\/"},
      {"\"\"\"\n\n        spans\n          multiple\n            lines\n\n        \"\"\"",
       "spans\n  multiple\n    lines"},
      {"\"\"\"tab\tkept \xC3\xA9\"\"\"", "tab\tkept \xC3\xA9"},
      {"\"\"\"  \n\t\n  \"\"\"", ""},
      // The indented mutation argument from the language definition.
      {"\"\"\"\n    Hello,\n      World!\n\n    Yours,\n      GraphQL.\n  \"\"\"",
       "Hello,\n  World!\n\nYours,\n  GraphQL."},
  };
  for (const Case& c : cases) {
    Arena arena;
    Token t = lexOne(c.text, arena);
    EXPECT_EQ(t.kind, TokenKind::BlockString) << c.text;
    // lexOne also requires a single token, so a string that closed too early, leaving quotes
    // behind, fails there.
    EXPECT_EQ(t.value, c.value) << c.text;
  }
}

TEST(GraphRuntimeLexer, TokensAfterABlockStringKnowTheirLine) {
  Arena arena;
  Lexed lexed = lexAll("\"\"\"a\r\n  b\rc\n  d\"\"\" x\ny", arena);
  ASSERT_FALSE(lexed.error);
  ASSERT_EQ(lexed.tokens.size(), 3u);
  // A token carries the line where it starts, not the one where it ends.
  EXPECT_EQ(lexed.tokens[0].line, 1u);
  // The line with c has no indentation, so the common indentation is 0 and the spaces before b and
  // d stay.
  EXPECT_EQ(lexed.tokens[0].value, "a\n  b\nc\n  d");
  EXPECT_EQ(lexed.tokens[1].line, 4u);
  // Columns restart at the last break: two spaces, d, three quotes and a space put x at column 8.
  EXPECT_EQ(lexed.tokens[1].column, 8u);
  EXPECT_EQ(lexed.tokens[2].line, 5u);
  EXPECT_EQ(lexed.tokens[2].column, 1u);
}

TEST(GraphRuntimeLexer, BlockStringErrors) {
  const ErrorCase cases[] = {
      {"\"\"\"no end", "Syntax Error: Unterminated string.", 1, 10},
      {"\"\"\"a\nb\"\"", "Syntax Error: Unterminated string.", 2, 4},
      {"\"\"\"escaped end \\\"\"\"", "Syntax Error: Unterminated string.", 1, 20},
      {"\"\"\"contains unescaped \x07 control char\"\"\"", "Syntax Error: Invalid character within String: U+0007.", 1, 23},
      {std::string("\"\"\"null-byte is not \0 end of file\"\"\"", 36), "Syntax Error: Invalid character within String: U+0000.", 1, 21},
      {"\"\"\"line\n  two \x0B\"\"\"", "Syntax Error: Invalid character within String: U+000B.", 2, 7},
      {"\"\"\"a\r\n\xED\xA0\x80\"\"\"", "Syntax Error: Invalid character within String: U+D800.", 2, 1},
      {"\"\"\"\xFE\"\"\"", "Syntax Error: Invalid UTF-8 byte: 0xFE.", 1, 4},
      {"\"\"\"a\n\"\"\" ?", "Syntax Error: Unexpected character: \"?\".", 2, 5},
  };
  for (const ErrorCase& c : cases) expectLexError(c);
}

// Calls blockStringValue on raw content, that is, without the enclosing quotes. The first line
// never counts towards the common indentation and keeps its own, unless it is blank and dropped.
TEST(GraphRuntimeLexer, BlockStringValueDedent) {
  struct Case {
    std::vector<std::string> lines;
    std::string value;
  };
  // With "\t\tA" and "\t  B" the indentations are 2 and 3 characters, so 2 are removed from each,
  // leaving "A" and " B". A blank line in the middle stays as a line and loses at most the common
  // indentation, so the longer one in the trailing-space case keeps its remaining spaces. The last
  // case shows that \""" is also resolved here.
  const Case cases[] = {
      // Removes uniform indentation.
      {{"", "    Hello,", "      World!", "", "    Yours,", "      GraphQL."}, "Hello,\n  World!\n\nYours,\n  GraphQL."},
      // Removes empty leading and trailing lines.
      {{"", "", "    Hello,", "      World!", "", "    Yours,", "      GraphQL.", "", ""},
       "Hello,\n  World!\n\nYours,\n  GraphQL."},
      // Removes blank leading and trailing lines.
      {{"  ", "        ", "    Hello,", "      World!", "", "    Yours,", "      GraphQL.", "        ", "  "},
       "Hello,\n  World!\n\nYours,\n  GraphQL."},
      // Keeps the indentation of the first line.
      {{"    Hello,", "      World!", "", "    Yours,", "      GraphQL."}, "    Hello,\n  World!\n\nYours,\n  GraphQL."},
      // Does not alter trailing spaces.
      {{"               ", "    Hello,     ", "      World!   ", "               ", "    Yours,     ",
        "      GraphQL. ", "               "},
       "Hello,     \n  World!   \n           \nYours,     \n  GraphQL. "},
      {{""}, ""},
      {{"  a"}, "  a"},
      {{"", "  a", ""}, "a"},
      {{"  a", "", "  b"}, "  a\n\nb"},
      {{"", "  a", " ", "  b"}, "a\n\nb"},  // blank lines do not count towards the indentation
      {{"", "\t\tA", "\t  B"}, "A\n B"},     // a tab is one character of indentation
      {{"first", "  second", "    third"}, "first\nsecond\n  third"},
      {{"", "  \\\"\"\"quoted\\\"\"\"", ""}, "\"\"\"quoted\"\"\""},
  };
  for (const Case& c : cases) {
    std::string raw;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Puts breaks between lines only; a trailing one would add an extra empty line to the input.
      if (i > 0) raw += '\n';
      raw += c.lines[i];
    }
    Arena arena;
    EXPECT_EQ(blockStringValue(raw, arena), c.value) << raw;
  }
}

TEST(GraphRuntimeLexer, SingleLineBlockStringsAreViewsOfTheSource) {
  Arena arena;
  std::string raw = "\n    one line\n  ";
  std::string_view value = blockStringValue(raw, arena);
  EXPECT_EQ(value, "one line");
  // One line break and four spaces are skipped, so the view starts at byte 5 of the raw text.
  EXPECT_EQ(value.data(), raw.data() + 5);
  // Nothing was copied: trimming a single remaining line needs only a narrower view. The caller
  // must therefore keep raw alive.
  EXPECT_EQ(arena.bytesUsed(), 0u);
}

TEST(GraphRuntimeLexer, UnexpectedCharacters) {
  // Printable ASCII is shown in quotes, while control characters and code points above ASCII
  // appear as U+ with at least four hex digits. Bytes that do not decode give the first bad byte
  // instead, and an encoded surrogate has its own message. The one-byte NUL case needs an explicit
  // length, or the text would be empty and valid. A tab counts as one column, which puts the last
  // ? at column 2.
  const ErrorCase cases[] = {
      {"?", "Syntax Error: Unexpected character: \"?\".", 1, 1},
      {"..", "Syntax Error: Unexpected character: \".\".", 1, 1},
      {"~", "Syntax Error: Unexpected character: \"~\".", 1, 1},
      {"%", "Syntax Error: Unexpected character: \"%\".", 1, 1},
      {std::string("\0", 1), "Syntax Error: Unexpected character: U+0000.", 1, 1},
      {"\b", "Syntax Error: Unexpected character: U+0008.", 1, 1},
      {"\x0B", "Syntax Error: Unexpected character: U+000B.", 1, 1},
      {"\x7F", "Syntax Error: Unexpected character: U+007F.", 1, 1},
      {"\xC2\xAA", "Syntax Error: Unexpected character: U+00AA.", 1, 1},
      {"\xE0\xAA\xAA", "Syntax Error: Unexpected character: U+0AAA.", 1, 1},
      {"\xE2\x80\xBB", "Syntax Error: Unexpected character: U+203B.", 1, 1},
      {"\xF0\x9F\x98\x80", "Syntax Error: Unexpected character: U+1F600.", 1, 1},
      {"\xF4\x8F\xBF\xBF", "Syntax Error: Unexpected character: U+10FFFF.", 1, 1},
      {"\xEF\xBB", "Syntax Error: Invalid UTF-8 byte: 0xEF.", 1, 1},
      {"\xED\xBA\xAD", "Syntax Error: Invalid character: U+DEAD.", 1, 1},
      {"\xFF", "Syntax Error: Invalid UTF-8 byte: 0xFF.", 1, 1},
      {"a \x80", "Syntax Error: Invalid UTF-8 byte: 0x80.", 1, 3},
      {"\n\n    ?\n", "Syntax Error: Unexpected character: \"?\".", 3, 5},
      {"\"\xC3\xA9\" ?", "Syntax Error: Unexpected character: \"?\".", 1, 5},
      {"# \xC3\xA9\xF0\x9F\x98\x80\n\xC2\xA0", "Syntax Error: Unexpected character: U+00A0.", 2, 1},
      // A comment ends at a control character or a byte that is not UTF-8.
      {"#a\x07", "Syntax Error: Unexpected character: U+0007.", 1, 3},
      {"# x \xFF", "Syntax Error: Invalid UTF-8 byte: 0xFF.", 1, 5},
      {"a\r\n  \r\n\t?", "Syntax Error: Unexpected character: \"?\".", 3, 2},
  };
  for (const ErrorCase& c : cases) expectLexError(c);
}

TEST(GraphRuntimeLexer, ErrorStopsTheLexer) {
  Arena arena;
  Lexer lexer("a ? b", arena);
  Token t;
  ASSERT_TRUE(lexer.next(t));
  EXPECT_FALSE(lexer.next(t));
  // After an error the lexer stays stopped: a further call fails again and does not go on to the
  // b.
  EXPECT_FALSE(lexer.next(t));
  ASSERT_TRUE(lexer.error());
  // The offset is in bytes from 0, so the ? after "a " is at 2.
  EXPECT_EQ(lexer.error()->offset, 2u);
}

TEST(GraphRuntimeLexer, EndOfFileRepeatsAndHasAPosition) {
  Arena arena;
  Lexer lexer("a\n  ", arena);
  Token t;
  ASSERT_TRUE(lexer.next(t));
  // Trailing white space yields no token of its own, so the second call already reaches end of
  // file.
  ASSERT_TRUE(lexer.next(t));
  EXPECT_EQ(t.kind, TokenKind::EndOfFile);
  EXPECT_EQ(t.line, 2u);
  EXPECT_EQ(t.column, 3u);
  // The position is one past the last byte: "a", the line break and two spaces make 4.
  EXPECT_EQ(t.start, 4u);
  // Asking again succeeds with the same kind, so a caller that looks past the end gets neither an
  // error nor a stale name.
  ASSERT_TRUE(lexer.next(t));
  EXPECT_EQ(t.kind, TokenKind::EndOfFile);
}

TEST(GraphRuntimeLexer, TokenDescriptions) {
  Arena arena;
  // One token of each shape: those with a value are described by kind and value, punctuators by
  // their quoted text alone. The value is the content, so the string s appears without its source
  // quotes.
  Lexed lexed = lexAll("name 12 1.5 \"s\" \"\"\"b\"\"\" ... }", arena);
  ASSERT_FALSE(lexed.error);
  std::vector<std::string> descriptions;
  for (const Token& t : lexed.tokens) descriptions.push_back(tokenDescription(t));
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Name \"name\"", "Int \"12\"", "Float \"1.5\"", "String \"s\"",
                                                    "BlockString \"b\"", "\"...\"", "\"}\""}));
  // Built by hand because lexAll leaves the end-of-file token out of its list.
  Token eof;
  eof.kind = TokenKind::EndOfFile;
  EXPECT_EQ(tokenDescription(eof), "<EOF>");
  EXPECT_EQ(tokenKindDescription(TokenKind::Name), "Name");
  EXPECT_EQ(tokenKindDescription(TokenKind::Colon), "\":\"");
}

// decodeUtf8 returns the number of bytes used and stores the code point, or returns 0 when the
// bytes are not a valid sequence.
TEST(GraphRuntimeLexer, DecodeUtf8) {
  struct Case {
    std::string bytes;
    int length;
    uint32_t codePoint;
  };
  // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. F5 80 80 80 would be 0x140000, beyond the last
  // code point 0x10FFFF. C3 alone is cut short, C3 41 lacks a continuation byte, and 80 cannot
  // begin a sequence.
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xED\xA0\x80", 3, 0xD800},  // decoded; callers reject surrogates
      {"\xC1\xBF", 0, 0},           // overlong
      {"\xE0\x80\x80", 0, 0},       // overlong
      {"\xF0\x80\x80\x80", 0, 0},   // overlong
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xC3", 0, 0},
      {"\xC3\x41", 0, 0},
      {"\x80", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    // The end pointer bounds the read, which is what lets the truncated case be tested without
    // touching bytes past the data.
    int n = decodeUtf8(c.bytes.data(), c.bytes.data() + c.bytes.size(), cp);
    EXPECT_EQ(n, c.length) << c.bytes;
    // The code point is compared only on success; after a 0 result callers should not rely on it.
    if (n > 0) {
      EXPECT_EQ(cp, c.codePoint);
    }
  }
}

}  // namespace
}  // namespace graph::runtime
