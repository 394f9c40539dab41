/*
 * Picks four threads per reported core, and no fewer than 32 in total.
 */
#include "pkg/concurrency/worker_pool.h"

#include <algorithm>
#include <thread>

namespace concurrency {

std::size_t WorkerPool::defaultSize() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(32, cores * 4);
}

}  // namespace concurrency
