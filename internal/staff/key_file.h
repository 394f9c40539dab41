// The check of the key file that login requires.
//
// The file named by the configuration key "privatekey" must hold, as its first well-formed
// PEM block (RFC 7468), a block of type "RSA PRIVATE KEY". Text before the block is
// skipped, and only the block's type matters: the key material is neither parsed nor used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace staff {

// The type login requires of the key file's first PEM block.
inline constexpr std::string_view kKeyType = "RSA PRIVATE KEY";

// The type (the label after "-----BEGIN ") of the first well-formed PEM block in
// `content`, or none when no block is well formed.
//
// A block starts with a line that begins with "-----BEGIN " and ends with the first
// following line that begins with "-----END ". Each such candidate is given to OpenSSL's
// PEM reader, which checks the boundary lines, the optional headers and the base64 body; a
// candidate it refuses (bad base64, mismatched labels, an empty body, a label longer than
// its line buffer) is passed over and the search goes on after it. Every line is looked at
// once, so the work is linear in the size of the content.
std::optional<std::string> firstPemBlockType(std::string_view content);

// Reads the key file at `path` and checks it. Returns none when the file passes, else the
// log line that says why it does not:
//   "read key file: <read error>"
//   "bad key data: not PEM-encoded"
//   "unknown key type \"<type>\", want \"RSA PRIVATE KEY\""
std::optional<std::string> keyFileProblem(const std::string& path);

}  // namespace staff
