#include "internal/transabsensi/selfie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace transabsensi {
namespace {

errors::Error systemError(std::string_view operation, const std::string& path, int code) {
  return errors::New(fmt::format("{} {}: {}", operation, path, std::strerror(code)));
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void trimTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

SelfieNames selfieNames(const std::tm& local, std::string_view staffNumber,
                        std::string_view document) {
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  SelfieNames names;
  names.clockTime = fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  names.fileName = fmt::format("clockin_{}_{:04}-{:02}-{:02}_{:02}_{:02}_{:02}.jpg", staffNumber,
                               year, month, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec);
  names.month = fmt::format("{:04}{:02}", year, month);
  names.folder = fmt::format("{}selfie_attachment/{}/", document, names.month);
  names.photoPath = fmt::format("selfie_attachment/{}/{}", names.month, names.fileName);
  return names;
}

bool usableInFileName(std::string_view staffNumber) {
  if (staffNumber.empty() || staffNumber == "." || staffNumber == "..") return false;
  return staffNumber.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

errors::Error createFolders(const std::string& path) {
  // Walk up to the nearest folder that exists, then create the missing ones downwards.
  std::vector<std::string> missing;
  std::string current = path;
  trimTrailingSlashes(current);
  while (!current.empty() && current != "/") {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      return systemError("mkdir", missing.empty() ? current : missing.back(),
                         missing.empty() ? EEXIST : ENOTDIR);
    }
    if (errno != ENOENT) return systemError("mkdir", current, errno);
    missing.push_back(current);
    const std::size_t slash = current.find_last_of('/');
    if (slash == std::string::npos) break;
    current.resize(slash == 0 ? 1 : slash);
    trimTrailingSlashes(current);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) == 0) continue;
    const int code = errno;
    if (code == EEXIST && isFolder(*it)) continue;  // made meanwhile by someone else
    return systemError("mkdir", *it, code);
  }
  return {};
}

errors::Error writeFileDurably(const std::string& folder, const std::string& fileName,
                               std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const std::string finalPath = folder + fileName;

  std::string tempPath;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tempPath = fmt::format("{}.{}.{}-{}.tmp", folder, fileName, ::getpid(),
                           counter.fetch_add(1, std::memory_order_relaxed));
    fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) return systemError("open", finalPath, errno);
  }

  auto fail = [&](std::string_view operation, int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempPath.c_str());
    return systemError(operation, finalPath, code);
  };

  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
  if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) return fail("rename", errno);

  // Make the new name itself durable. The file is complete and in place by now, so a
  // failure here is not reported.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return {};
}

}  // namespace transabsensi
