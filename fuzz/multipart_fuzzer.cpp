// Any bytes as a multipart body: the form reader walks the parts or stops with an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  transport::MultipartReader reader(text, "B");
  for (int i = 0; i < 10000; ++i) {
    auto part = reader.nextPart();
    if (part.err || !part.value) break;
    (void)part.value->formName();
    (void)part.value->fileName();
  }
  return 0;
}
