/*
 * Turns GraphQL source text into tokens, one for each call of next(), which skips ignored
 * characters, notes the line and column and hands over to a reader chosen by the first byte.
 * Successful readers end in makeToken(), which moves pos_ to the token's end; failing ones record
 * an error, and next() returns false from then on. Token values are views into the source, or into
 * the arena where a string had to be decoded, so both must outlive the tokens. Line state is
 * shared between next(), readBlockString(), columnOf() and fail(), and changes only when a line
 * end has been passed.
 */
#include "graph/runtime/lexer.h"

#include <array>
#include <cstring>

#include "pkg/text/ascii.h"

namespace graph::runtime {
namespace {

using uchar = unsigned char;

// Bits that combine in one table entry. A digit is kDigit and kNameContinue but not kNameStart, so
// a1 is one name while 1a does not begin one.
enum CharClass : uint8_t {
  kDigit = 1,
  kNameStart = 2,
  kNameContinue = 4,
};

constexpr std::array<uint8_t, 256> makeCharClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit | kNameContinue;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart | kNameContinue;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart | kNameContinue;
  t['_'] = kNameStart | kNameContinue;
  return t;
}
constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
inline bool isDigit(char c) { return kCharClasses[uchar(c)] & kDigit; }
inline bool isNameStart(char c) { return kCharClasses[uchar(c)] & kNameStart; }
inline bool isNameContinue(char c) { return kCharClasses[uchar(c)] & kNameContinue; }
inline bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
inline bool isScalarValue(uint32_t cp) { return cp <= 0x10FFFF && !isSurrogate(cp); }

constexpr char kHexUpper[] = "0123456789ABCDEF";

// "U+" followed by at least four upper-case hexadecimal digits.
std::string codePointName(uint32_t cp) {
  char buf[16];
  int n = 0;
  uint32_t v = cp;
  char digits[8];
  int d = 0;
  // Digits come out lowest first, are padded with zeros to four and are then copied in reverse.
  // For 7 the array holds 7, 0, 0, 0 and the result is U+0007; 0x1F600 has five digits and needs
  // no padding.
  do {
    digits[d++] = kHexUpper[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (d < 4) digits[d++] = '0';
  buf[n++] = 'U';
  buf[n++] = '+';
  while (d > 0) buf[n++] = digits[--d];
  return std::string(buf, n);
}

std::string byteName(uchar b) {
  std::string s = "0x";
  s += kHexUpper[b >> 4];
  s += kHexUpper[b & 0xF];
  return s;
}

// Writes one to four bytes and returns the place after them; U+00E9 becomes C3 A9. It checks
// neither the room nor the code point, so callers must pass a scalar value and a large enough
// buffer.
inline char* encodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The four hexadecimal digits at p as a number, or -1 when they are not all there.
inline int read16BitHex(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int a = text::hexDigitValue(p[0]), b = text::hexDigitValue(p[1]), c = text::hexDigitValue(p[2]),
      d = text::hexDigitValue(p[3]);
  // Or-ing the four keeps the sign bit if one of them is negative, so a single test covers them
  // all.
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

}  // namespace

// Decodes the sequence at p, which must be before end, and returns its length, or 0 with codePoint
// left alone when it is malformed. Surrogates written as three bytes, such as ED A0 80 for U+D800,
// are decoded here rather than refused, so callers test isSurrogate() and can name the code point
// in their message.
int decodeUtf8(const char* p, const char* end, uint32_t& codePoint) {
  uchar b0 = uchar(p[0]);
  if (b0 < 0x80) {
    codePoint = b0;
    return 1;
  }
  // Gives the six payload bits of byte i, or -1 when the text ends before it or it is not a
  // continuation byte.
  auto cont = [&](int i) -> int {
    if (end - p <= i) return -1;
    uchar b = uchar(p[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // C0 and C1 are left out because they could only encode values below 0x80 in two bytes; they
  // reach the final return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return 0;
    codePoint = ((b0 & 0x1Fu) << 6) | uint32_t(c1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2);
    if (c1 < 0 || c2 < 0) return 0;
    uint32_t cp = ((b0 & 0x0Fu) << 12) | (uint32_t(c1) << 6) | uint32_t(c2);
    if (cp < 0x800) return 0;  // overlong
    codePoint = cp;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2), c3 = c2 < 0 ? -1 : cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return 0;
    uint32_t cp = ((b0 & 0x07u) << 18) | (uint32_t(c1) << 12) | (uint32_t(c2) << 6) | uint32_t(c3);
    // Refuses longer forms than needed, such as F0 80 80 80, and values past the Unicode range: F4
    // 90 80 80 would be 0x110000.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    codePoint = cp;
    return 4;
  }
  // Left over are stray continuation bytes, C0, C1 and F5 to FF.
  return 0;
}

std::string_view tokenKindDescription(TokenKind kind) {
  switch (kind) {
    case TokenKind::StartOfFile: return "<SOF>";
    case TokenKind::EndOfFile: return "<EOF>";
    case TokenKind::Bang: return "\"!\"";
    case TokenKind::Dollar: return "\"$\"";
    case TokenKind::Amp: return "\"&\"";
    case TokenKind::ParenL: return "\"(\"";
    case TokenKind::ParenR: return "\")\"";
    case TokenKind::Spread: return "\"...\"";
    case TokenKind::Colon: return "\":\"";
    case TokenKind::Equals: return "\"=\"";
    case TokenKind::At: return "\"@\"";
    case TokenKind::BracketL: return "\"[\"";
    case TokenKind::BracketR: return "\"]\"";
    case TokenKind::BraceL: return "\"{\"";
    case TokenKind::Pipe: return "\"|\"";
    case TokenKind::BraceR: return "\"}\"";
    case TokenKind::Name: return "Name";
    case TokenKind::Int: return "Int";
    case TokenKind::Float: return "Float";
    case TokenKind::String: return "String";
    case TokenKind::BlockString: return "BlockString";
    case TokenKind::Comment: return "Comment";
  }
  return "?";
}

// Kinds that carry text show it after the kind, as in Name "user"; punctuators are described by
// the kind alone. The text is the token's value, put in without escaping.
std::string tokenDescription(const Token& token) {
  std::string s(tokenKindDescription(token.kind));
  switch (token.kind) {
    case TokenKind::Name:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::String:
    case TokenKind::BlockString:
    case TokenKind::Comment:
      s += " \"";
      s += token.value;
      s += '"';
      break;
    default:
      break;
  }
  return s;
}

Lexer::Lexer(std::string_view source, Arena& arena)
    : begin_(source.data()),
      end_(source.data() + source.size()),
      pos_(source.data()),
      arena_(arena),
      lineStart_(source.data()),
      columnCursor_(source.data()) {}

// Columns count code points from 1, by counting the bytes that are not continuation bytes. The
// scan resumes at the last position asked for, so a long line is walked once and not again for
// each token; positions on a line must therefore be asked for in rising order. In "é x" the x is
// at byte 3, and the bytes before it start two characters, so its column is 3.
uint32_t Lexer::columnOf(const char* p) {
  // A new line has begun since the last call, so the saved column no longer applies.
  if (columnCursor_ < lineStart_) {
    columnCursor_ = lineStart_;
    cursorColumn_ = 1;
  }
  uint32_t column = cursorColumn_;
  for (const char* q = columnCursor_; q < p; ++q) column += (uchar(*q) & 0xC0) != 0x80;
  columnCursor_ = p;
  cursorColumn_ = column;
  return column;
}

void Lexer::fail(uint32_t offset, std::string_view description) {
  // The first error stays; later ones do not replace it.
  if (error_) return;
  SyntaxError e;
  e.message.reserve(14 + description.size());
  e.message = "Syntax Error: ";
  e.message += description;
  e.offset = offset;
  const char* p = begin_ + offset;
  if (p >= lineStart_) {
    // Count the lines between the current line's start and the error (a block string
    // spans lines that are counted only when it ends).
    std::string_view rest(lineStart_, static_cast<std::size_t>(end_ - lineStart_));
    SourceLocation loc = Source::locate(rest, static_cast<std::size_t>(p - lineStart_));
    // locate() counts lines from 1 within the rest, hence the minus one. If the current line is 3
    // and the fault is on the second line of a block string, the result is 3 + 2 - 1 = 4.
    e.line = line_ + loc.line - 1;
    e.column = loc.column;
  } else {
    // The offset lies before the current line, so the count has to start at the beginning of the
    // source.
    SourceLocation loc = Source::locate(std::string_view(begin_, end_ - begin_), offset);
    e.line = loc.line;
    e.column = loc.column;
  }
  error_ = std::move(e);
}

// Reports at the position stored in a token already read, so no text is scanned again. As in
// fail(), an earlier error stays.
void Lexer::failAtToken(const Token& token, std::string_view description) {
  if (error_) return;
  SyntaxError e;
  e.message = "Syntax Error: ";
  e.message += description;
  e.offset = token.start;
  e.line = token.line;
  e.column = token.column;
  error_ = std::move(e);
}

// Does not set line and column: next() has stored them before it calls a reader. It returns true
// so that readers can end with it.
bool Lexer::makeToken(Token& token, TokenKind kind, const char* start, const char* end, std::string_view value) {
  token.kind = kind;
  token.start = offsetOf(start);
  token.end = offsetOf(end);
  token.value = value;
  pos_ = end;
  return true;
}

// Names what stands at p for a message: <EOF> at the end, "x" for printable ASCII, '"' for a
// double quote, U+00E9 for other characters and 0xFF for a byte that does not decode.
std::string Lexer::describeCodePointAt(const char* p) const {
  if (p >= end_) return "<EOF>";
  uchar c = uchar(*p);
  if (c >= 0x20 && c <= 0x7E) {
    if (c == '"') return "'\"'";
    std::string s = "\"";
    s += static_cast<char>(c);
    s += '"';
    return s;
  }
  uint32_t cp = 0;
  if (decodeUtf8(p, end_, cp) == 0) return byteName(c);
  return codePointName(cp);
}

// p must be before the end of the text. The decode test precedes the surrogate test because cp
// means something only after a successful decode.
bool Lexer::failInvalidCharacter(const char* p) {
  uchar c = uchar(*p);
  if (c == '\'') {
    return failAt(p, "Unexpected single quote character ('), did you mean to use a double quote (\")?");
  }
  uint32_t cp = 0;
  if (decodeUtf8(p, end_, cp) == 0) return failAt(p, "Invalid UTF-8 byte: " + byteName(c) + ".");
  if (isSurrogate(cp)) return failAt(p, "Invalid character: " + codePointName(cp) + ".");
  return failAt(p, "Unexpected character: " + describeCodePointAt(p) + ".");
}

// Comments are returned as tokens too, so a caller that does not want them must pass over them. At
// the end of the text, further calls give EndOfFile again, since pos_ stays there.
bool Lexer::next(Token& token) {
  if (error_) return false;
  const char* p = pos_;
  while (p < end_) {
    uchar c = uchar(*p);
    switch (c) {
      case '\t':
      case ' ':
      case ',':
        ++p;
        continue;
      case '\n':
        ++p;
        ++line_;
        lineStart_ = p;
        continue;
      case '\r':
        ++p;
        // A carriage return and line feed together end one line, not two.
        if (p < end_ && *p == '\n') ++p;
        ++line_;
        lineStart_ = p;
        continue;
      case 0xEF:
        // The mark is skipped wherever it stands between tokens, not just at the start. Other
        // characters that begin with 0xEF leave the switch and are refused below.
        if (end_ - p >= 3 && uchar(p[1]) == 0xBB && uchar(p[2]) == 0xBF) {  // U+FEFF
          p += 3;
          continue;
        }
        break;
      default:
        break;
    }

    // Stored before a reader runs, because readBlockString() moves line_ and lineStart_ on to the
    // token's last line.
    token.line = line_;
    token.column = columnOf(p);
    switch (c) {
      case '#': return readComment(token, p);
      case '!': return makeToken(token, TokenKind::Bang, p, p + 1);
      case '$': return makeToken(token, TokenKind::Dollar, p, p + 1);
      case '&': return makeToken(token, TokenKind::Amp, p, p + 1);
      case '(': return makeToken(token, TokenKind::ParenL, p, p + 1);
      case ')': return makeToken(token, TokenKind::ParenR, p, p + 1);
      case ':': return makeToken(token, TokenKind::Colon, p, p + 1);
      case '=': return makeToken(token, TokenKind::Equals, p, p + 1);
      case '@': return makeToken(token, TokenKind::At, p, p + 1);
      case '[': return makeToken(token, TokenKind::BracketL, p, p + 1);
      case ']': return makeToken(token, TokenKind::BracketR, p, p + 1);
      case '{': return makeToken(token, TokenKind::BraceL, p, p + 1);
      case '|': return makeToken(token, TokenKind::Pipe, p, p + 1);
      case '}': return makeToken(token, TokenKind::BraceR, p, p + 1);
      case '.':
        if (end_ - p >= 3 && p[1] == '.' && p[2] == '.') return makeToken(token, TokenKind::Spread, p, p + 3);
        return failInvalidCharacter(p);
      case '"':
        // Two quotes followed by something else are an empty ordinary string, so three are needed
        // to open a block string.
        if (end_ - p >= 3 && p[1] == '"' && p[2] == '"') return readBlockString(token, p);
        return readString(token, p);
      default:
        break;
    }
    if (isDigit(char(c)) || c == '-') return readNumber(token, p);
    if (isNameStart(char(c))) return readName(token, p);
    return failInvalidCharacter(p);
  }
  token.line = line_;
  token.column = columnOf(end_);
  return makeToken(token, TokenKind::EndOfFile, end_, end_);
}

// Does not fail: it stops before a byte it cannot accept and leaves pos_ there, so the following
// next() counts the line end or reports the fault. The value leaves out the #.
bool Lexer::readComment(Token& token, const char* start) {
  const char* p = start + 1;
  while (p < end_) {
    uchar c = uchar(*p);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t') break;  // line terminators and control characters end it
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int n = decodeUtf8(p, end_, cp);
    if (n == 0 || isSurrogate(cp)) break;  // reported as the next token
    p += n;
  }
  return makeToken(token, TokenKind::Comment, start, p, std::string_view(start + 1, p - start - 1));
}

// Requires at least one digit and moves p past the whole run. On failure p stays at the offending
// place.
bool Lexer::readDigits(const char*& p) {
  if (p >= end_ || !isDigit(*p)) {
    uint32_t cp = 0;
    if (p < end_ && decodeUtf8(p, end_, cp) == 0) return failAt(p, "Invalid UTF-8 byte: " + byteName(uchar(*p)) + ".");
    return failAt(p, "Invalid number, expected digit but got: " + describeCodePointAt(p) + ".");
  }
  ++p;
  while (p < end_ && isDigit(*p)) ++p;
  return true;
}

bool Lexer::readNumber(Token& token, const char* start) {
  const char* p = start;
  bool isFloat = false;
  if (*p == '-') ++p;
  if (p < end_ && *p == '0') {
    ++p;
    // A zero must stand alone before the dot or exponent: 0, -0 and 0.5 pass, 00 and 01 do not.
    if (p < end_ && isDigit(*p)) {
      return failAt(p, "Invalid number, unexpected digit after 0: " + describeCodePointAt(p) + ".");
    }
  } else if (!readDigits(p)) {
    return false;
  }
  if (p < end_ && *p == '.') {
    isFloat = true;
    ++p;
    if (!readDigits(p)) return false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    isFloat = true;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (!readDigits(p)) return false;
  }
  // Without this test 0xF would split into the number 0 and the name xF, and 1.2.3 would stop
  // after 1.2 and leave .3 for the next call.
  if (p < end_ && (*p == '.' || isNameStart(*p))) {
    return failAt(p, "Invalid number, expected digit but got: " + describeCodePointAt(p) + ".");
  }
  return makeToken(token, isFloat ? TokenKind::Float : TokenKind::Int, start, p,
                   std::string_view(start, p - start));
}

bool Lexer::readName(Token& token, const char* start) {
  const char* p = start + 1;
  while (p < end_ && isNameContinue(*p)) ++p;
  return makeToken(token, TokenKind::Name, start, p, std::string_view(start, p - start));
}

namespace {

// The first `n` code points at p as text for an error message, stopping early at the end
// of the text or at bytes that are not UTF-8.
std::string_view codePointsAt(const char* p, const char* end, int n) {
  // The view points into the source, so callers copy it into the message.
  const char* q = p;
  for (int i = 0; i < n && q < end; ++i) {
    uint32_t cp = 0;
    int len = decodeUtf8(q, end, cp);
    if (len == 0) break;
    q += len;
  }
  return std::string_view(p, q - p);
}

}  // namespace

bool Lexer::readEscape(const char*& p, char*& out) {
  // p is at the backslash.
  if (end_ - p >= 2 && p[1] == 'u') {
    if (end_ - p >= 3 && p[2] == '{') {
      // Variable width: \u{X...}, at most 12 characters in all, of a Unicode scalar value.
      uint32_t point = 0;
      int size = 3;
      while (size < 12) {
        const char* q = p + size++;
        int code = q < end_ ? uchar(*q) : -1;
        if (code == '}') {
          if (size < 5 || !isScalarValue(point)) break;
          out = encodeUtf8(point, out);
          p += size;
          return true;
        }
        int d = code < 0 ? -1 : text::hexDigitValue(static_cast<char>(code));
        if (d < 0) break;
        point = (point << 4) | uint32_t(d);
        // Such a value is far beyond Unicode, and stopping now keeps a further shift from pushing
        // out the top bit.
        if (point & 0x80000000u) break;
      }
      return failAt(p, "Invalid Unicode escape sequence: \"" + std::string(codePointsAt(p, end_, size)) + "\".");
    }
    // Fixed width: \uXXXX, or a surrogate pair written as two of them.
    int code = read16BitHex(p + 2, end_);
    if (code >= 0 && !isSurrogate(uint32_t(code))) {
      out = encodeUtf8(uint32_t(code), out);
      p += 6;
      return true;
    }
    if (code >= 0xD800 && code <= 0xDBFF && end_ - p >= 12 && p[6] == '\\' && p[7] == 'u') {
      int trailing = read16BitHex(p + 8, end_);
      if (trailing >= 0xDC00 && trailing <= 0xDFFF) {
        uint32_t cp = 0x10000 + ((uint32_t(code) - 0xD800) << 10) + (uint32_t(trailing) - 0xDC00);
        out = encodeUtf8(cp, out);
        p += 12;
        return true;
      }
    }
    return failAt(p, "Invalid Unicode escape sequence: \"" + std::string(codePointsAt(p, end_, 6)) + "\".");
  }
  char decoded;
  // A backslash that ends the text yields '\0' here, which falls to the error case without reading
  // past the end.
  switch (end_ - p >= 2 ? p[1] : '\0') {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    default:
      return failAt(p, "Invalid character escape sequence: \"" + std::string(codePointsAt(p, end_, 2)) + "\".");
  }
  *out++ = decoded;
  p += 2;
  return true;
}

// The first loop runs to the closing quote or the first backslash. Only a backslash leads to the
// second loop, which repeats the same character checks while copying, since the text after the
// escape has not been examined yet.
bool Lexer::readString(Token& token, const char* start) {
  const char* p = start + 1;
  const char* chunk = p;
  // Strings without escapes are views into the source.
  while (p < end_) {
    uchar c = uchar(*p);
    if (c == '"') return makeToken(token, TokenKind::String, start, p + 1, std::string_view(chunk, p - chunk));
    if (c == '\\') break;
    if (c < 0x80) {
      if (c == '\n' || c == '\r') return failAt(p, "Unterminated string.");
      if (c < 0x20 && c != '\t') return failAt(p, "Invalid character within String: " + codePointName(c) + ".");
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int n = decodeUtf8(p, end_, cp);
    if (n == 0) return failAt(p, "Invalid UTF-8 byte: " + byteName(c) + ".");
    if (isSurrogate(cp)) return failAt(p, "Invalid character within String: " + codePointName(cp) + ".");
    p += n;
  }
  if (p >= end_) return failAt(p, "Unterminated string.");

  // With escapes the value is decoded into the arena. It is never longer than the raw
  // text, whose extent is found first.
  const char* bound = p;
  while (bound < end_ && *bound != '"' && *bound != '\n' && *bound != '\r') bound += (*bound == '\\') ? 2 : 1;
  if (bound > end_) bound = end_;
  char* buffer = arena_.allocateArray<char>(static_cast<std::size_t>(bound - chunk) + 1);
  char* out = buffer;
  // The part before the first backslash has been checked already and is copied whole.
  std::memcpy(out, chunk, static_cast<std::size_t>(p - chunk));
  out += p - chunk;
  while (p < end_) {
    uchar c = uchar(*p);
    if (c == '"') {
      std::size_t size = static_cast<std::size_t>(out - buffer);
      // Gives back the room the escapes saved. Nothing else is allocated from the arena in
      // between, so the buffer is still its last block.
      arena_.shrinkLast(buffer, size);
      return makeToken(token, TokenKind::String, start, p + 1, std::string_view(buffer, size));
    }
    if (c == '\\') {
      if (!readEscape(p, out)) return false;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n' || c == '\r') return failAt(p, "Unterminated string.");
      if (c < 0x20 && c != '\t') return failAt(p, "Invalid character within String: " + codePointName(c) + ".");
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int n = decodeUtf8(p, end_, cp);
    if (n == 0) return failAt(p, "Invalid UTF-8 byte: " + byteName(c) + ".");
    if (isSurrogate(cp)) return failAt(p, "Invalid character within String: " + codePointName(cp) + ".");
    std::memcpy(out, p, static_cast<std::size_t>(n));
    out += n;
    p += n;
  }
  return failAt(p, "Unterminated string.");
}

// Finds the closing quotes and checks the characters; blockStringValue() then makes the value from
// the raw text. Line ends are counted in locals, so a failure part way leaves line_ and lineStart_
// at the opening line, from which fail() counts.
bool Lexer::readBlockString(Token& token, const char* start) {
  const char* p = start + 3;
  uint32_t lines = 0;
  const char* lastLineStart = nullptr;
  while (p < end_) {
    uchar c = uchar(*p);
    if (c == '"' && end_ - p >= 3 && p[1] == '"' && p[2] == '"') {
      std::string_view raw(start + 3, static_cast<std::size_t>(p - start - 3));
      makeToken(token, TokenKind::BlockString, start, p + 3, blockStringValue(raw, arena_));
      // With no line end inside, lineStart_ must stay, since lastLineStart is still null.
      if (lines > 0) {
        line_ += lines;
        lineStart_ = lastLineStart;
      }
      return true;
    }
    // An escaped triple quote is content and must not close the string, so its four bytes are
    // passed together. Other backslashes are ordinary characters here.
    if (c == '\\' && end_ - p >= 4 && p[1] == '"' && p[2] == '"' && p[3] == '"') {
      p += 4;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n' || c == '\r') {
        p += (c == '\r' && end_ - p >= 2 && p[1] == '\n') ? 2 : 1;
        ++lines;
        lastLineStart = p;
        continue;
      }
      if (c < 0x20 && c != '\t') return failAt(p, "Invalid character within String: " + codePointName(c) + ".");
      ++p;
      continue;
    }
    uint32_t cp = 0;
    int n = decodeUtf8(p, end_, cp);
    if (n == 0) return failAt(p, "Invalid UTF-8 byte: " + byteName(c) + ".");
    if (isSurrogate(cp)) return failAt(p, "Invalid character within String: " + codePointName(cp) + ".");
    p += n;
  }
  return failAt(p, "Unterminated string.");
}

namespace {

// Offsets of one line in the raw text. For "ab\r\ncd" the first line is 0, 2, 4 and the second 4,
// 6, 6; next equal to end marks the last line.
struct RawLine {
  std::size_t begin;
  std::size_t end;        // before the line terminator
  std::size_t next;       // after the line terminator (or the text's end)
};

inline RawLine lineAt(std::string_view raw, std::size_t from) {
  std::size_t i = from;
  while (i < raw.size() && raw[i] != '\n' && raw[i] != '\r') ++i;
  std::size_t next = i;
  if (next < raw.size()) next += (raw[next] == '\r' && next + 1 < raw.size() && raw[next + 1] == '\n') ? 2 : 1;
  return {from, i, next};
}

inline std::size_t leadingWhiteSpace(std::string_view raw, const RawLine& line) {
  std::size_t i = line.begin;
  while (i < line.end && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  return i - line.begin;
}

constexpr std::string_view kEscapedTripleQuote = "\\\"\"\"";

}  // namespace

std::string_view blockStringValue(std::string_view raw, Arena& arena) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t commonIndent = kNone;
  std::size_t firstLine = kNone, lastLine = kNone;  // indexes of the first and last non-blank lines
  std::size_t firstBegin = 0, lastNext = 0;         // where they start and end in `raw`
  std::size_t index = 0;
  std::size_t pos = 0;
  while (true) {
    RawLine line = lineAt(raw, pos);
    std::size_t indent = leadingWhiteSpace(raw, line);
    // When the indent is as long as the line, the line is blank; it then neither sets the limits
    // nor lowers the common indent.
    if (indent < line.end - line.begin) {
      if (firstLine == kNone) {
        firstLine = index;
        firstBegin = line.begin;
      }
      lastLine = index;
      lastNext = line.end;
      if (index != 0 && indent < commonIndent) commonIndent = indent;
    }
    if (line.next == line.end) break;  // no terminator: the last line
    pos = line.next;
    ++index;
  }
  // Nothing but blank lines, or no text at all, gives an empty value.
  if (firstLine == kNone) return {};
  if (commonIndent == kNone) commonIndent = 0;

  std::string_view body = raw.substr(firstBegin, lastNext - firstBegin);
  // One line without an escaped triple quote needs no change inside, so the value can be a view
  // into the source and the arena is not used.
  if (firstLine == lastLine && body.find(kEscapedTripleQuote) == std::string_view::npos) {
    if (firstLine != 0) body.remove_prefix(commonIndent);
    return body;
  }

  // The body's size is enough, because each step keeps or shortens the text: indents go, \r\n
  // becomes \n and four bytes of an escape become three.
  char* buffer = arena.allocateArray<char>(body.size() + 1);
  char* out = buffer;
  pos = firstBegin;
  for (index = firstLine; index <= lastLine; ++index) {
    RawLine line = lineAt(raw, pos);
    std::size_t b = line.begin;
    // A blank line in the middle may be shorter than the common indent; the minimum keeps the
    // start from passing its end.
    if (index != 0) b += std::min(commonIndent, line.end - line.begin);
    // Line ends are written before each line but the first, so the value has none at its end, and
    // \r or \r\n come out as \n.
    if (index != firstLine) *out++ = '\n';
    for (std::size_t i = b; i < line.end;) {
      if (raw[i] == '\\' && raw.compare(i, kEscapedTripleQuote.size(), kEscapedTripleQuote) == 0) {
        out[0] = out[1] = out[2] = '"';
        out += 3;
        i += 4;
      } else {
        *out++ = raw[i++];
      }
    }
    pos = line.next;
  }
  std::size_t size = static_cast<std::size_t>(out - buffer);
  arena.shrinkLast(buffer, size);
  return {buffer, size};
}

}  // namespace graph::runtime
