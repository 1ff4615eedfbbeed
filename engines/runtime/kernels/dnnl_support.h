#pragma once

#include <dnnl.hpp>

namespace hushscribe::runtime::kernels {

// The CPU engine all our oneDNN primitives run on.
dnnl::engine& cpuEngine();

// A stream of the calling thread, on cpuEngine().
dnnl::stream& threadStream();

// oneDNN parallelises with OpenMP on its own; our callers already run one product per thread,
// and idle OpenMP workers would spin on a core another program needs. Holds OpenMP to one
// thread for its lifetime.
class SingleThreaded {
 public:
  SingleThreaded();
  ~SingleThreaded();
  SingleThreaded(const SingleThreaded&) = delete;
  SingleThreaded& operator=(const SingleThreaded&) = delete;

 private:
  int previous_;
};

}  // namespace hushscribe::runtime::kernels
