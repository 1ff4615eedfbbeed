#pragma once

#include <filesystem>
#include <optional>

namespace hushscribe::runtime {

// How many processors this process may keep busy at once: the ones its affinity mask allows
// (taskset, cpusets), fewer when its control group's CPU quota grants less time (containers,
// CPUQuota= of a systemd unit), and at least 1. Read afresh on every call.
int usableProcessors();

// The CPU quota of the control group the process belongs to, in whole processors rounded up (a
// quota of 1.5 processors' time keeps 2 threads busy part of the time); nothing when no quota is
// set or none can be read. `membershipFile` lists the process's groups as /proc/self/cgroup does;
// `hierarchyRoot` is where the control group file systems are mounted (/sys/fs/cgroup). A quota
// on an ancestor binds its descendants too, so the smallest on the way up counts. The unified
// hierarchy's cpu.max is read first, the older cpu controller's cfs quota when it sets none.
std::optional<int> cgroupProcessorQuota(const std::filesystem::path& membershipFile,
                                        const std::filesystem::path& hierarchyRoot);

}  // namespace hushscribe::runtime
