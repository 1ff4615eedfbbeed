// Prints the processors this process may use and the size of the shared pool, for tests that
// start it under a narrowed affinity mask.
#include <cstdio>

#include "engines/runtime/thread_pool.h"
#include "engines/runtime/usable_processors.h"

int main() {
  using namespace hushscribe::runtime;
  std::printf("%d %d\n", usableProcessors(), ThreadPool::shared().threadCount());
  return 0;
}
