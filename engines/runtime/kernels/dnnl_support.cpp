/*
 * Keeps one oneDNN CPU engine for the process and one stream per thread on it. SingleThreaded
 * narrows OpenMP to one thread and restores the earlier count when destroyed.
 */
#include "engines/runtime/kernels/dnnl_support.h"

#include <omp.h>

namespace hushscribe::runtime::kernels {

dnnl::engine& cpuEngine() {
  static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

dnnl::stream& threadStream() {
  thread_local dnnl::stream stream(cpuEngine());
  return stream;
}

SingleThreaded::SingleThreaded() : previous_(omp_get_max_threads()) {
  // The count is changed only when it differs, and the destructor tests the same condition.
  if (previous_ != 1) omp_set_num_threads(1);
}

SingleThreaded::~SingleThreaded() {
  if (previous_ != 1) omp_set_num_threads(previous_);
}

}  // namespace hushscribe::runtime::kernels
