#include "engines/runtime/usable_processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace hushscribe::runtime {
namespace {

namespace fs = std::filesystem;

std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The first word of the file, as a whole number.
std::optional<std::int64_t> numberIn(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return wholeNumber(word);
}

// `quota` microseconds of CPU time in every `period` as whole processors, rounded up; a quota
// that is not positive (-1 in the older hierarchy) sets no limit.
std::optional<int> processorsFor(std::optional<std::int64_t> quota,
                                 std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const std::int64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(processors, std::numeric_limits<int>::max()));
}

// cpu.max holds "max 100000" without a quota and "150000 100000" with one.
std::optional<int> unifiedQuota(const fs::path& group) {
  std::ifstream in(group / "cpu.max");
  std::string quota, period;
  if (!(in >> quota >> period) || quota == "max") return std::nullopt;
  return processorsFor(wholeNumber(quota), wholeNumber(period));
}

std::optional<int> legacyQuota(const fs::path& group) {
  return processorsFor(numberIn(group / "cpu.cfs_quota_us"), numberIn(group / "cpu.cfs_period_us"));
}

// The smallest quota of `group` and its ancestors in the hierarchy mounted at `mount`. Folders
// that are not there are passed over: a container sees its own group at the mount while its
// membership names the group's path on the host.
std::optional<int> smallestQuotaUpFrom(
    const fs::path& mount, const std::string& group,
    const std::function<std::optional<int>(const fs::path&)>& quotaOf) {
  fs::path relative = fs::path(group).relative_path().lexically_normal();
  // A group outside this namespace's view: only the mount's own limit is known.
  if (!relative.empty() && *relative.begin() == "..") relative.clear();
  std::optional<int> smallest;
  for (fs::path at = relative;; at = at.parent_path()) {
    if (const auto quota = quotaOf(mount / at)) {
      smallest = std::min(smallest.value_or(*quota), *quota);
    }
    if (at.empty()) break;
  }
  return smallest;
}

struct Membership {
  std::optional<std::string> unifiedGroup;  // the "0::" line
  std::optional<std::string> cpuGroup;      // the line of the older hierarchy's cpu controller
  std::string cpuControllers;               // that line's controller list ("cpu,cpuacct")
};

// Lines of "hierarchy-id:controller,controller:path".
Membership readMembership(const fs::path& file) {
  Membership membership;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      membership.unifiedGroup = path;
      continue;
    }
    // The controllers are a comma-separated list; "cpu" must be one of them, not a part of one.
    if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      membership.cpuGroup = path;
      membership.cpuControllers = controllers;
    }
  }
  return membership;
}

int affinityProcessors() {
  // The mask grows with the machine; a set too small for the kernel's is refused with EINVAL.
  for (int capacity = 1024; capacity <= (1 << 20); capacity *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(capacity),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(capacity);
    if (sched_getaffinity(0, bytes, set.get()) == 0) return CPU_COUNT_S(bytes, set.get());
    if (errno != EINVAL) break;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

std::optional<int> cgroupProcessorQuota(const fs::path& membershipFile,
                                        const fs::path& hierarchyRoot) {
  const Membership membership = readMembership(membershipFile);
  if (membership.unifiedGroup) {
    if (const auto quota =
            smallestQuotaUpFrom(hierarchyRoot, *membership.unifiedGroup, unifiedQuota)) {
      return quota;
    }
  }
  if (!membership.cpuGroup) return std::nullopt;
  // The controller is mounted under its list's name, with a link named "cpu" when it is shared.
  for (const fs::path& mount : {hierarchyRoot / membership.cpuControllers, hierarchyRoot / "cpu"}) {
    std::error_code error;
    if (!fs::is_directory(mount, error)) continue;
    return smallestQuotaUpFrom(mount, *membership.cpuGroup, legacyQuota);
  }
  return std::nullopt;
}

int usableProcessors() {
  int processors = affinityProcessors();
  if (const auto quota = cgroupProcessorQuota("/proc/self/cgroup", "/sys/fs/cgroup")) {
    processors = std::min(processors, *quota);
  }
  return std::max(1, processors);
}

}  // namespace hushscribe::runtime
