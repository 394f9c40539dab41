// The key-file check of login: reading the file, finding the first well-formed PEM block,
// and the log line each kind of bad file gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/staff/key_file.h"
#include "tests/support/test_db.h"
#include "tests/support/temp_folder.h"

namespace {

using internal_test::TempFolder;

constexpr const char* kRsaBegin = "-----BEGIN RSA PRIVATE KEY-----\n";
constexpr const char* kRsaEnd = "-----END RSA PRIVATE KEY-----\n";

std::string block(const std::string& type, const std::string& body) {
  return "-----BEGIN " + type + "-----\n" + body + "-----END " + type + "-----\n";
}

TEST(StaffKeyFile, FirstWellFormedBlockType) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> type;
  };
  const std::string rsa = block("RSA PRIVATE KEY", "QUJD\n");
  const Case cases[] = {
      {"single block", rsa, "RSA PRIVATE KEY"},
      {"body that is no key at all", block("RSA PRIVATE KEY", "bm90IGEga2V5\n"), "RSA PRIVATE KEY"},
      {"text before the block", "Bag Attributes\n  friendlyName: x\n" + rsa, "RSA PRIVATE KEY"},
      {"text after the block", rsa + "trailing words\n", "RSA PRIVATE KEY"},
      {"CRLF line ends", "-----BEGIN RSA PRIVATE KEY-----\r\nQUJD\r\n-----END RSA PRIVATE KEY-----\r\n",
       "RSA PRIVATE KEY"},
      {"no line feed after the end line",
       std::string(kRsaBegin) + "QUJD\n-----END RSA PRIVATE KEY-----", "RSA PRIVATE KEY"},
      {"encryption headers",
       block("RSA PRIVATE KEY",
             "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\nQUJD\n"),
       "RSA PRIVATE KEY"},
      {"other type first", block("PRIVATE KEY", "QUJD\n") + rsa, "PRIVATE KEY"},
      {"lower-case type", block("rsa private key", "QUJD\n"), "rsa private key"},
      {"empty type", block("", "QUJD\n"), ""},
      {"bad base64 in the first block is passed over",
       block("PRIVATE KEY", "QU!D\n") + rsa, "RSA PRIVATE KEY"},
      {"mismatched end label is passed over",
       "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PUBLIC KEY-----\n" + rsa, "RSA PRIVATE KEY"},
      {"begin line inside an open block starts a new one",
       "-----BEGIN PRIVATE KEY-----\n" + rsa, "RSA PRIVATE KEY"},
      {"end line before any begin line", std::string(kRsaEnd) + rsa, "RSA PRIVATE KEY"},
      {"begin line without an end line", std::string(kRsaBegin) + "QUJD\n", std::nullopt},
      {"empty body", std::string(kRsaBegin) + kRsaEnd, std::nullopt},
      {"body without padding", block("RSA PRIVATE KEY", "QQ\n"), std::nullopt},
      {"begin line not at the start of a line", "  " + rsa, std::nullopt},
      {"empty content", "", std::nullopt},
      {"plain text", "this is not a key\n", std::nullopt},
      {"binary bytes", std::string("\x00\xff\x10-----\x00\x80 BEGIN\n\x01", 16), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(staff::firstPemBlockType(c.content), c.type) << c.name;
  }
}

TEST(StaffKeyFile, ManyBrokenBlocksBeforeAGoodOne) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "-----BEGIN X-----\n!!!!\n-----END X-----\n";
  content += block("RSA PRIVATE KEY", "QUJD\n");
  EXPECT_EQ(staff::firstPemBlockType(content), "RSA PRIVATE KEY");
}

TEST(StaffKeyFile, ProblemLinesOfBadFiles) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"missing file", tmp.at("absent.pem"),
       "read key file: open " + tmp.at("absent.pem") + ": No such file or directory"},
      {"empty path", "", "read key file: open : No such file or directory"},
      {"a folder", tmp.path(), "read key file: read " + tmp.path() + ": Is a directory"},
      {"empty file", tmp.write("empty.pem", ""), "bad key data: not PEM-encoded"},
      {"binary file", tmp.write("binary.pem", std::string("\x7f" "ELF\x02\x01\x00\x00\xff\xfe", 10)),
       "bad key data: not PEM-encoded"},
      {"public key", tmp.write("public.pem", block("PUBLIC KEY", "QUJD\n")),
       "unknown key type \"PUBLIC KEY\", want \"RSA PRIVATE KEY\""},
      {"type needing escapes", tmp.write("odd.pem", block("A \"B\" \\C", "QUJD\n")),
       "unknown key type \"A \\\"B\\\" \\\\C\", want \"RSA PRIVATE KEY\""},
      {"good block", tmp.write("good.pem", "comment\n" + block("RSA PRIVATE KEY", "QUJD\n")),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(staff::keyFileProblem(c.path), c.problem) << c.name;
  }
}

TEST(StaffKeyFile, KeysMadeByOpenSsl) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::vector<std::string> command;  // writes tmp/<name>.pem
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"rsa-traditional", {"openssl", "genrsa", "-traditional", "-out", tmp.at("rsa-traditional.pem"), "1024"},
       std::nullopt},
      {"pkcs8", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", tmp.at("pkcs8.pem")},
       "unknown key type \"PRIVATE KEY\", want \"RSA PRIVATE KEY\""},
      {"rsa-pkcs8", {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                     "-out", tmp.at("rsa-pkcs8.pem")},
       "unknown key type \"PRIVATE KEY\", want \"RSA PRIVATE KEY\""},
      {"ec-with-parameters", {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-out",
                              tmp.at("ec-with-parameters.pem")},
       "unknown key type \"EC PARAMETERS\", want \"RSA PRIVATE KEY\""},
  };
  for (const Case& c : cases) {
    testing_support::ProcessResult made = testing_support::runProcess(c.command);
    ASSERT_EQ(made.status, 0) << c.name << ": " << made.output;
    EXPECT_EQ(staff::keyFileProblem(tmp.at(std::string(c.name) + ".pem")), c.problem) << c.name;
  }
}

}  // namespace
