#include "server/mime_sniff.h"

#include <array>
#include <cstdint>

namespace server {
namespace {

using Bytes = std::string_view;

std::uint8_t at(Bytes d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

// The standard's whitespace bytes, skipped before some patterns.
bool isWhitespaceByte(std::uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Binary data bytes: control characters other than TAB, LF, FF, CR and ESC.
bool isBinaryByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// A byte pattern with a mask; a mask byte 0x00 accepts any byte, 0xDF accepts either
// case of an ASCII letter.
struct MaskedPattern {
  Bytes pattern;
  Bytes mask;  // empty: every byte must be equal
  bool skipWhitespace;
  std::string_view type;
};

bool matchesMasked(Bytes data, const MaskedPattern& p) {
  std::size_t s = 0;
  if (p.skipWhitespace) {
    while (s < data.size() && isWhitespaceByte(at(data, s))) ++s;
  }
  if (data.size() - s < p.pattern.size()) return false;
  for (std::size_t i = 0; i < p.pattern.size(); ++i) {
    const std::uint8_t m = p.mask.empty() ? 0xFF : at(p.mask, i);
    if ((at(data, s + i) & m) != (at(p.pattern, i) & m)) return false;
  }
  return true;
}

// An HTML signature: a case-insensitive tag opening after leading whitespace, followed
// by a tag-terminating byte (a blank or ">").
bool matchesHtmlTag(Bytes data, std::string_view tag) {
  std::size_t s = 0;
  while (s < data.size() && isWhitespaceByte(at(data, s))) ++s;
  if (data.size() - s < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    std::uint8_t b = at(data, s + i);
    if (b >= 'a' && b <= 'z') b -= 0x20;
    if (b != static_cast<std::uint8_t>(tag[i])) return false;
  }
  const std::uint8_t end = at(data, s + tag.size());
  return end == 0x20 || end == 0x3E;
}

constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV",   "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",    "<P",     "<!--"};

using namespace std::string_view_literals;

// Rows in the order the standard tries them, after the HTML tags.
const std::array<MaskedPattern, 5> kDocumentPatterns = {{
    {"<?xml"sv, ""sv, true, "text/xml; charset=utf-8"},
    {"%PDF-"sv, ""sv, false, "application/pdf"},
    {"%!PS-Adobe-"sv, ""sv, false, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
}};

const MaskedPattern kUtf8Bom = {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false,
                                "text/plain; charset=utf-8"};

const std::array<MaskedPattern, 8> kImagePatterns = {{
    {"\x00\x00\x01\x00"sv, ""sv, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, false, "image/x-icon"},
    {"BM"sv, ""sv, false, "image/bmp"},
    {"GIF87a"sv, ""sv, false, "image/gif"},
    {"GIF89a"sv, ""sv, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, false, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, false, "image/jpeg"},
}};

const std::array<MaskedPattern, 7> kAudioVideoPatterns = {{
    {".snd"sv, ""sv, false, "audio/basic"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {"ID3"sv, ""sv, false, "audio/mpeg"},
    {"OggS\x00"sv, ""sv, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, ""sv, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
}};

const std::array<MaskedPattern, 6> kFontPatterns = {{
    // Embedded OpenType: "LP" at offset 34.
    {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36),
     std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF",
                      36),
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, ""sv, false, "font/ttf"},
    {"OTTO"sv, ""sv, false, "font/otf"},
    {"ttcf"sv, ""sv, false, "font/collection"},
    {"wOFF"sv, ""sv, false, "font/woff"},
    {"wOF2"sv, ""sv, false, "font/woff2"},
}};

const std::array<MaskedPattern, 4> kArchivePatterns = {{
    {"\x1F\x8B\x08"sv, ""sv, false, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, ""sv, false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, false, "application/x-rar-compressed"},
}};

std::uint32_t bigEndian32(Bytes d, std::size_t i) {
  return (std::uint32_t{at(d, i)} << 24) | (std::uint32_t{at(d, i + 1)} << 16) |
         (std::uint32_t{at(d, i + 2)} << 8) | std::uint32_t{at(d, i + 3)};
}

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool isMp4(Bytes d) {
  if (d.size() < 12) return false;
  const std::uint32_t boxSize = bigEndian32(d, 0);
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;  // the major brand
  for (std::size_t i = 16; i + 3 <= boxSize; i += 4) {  // the compatible brands
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// The length in bytes of the EBML variable-size integer starting at `i`.
std::size_t vintLength(Bytes d, std::size_t i) {
  std::uint8_t mask = 0x80;
  std::size_t length = 1;
  while (length < 8 && (at(d, i) & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML document whose DocType element (0x4282) says "webm" within the first 38 bytes.
bool isWebm(Bytes d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
    if (at(d, i) != 0x42 || at(d, i + 1) != 0x82) continue;
    std::size_t j = i + 2;
    if (j >= d.size()) return false;
    j += vintLength(d, j);
    if (j + 4 > d.size()) return false;
    while (j < d.size() && at(d, j) == 0x00) ++j;  // the value may be zero-padded
    return d.substr(j, 4) == "webm";
  }
  return false;
}

// An MPEG audio frame header at `s` with a usable layer, bit rate and sample rate.
bool isMp3Header(Bytes d, std::size_t s) {
  if (d.size() < s + 4) return false;
  if (at(d, s) != 0xFF || (at(d, s + 1) & 0xE0) != 0xE0) return false;  // frame sync
  const int version = (at(d, s + 1) & 0x18) >> 3;
  const int layer = (at(d, s + 1) & 0x06) >> 1;
  const int bitRate = (at(d, s + 2) & 0xF0) >> 4;
  const int sampleRate = (at(d, s + 2) & 0x0C) >> 2;
  return version != 1 && layer != 0 && bitRate != 15 && sampleRate != 3;
}

// The length of the frame whose header is at `s` (after isMp3Header), counted with the
// bit-rate and sample-rate tables of the header's MPEG version.
std::int64_t mp3FrameSize(Bytes d, std::size_t s) {
  static constexpr std::int64_t kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,
                                                 64000,  80000,  96000,  112000, 128000,
                                                 160000, 192000, 224000, 256000, 320000};
  static constexpr std::int64_t kMpeg2Rates[] = {0,     8000,  16000,  24000,  32000,
                                                 40000, 48000, 56000,  64000,  80000,
                                                 96000, 112000, 128000, 144000, 160000};
  static constexpr std::int64_t kSampleRates[] = {44100, 48000, 32000};
  const int version = (at(d, s + 1) & 0x18) >> 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int bitRateIndex = (at(d, s + 2) & 0xF0) >> 4;
  const int sampleRateIndex = (at(d, s + 2) & 0x0C) >> 2;
  const bool padded = (at(d, s + 2) & 0x02) != 0;
  const bool mpeg1 = version == 3;
  const std::int64_t bitRate = mpeg1 ? kMpeg1Rates[bitRateIndex] : kMpeg2Rates[bitRateIndex];
  const std::int64_t frequency =
      kSampleRates[sampleRateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  const std::int64_t scale = mpeg1 ? 144 : 72;
  return bitRate * scale / frequency + (padded ? 1 : 0);
}

// MPEG audio without an ID3 tag: a frame header at the start and another right after
// the first frame.
bool isMp3WithoutId3(Bytes d) {
  if (!isMp3Header(d, 0)) return false;
  const std::int64_t skipped = mp3FrameSize(d, 0);
  if (skipped < 4 || skipped > static_cast<std::int64_t>(d.size())) return false;
  return isMp3Header(d, static_cast<std::size_t>(skipped));
}

template <std::size_t N>
std::string_view firstMatch(Bytes data, const std::array<MaskedPattern, N>& rows) {
  for (const MaskedPattern& row : rows) {
    if (matchesMasked(data, row)) return row.type;
  }
  return {};
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (matchesHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (auto type = firstMatch(data, kDocumentPatterns); !type.empty()) return type;
  if (matchesMasked(data, kUtf8Bom)) return kUtf8Bom.type;
  if (auto type = firstMatch(data, kImagePatterns); !type.empty()) return type;
  if (auto type = firstMatch(data, kAudioVideoPatterns); !type.empty()) return type;
  if (isMp4(data)) return "video/mp4";
  if (isWebm(data)) return "video/webm";
  if (isMp3WithoutId3(data)) return "audio/mpeg";
  if (auto type = firstMatch(data, kFontPatterns); !type.empty()) return type;
  if (auto type = firstMatch(data, kArchivePatterns); !type.empty()) return type;

  for (char c : data) {
    if (isBinaryByte(static_cast<std::uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace server
