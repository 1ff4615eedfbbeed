/*
 * Builds the one-line host description from uname, /proc/cpuinfo, sysconf and the thread counts.
 */
#include "engines/parakeet/host_summary.h"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "engines/runtime/usable_processors.h"

namespace hushscribe::parakeet {
namespace {

std::string processorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Takes the first "model name" line and drops the spaces after its colon; an unreadable file
    // or a missing line gives "unknown".
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return "unknown";
}

double memoryGigabytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, which yields 0 here; 4,063,232 pages of 4096 bytes give 15.5
  // GB.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<double>(pages) * static_cast<double>(pageSize) / (1024.0 * 1024 * 1024);
}

}  // namespace

std::string hostSummary() {
  utsname system{};
  // When uname fails, the line shows "Linux ?" with arch "?".
  const bool known = uname(&system) == 0;
  return fmt::format("{} {}, arch={}, chip={}, cores={}, usable={}, mem={:.1f} GB",
                     known ? system.sysname : "Linux", known ? system.release : "?",
                     known ? system.machine : "?", processorName(),
                     std::thread::hardware_concurrency(), runtime::usableProcessors(),
                     memoryGigabytes());
}

}  // namespace hushscribe::parakeet
