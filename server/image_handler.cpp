#include "server/image_handler.h"

#include <cerrno>
#include <memory>
#include <utility>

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

// The requested image opened through `open`, when it is a regular file whose reading
// can begin; an invalid descriptor otherwise.
FileDescriptor openReadableFile(const FileOpener& open, const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  FileDescriptor file(open(path));
  if (!file.valid()) return {};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  char byte;
  ssize_t n;
  do {
    n = ::pread(file.get(), &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {};
  return file;
}

boost::asio::awaitable<void> writeInvalid(web::ResponseWriter& w, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  co_await w.write(text);
}

struct ImageSources {
  KeyReader getKey;
  FileOpener open;
};

// The request's work. `sources` is held by the coroutine frame itself, so the answer does
// not depend on the handler object outliving the call.

boost::asio::awaitable<void> serveImage(std::shared_ptr<const ImageSources> sources,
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

  const KeyReader& getKey = sources->getKey;
  std::string urlPath;
  if (std::string_view key = folderKey(typeAbsensi); !key.empty()) {
    // A kind without a folder has no images: its path would be relative to the working
    // directory, which holds the configuration and the key file.
    if (std::string folder = getKey(key); !folder.empty()) urlPath = folder + subfolder + "/" + imgname;
  }
  if (FileDescriptor image = openReadableFile(sources->open, urlPath); image.valid()) {
    co_await serveOpenedFile(w, r, std::move(image), std::move(urlPath));
    co_return;
  }
  co_await serveFile(w, r, getKey("notFoundImage"));
}

}  // namespace

web::Handler imageHandler(KeyReader getKey, FileOpener open) {
  auto sources = std::make_shared<const ImageSources>(ImageSources{std::move(getKey), std::move(open)});
  return [sources](web::ResponseWriter& w, web::Request& r) { return serveImage(sources, w, r); };
}

web::Handler imageHandler(KeyReader getKey) { return imageHandler(std::move(getKey), openForServing); }

}  // namespace server
