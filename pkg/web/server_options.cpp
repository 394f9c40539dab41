/*
 * Derives connection caps from the descriptor limit and loop count.
 */
#include "pkg/web/server_options.h"

#include <algorithm>
#include <cstdint>

namespace web {

namespace {

std::size_t reserveFor(std::size_t loops) { return 256 + 4 * loops; }

}  // namespace

std::size_t largestMaxConnections(std::size_t openFiles, std::size_t loops) {
  const std::size_t reserve = reserveFor(loops);
  // The comparison keeps the unsigned subtraction from wrapping.
  return openFiles > reserve ? openFiles - reserve : 1;
}

std::size_t defaultMaxConnections(std::size_t openFiles, std::size_t loops) {
  // 1024 files, 4 loops: reserve 272, 752 left, cap 564.
  return std::max<std::size_t>(1, largestMaxConnections(openFiles, loops) * 3 / 4);
}

}  // namespace web
