// The service's schema sources, compiled into the binary from the files of this folder.
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace graphqls {

// The sources in loading order, each as (name, text): "../graphqls/schema.graphqls",
// "../graphqls/staff.graphqls", "../graphqls/transabsensi.graphqls". The texts live as
// long as the program.
std::span<const std::pair<std::string_view, std::string_view>> sources();

}  // namespace graphqls
