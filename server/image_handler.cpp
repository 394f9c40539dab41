#include "server/image_handler.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/file_server.h"

namespace server {
namespace {

// The configuration key of the folder of an attendance kind, or "" for other kinds.
std::string_view folderKey(std::string_view typeAbsensi) {
  if (typeAbsensi == "clockin") return "clockInFolder";
  if (typeAbsensi == "clockout") return "clockOutFolder";
  if (typeAbsensi == "cuti") return "cutiFolder";
  if (typeAbsensi == "ijin") return "ijinFolder";
  return {};
}

// Whether `path` names a regular file whose reading can begin. The contents are not
// kept: the file is opened again to be sent.
bool canReadFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (readable) {
    char byte;
    ssize_t n;
    do {
      n = ::pread(fd, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    readable = n >= 0;
  }
  ::close(fd);
  return readable;
}

boost::asio::awaitable<void> writeInvalid(web::ResponseWriter& w, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  co_await w.write(text);
}

// The request's work. `keys` is held by the coroutine frame itself, so the answer does
// not depend on the handler object outliving the call.
boost::asio::awaitable<void> serveImage(std::shared_ptr<const KeyReader> keys,
                                        web::ResponseWriter& w, const web::Request& r) {
  const std::string typeAbsensi(r.param("typeAbsensi"));
  const std::string subfolder(r.param("subfolder"));
  const std::string imgname(r.param("imgname"));
  if (typeAbsensi.empty()) {
    co_await writeInvalid(w, "Invalid typeAbsensi");
    co_return;
  }
  if (subfolder.empty()) {
    co_await writeInvalid(w, "Invalid subfolder");
    co_return;
  }
  // Checked here as well as in serveFile, so that nothing is looked up on disk first.
  if (hasDotDotElement(r.path)) {
    co_await web::writeError(w, "invalid URL path", 400);
    co_return;
  }

  const KeyReader& getKey = *keys;
  std::string urlPath;
  if (std::string_view key = folderKey(typeAbsensi); !key.empty()) {
    // A kind without a folder has no images: its path would be relative to the working
    // directory, which holds the configuration and the key file.
    if (std::string folder = getKey(key); !folder.empty()) urlPath = folder + subfolder + "/" + imgname;
  }
  if (!canReadFile(urlPath)) urlPath = getKey("notFoundImage");
  co_await serveFile(w, r, std::move(urlPath));
}

}  // namespace

web::Handler imageHandler(KeyReader getKey) {
  auto keys = std::make_shared<const KeyReader>(std::move(getKey));
  return [keys](web::ResponseWriter& w, web::Request& r) { return serveImage(keys, w, r); };
}

}  // namespace server
