/*
 * Checks the content type guessed from the first bytes of some data. Each table row holds a label,
 * the bytes and the expected type, and small helpers build the formats whose headers depend on
 * lengths or positions. Besides signatures that match, the rows include near misses, which have to
 * fall through to plain text or to application/octet-stream.
 */
#include "server/mime_sniff.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using namespace std::string_literals;

// The name is also turned into the test's own name, so it has to be unique within the table.
struct SniffCase {
  std::string name;
  std::string data;
  std::string want;
};

// Prints only the label, because the data is often binary.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, Signature) {
  EXPECT_EQ(server::sniffContentType(GetParam().data), GetParam().want) << GetParam().name;
}

// Two MPEG-1 Layer III frame headers, 128 kbit/s at 44.1 kHz: frames of 417 bytes.
std::string mp3Frames() {
  // A frame is 144 * 128000 / 44100 = 417 bytes, rounded down: 4 of header and 413 of filler. The
  // second header therefore starts at offset 417, where the first says the next frame begins. The
  // row that cuts the data to 200 bytes loses it and is no longer taken for audio.
  std::string frame = "\xFF\xFB\x90\x00"s;
  std::string data = frame + std::string(413, '\x01') + frame;
  return data;
}

// Builds the leading box of an MP4 file. Brands are four characters each, and compatible may hold
// several in a row.
std::string mp4Header(const std::string& majorBrand, const std::string& compatible) {
  std::string box = "ftyp" + majorBrand + "\0\0\0\0"s + compatible;
  // The size field counts its own four bytes. For "mp42" and "isom" the box text is 16 bytes, so
  // the size is 20, written with the highest byte first.
  const std::size_t size = box.size() + 4;
  std::string out;
  out.push_back(static_cast<char>(size >> 24));
  out.push_back(static_cast<char>(size >> 16));
  out.push_back(static_cast<char>(size >> 8));
  out.push_back(static_cast<char>(size));
  return out + box;
}

// The matroska row below differs only in the name and the byte before it, which shows that the
// shared leading bytes alone do not make a file WebM.
const std::string kWebm = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s;

// Data with NUL bytes needs the s suffix, as a plain literal would end at the first NUL when
// converted to a string. Literals such as the AVI one are split because a hex escape would take
// the following "A" as another digit. Only the first 512 bytes count: a control byte at index 511
// makes the data binary, while a NUL at index 512 goes unseen.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffTest,
    ::testing::Values(
        SniffCase{"doctype", "<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
        SniffCase{"html after whitespace", " \t\r\n<HTML>", "text/html; charset=utf-8"},
        SniffCase{"mixed case tag", "<hEaD >", "text/html; charset=utf-8"},
        SniffCase{"comment", "<!-- x -->", "text/html; charset=utf-8"},
        SniffCase{"short tag", "<p>hi</p>", "text/html; charset=utf-8"},
        SniffCase{"script", "<script>alert(1)</script>", "text/html; charset=utf-8"},
        SniffCase{"tag without terminator", "<htmlx>", "text/plain; charset=utf-8"},
        SniffCase{"tag at end of data", "<html", "text/plain; charset=utf-8"},
        SniffCase{"xml", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
        SniffCase{"xml is case-sensitive", "<?XML version", "text/plain; charset=utf-8"},
        SniffCase{"pdf", "%PDF-1.7\n", "application/pdf"},
        SniffCase{"pdf after blank", " %PDF-1.7", "text/plain; charset=utf-8"},
        SniffCase{"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
        SniffCase{"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        SniffCase{"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        SniffCase{"utf-8 bom", "\xEF\xBB\xBFhi"s, "text/plain; charset=utf-8"},
        SniffCase{"gif87a", "GIF87a\x01\x00"s, "image/gif"},
        SniffCase{"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        SniffCase{"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
        SniffCase{"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        SniffCase{"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        SniffCase{"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        SniffCase{"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
        SniffCase{"avi", "RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
        SniffCase{"aiff", "FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
        SniffCase{"basic audio", ".snd\x00\x00\x00\x18"s, "audio/basic"},
        SniffCase{"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
        SniffCase{"mp3 frames", mp3Frames(), "audio/mpeg"},
        SniffCase{"lone mp3 frame header", mp3Frames().substr(0, 200), "application/octet-stream"},
        SniffCase{"ogg", "OggS\x00\x02"s, "application/ogg"},
        SniffCase{"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        SniffCase{"mp4 major brand", mp4Header("mp42", "isom"), "video/mp4"},
        SniffCase{"mp4 compatible brand", mp4Header("isom", "avc1mp41"), "video/mp4"},
        SniffCase{"iso media without mp4 brand", mp4Header("avif", "mif1"),
                  "application/octet-stream"},
        SniffCase{"webm", kWebm, "video/webm"},
        SniffCase{"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s,
                  "application/octet-stream"},
        SniffCase{"truetype", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
        SniffCase{"opentype", "OTTO\x00\x0B"s, "font/otf"},
        SniffCase{"font collection", "ttcf\x00\x01"s, "font/collection"},
        SniffCase{"woff", "wOFF\x00\x01"s, "font/woff"},
        SniffCase{"woff2", "wOF2\x00\x01"s, "font/woff2"},
        SniffCase{"embedded opentype", std::string(34, '\x01') + "LP\x02\x00"s,
                  "application/vnd.ms-fontobject"},
        SniffCase{"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        SniffCase{"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        SniffCase{"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        SniffCase{"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        SniffCase{"plain text", "hello, world\n", "text/plain; charset=utf-8"},
        SniffCase{"utf-8 text", "selamat pagi \xE2\x98\x80\n"s, "text/plain; charset=utf-8"},
        SniffCase{"escape is text", "\x1B[0m colour"s, "text/plain; charset=utf-8"},
        SniffCase{"empty", "", "text/plain; charset=utf-8"},
        SniffCase{"nul byte", "abc\x00"s, "application/octet-stream"},
        SniffCase{"control byte", "abc\x0B"s, "application/octet-stream"},
        SniffCase{"binary after 512 bytes", std::string(512, 'a') + "\x00"s,
                  "text/plain; charset=utf-8"},
        SniffCase{"binary at byte 512", std::string(511, 'a') + "\x01"s,
                  "application/octet-stream"}),
    [](const ::testing::TestParamInfo<SniffCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "rar 4" becomes "rar_4".
      // Two labels that differ only in punctuation would end up with the same name.
      std::string name;
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can hold.
      for (char c : info.param.name) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

}  // namespace
