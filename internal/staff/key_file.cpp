#include "internal/staff/key_file.h"

#include <climits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "pkg/files/whole_file.h"
#include "pkg/log/log.h"

namespace staff {
namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";

// Asks OpenSSL's PEM reader about one candidate block; returns its type when it reads the
// candidate as a block. Leaves nothing on this thread's OpenSSL error queue.
std::optional<std::string> readBlockType(std::string_view candidate) {
  if (candidate.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  BIO* bio = BIO_new_mem_buf(candidate.data(), static_cast<int>(candidate.size()));
  if (bio == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  std::optional<std::string> type;
  if (PEM_read_bio(bio, &name, &header, &data, &length) == 1 && name != nullptr) {
    type = std::string(name);
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  ERR_clear_error();
  return type;
}

}  // namespace

std::optional<std::string> firstPemBlockType(std::string_view content) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t blockStart = kNone;  // where the current candidate's begin line starts
  std::size_t lineStart = 0;
  while (lineStart < content.size()) {
    std::size_t newline = content.find('\n', lineStart);
    std::size_t lineEnd = newline == std::string_view::npos ? content.size() : newline + 1;
    std::string_view line = content.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with(kBeginPrefix)) {
      // A block cannot hold another begin line, so a later one starts the next candidate.
      blockStart = lineStart;
    } else if (blockStart != kNone && line.starts_with(kEndPrefix)) {
      std::optional<std::string> type =
          readBlockType(content.substr(blockStart, lineEnd - blockStart));
      if (type) return type;
      blockStart = kNone;
    }
    lineStart = lineEnd;
  }
  return std::nullopt;
}

std::optional<std::string> keyFileProblem(const std::string& path) {
  errors::Result<std::string> file = files::readWholeFile(path);
  if (file.err) return "read key file: " + file.err.message();
  std::optional<std::string> type = firstPemBlockType(file.value);
  if (!type) return std::string("bad key data: not PEM-encoded");
  if (*type != kKeyType) {
    return "unknown key type " + logging::quote(*type) + ", want " + logging::quote(kKeyType);
  }
  return std::nullopt;
}

}  // namespace staff
