// The media type of a file by the extension of its name.
#pragma once

#include <string_view>

namespace server {

// The media type for the extension of the last element of `path` ("a/b.JPG" -> ".jpg" ->
// "image/jpeg"). Extensions are compared case-insensitively; the extension is the text
// from the last "." of the file name on. Text types carry "; charset=utf-8". Gives ""
// when the name has no extension or the extension is not in the table.
std::string_view mediaTypeForPath(std::string_view path);

}  // namespace server
