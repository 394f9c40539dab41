// Names and storage of clock-in selfies.
//
// A selfie of staff number AB12 taken at local time 2024-01-20 14:03:09 is stored as
//   <document>selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg
// and recorded with the photo path "selfie_attachment/202401/clockin_ab12_...jpg",
// relative to the document folder. The document folder is used as a plain prefix.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace transabsensi {

// Permissions of new month folders and selfie files, before the file-creation mask.
inline constexpr mode_t kFolderMode = 0755;
inline constexpr mode_t kFileMode = 0644;

// Everything one clock-in derives from one reading of the clock.
struct SelfieNames {
  std::string clockTime;  // "14:03:09"
  std::string fileName;   // "clockin_ab12_2024-01-20_14_03_09.jpg"
  std::string month;      // "202401"
  std::string folder;     // document + "selfie_attachment/202401/"
  std::string photoPath;  // "selfie_attachment/202401/" + fileName
};

// `staffNumber` goes into the file name as given (the caller lower-cases it).
SelfieNames selfieNames(const std::tm& local, std::string_view staffNumber,
                        std::string_view document);

// Whether a staff number can stand inside a file name without naming another folder: it is
// not empty, not "." or "..", and holds no "/", "\" or NUL byte.
bool usableInFileName(std::string_view staffNumber);

// Creates the folder and every missing parent with kFolderMode; folders that exist
// already (also ones made by a concurrent call) are fine. Error: "mkdir <folder>: <reason>"
// naming the folder that could not be made.
errors::Error createFolders(const std::string& path);

// Stores `bytes` as folder + fileName so that the file is either absent or complete: the
// bytes go to a new hidden file in the same folder (mode kFileMode), are flushed to stable
// storage and the file is renamed into place, replacing an existing one. On any failure the
// temporary file is removed and the error names the final path:
// "open|write|sync|close|rename <folder><fileName>: <reason>".
errors::Error writeFileDurably(const std::string& folder, const std::string& fileName,
                               std::string_view bytes);

}  // namespace transabsensi
