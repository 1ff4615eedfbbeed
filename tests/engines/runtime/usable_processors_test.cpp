/*
 * Tests cgroupProcessorQuota against cgroup layouts written into a temporary folder. Each
 * QuotaCase writes a membership file and quota files under a fake hierarchy root, then compares
 * the parsed processor count, or nothing, with the expected value. The cases cover the unified
 * cpu.max format, the legacy cfs_quota_us/cfs_period_us pair under joined or separate controller
 * mounts, ancestor groups, container views and malformed text. A separate probe program then
 * reports usableProcessors and the shared pool size. It runs once pinned to one processor by
 * taskset and once unpinned, where both values must equal the smaller of this test's affinity set
 * and the real quota.
 */
#include "engines/runtime/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace hushscribe::runtime {
namespace {

struct QuotaCase {
  const char* name;
  std::optional<std::string> membership;     // /proc/self/cgroup's text; nothing: no such file
  std::map<std::string, std::string> files;  // under the hierarchy's root
  // The expected result: nothing when no quota applies or when the input cannot be read.
  std::optional<int> processors;
};

// Lets gtest name a failing parameter by its case name instead of printing its raw bytes.
void PrintTo(const QuotaCase& row, std::ostream* out) { *out << row.name; }

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuota, IsReadFromTheGroupAndItsAncestors) {
  const auto& row = GetParam();
  testing::TemporaryFolder folder;
  const auto root = folder / "cgroup";
  for (const auto& [name, text] : row.files) {
    // Makes the file's directories first, because a name such as "app.slice/hush.service/cpu.max"
    // spans several path parts.
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  }
  // The root must exist even when a case lists no files, as in noQuotaFile.
  std::filesystem::create_directories(root);
  // When membership is empty the file is never written, which is the condition noMembershipFile
  // tests.
  if (row.membership) std::ofstream(folder / "membership") << *row.membership;
  EXPECT_EQ(cgroupProcessorQuota(folder / "membership", root), row.processors);
}

const std::string kService = "0::/app.slice/hush.service\n";

// Worked values from the cases below. "150000 100000" is 1.5 processors, rounded up to 2, and
// "5000 100000" is 0.05, raised to 1. In ancestorSmaller, the parent's 1 beats the child's 3. In
// outsideTheNamespace, the root's 300000/50000 gives 6. Legacy 250000/100000 gives 2.5, rounded up
// to 3. In hybridFallsBackToLegacy, the unified "max" gives way to the legacy 1. A quota seen only
// under cpuacct counts for nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupQuota,
    ::testing::Values(
        QuotaCase{"unifiedWithoutQuota",
                  kService,
                  {{"app.slice/hush.service/cpu.max", "max 100000\n"}},
                  std::nullopt},
        QuotaCase{"unifiedRoundedUp",
                  kService,
                  {{"app.slice/hush.service/cpu.max", "150000 100000\n"}},
                  2},
        QuotaCase{
            "unifiedWhole", kService, {{"app.slice/hush.service/cpu.max", "200000 100000\n"}}, 2},
        QuotaCase{
            "unifiedBelowOne", kService, {{"app.slice/hush.service/cpu.max", "5000 100000\n"}}, 1},
        QuotaCase{"ancestorSmaller",
                  kService,
                  {{"app.slice/cpu.max", "100000 100000\n"},
                   {"app.slice/hush.service/cpu.max", "300000 100000\n"}},
                  1},
        QuotaCase{"ancestorLarger",
                  kService,
                  {{"app.slice/cpu.max", "800000 100000\n"},
                   {"app.slice/hush.service/cpu.max", "max 100000\n"},
                   {"cpu.max", "max 100000\n"}},
                  8},
        // A container's own group sits at the mount while its membership names the host's path.
        QuotaCase{"containerView", "0::/docker/4f2a\n", {{"cpu.max", "300000 100000\n"}}, 3},
        QuotaCase{"outsideTheNamespace",
                  "0::/../../other\n",
                  {{"cpu.max", "300000 50000\n"}, {"../other/cpu.max", "100000 100000\n"}},
                  6},
        QuotaCase{"legacySharedMount",
                  "5:cpu,cpuacct:/docker/4f2a\n3:memory:/docker/4f2a\n",
                  {{"cpu,cpuacct/docker/4f2a/cpu.cfs_quota_us", "250000\n"},
                   {"cpu,cpuacct/docker/4f2a/cpu.cfs_period_us", "100000\n"}},
                  3},
        QuotaCase{"legacyCpuLink",
                  "2:cpuacct,cpu:/\n",
                  {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "50000\n"}},
                  2},
        QuotaCase{"legacyWithoutQuota",
                  "2:cpuacct:/\n1:cpu:/\n",
                  {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
                  std::nullopt},
        QuotaCase{"hybridFallsBackToLegacy",
                  "1:cpu:/\n0::/\n",
                  {{"cpu.max", "max 100000\n"},
                   {"cpu/cpu.cfs_quota_us", "100000\n"},
                   {"cpu/cpu.cfs_period_us", "100000\n"}},
                  1},
        QuotaCase{
            "onlyAccountingController",
            "2:cpuacct:/\n",
            {{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}},
            std::nullopt},
        QuotaCase{"noMembershipFile", std::nullopt, {{"cpu.max", "100000 100000\n"}}, std::nullopt},
        QuotaCase{"noQuotaFile", kService, {}, std::nullopt},
        QuotaCase{"legacyWithoutPeriod",
                  "1:cpu:/\n",
                  {{"cpu/cpu.cfs_quota_us", "100000\n"}},
                  std::nullopt},
        QuotaCase{"garbageQuota",
                  kService,
                  {{"app.slice/hush.service/cpu.max", "lots 100000\n"}},
                  std::nullopt},
        QuotaCase{"trailingGarbage",
                  kService,
                  {{"app.slice/hush.service/cpu.max", "150000x 100000\n"}},
                  std::nullopt},
        QuotaCase{
            "noPeriod", kService, {{"app.slice/hush.service/cpu.max", "150000\n"}}, std::nullopt},
        QuotaCase{"zeroPeriod",
                  kService,
                  {{"app.slice/hush.service/cpu.max", "150000 0\n"}},
                  std::nullopt},
        QuotaCase{"legacyGarbage",
                  "1:cpu:/\n",
                  {{"cpu/cpu.cfs_quota_us", "ten\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
                  std::nullopt},
        QuotaCase{"garbageMembership",
                  "nonsense\n\n::\n",
                  {{"cpu.max", "100000 100000\n"}},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both stay 0 when the probe cannot be started or its output cannot be parsed, so the expectations
// fail rather than read garbage.
struct ProbeReport {
  int usable = 0;
  int poolThreads = 0;
};

// Runs the probe program, through `prefix` (such as a taskset command) when one is given.
ProbeReport runProbe(const std::string& prefix) {
  // The probe's path is a string-literal macro pasted in and single-quoted for the shell. With an
  // empty prefix the command just starts with a space.
  const std::string command = prefix + " '" USABLE_PROCESSORS_PROBE "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  ProbeReport report;
  // Anything other than two integers resets both fields to 0.
  if (std::fscanf(pipe, "%d %d", &report.usable, &report.poolThreads) != 2) report = {};
  ::pclose(pipe);
  return report;
}

// The processors this test may run on, counted apart from the code under test.
std::vector<int> allowedProcessors() {
  // Reads the mask of the calling thread directly, so the expected counts do not come from the
  // code under test.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> allowed;
  // On failure the list is empty, and the test's ASSERT_FALSE turns that into a failure.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  return allowed;
}

TEST(UsableProcessors, FollowTheAffinityMaskAChildIsStartedWith) {
  const auto allowed = allowedProcessors();
  ASSERT_FALSE(allowed.empty());

  // Pinning to the first allowed processor leaves the child a one-processor mask, so both the
  // count and the pool's thread count must be 1.
  const auto pinned = runProbe("taskset -c " + std::to_string(allowed.front()));
  EXPECT_EQ(pinned.usable, 1);
  EXPECT_EQ(pinned.poolThreads, 1)
      << "the shared pool starts threads for processors it may not use";

  // Unpinned, the child inherits this test's mask; only a quota below it may say less.
  const auto quota = cgroupProcessorQuota("/proc/self/cgroup", "/sys/fs/cgroup");
  // A missing quota acts as INT_MAX, so the mask size wins. For example, 8 allowed processors with
  // a quota of 3 expect 3.
  const int expected = std::min(static_cast<int>(allowed.size()), quota.value_or(INT_MAX));
  const auto free = runProbe("");
  EXPECT_EQ(free.usable, expected);
  EXPECT_EQ(free.poolThreads, expected);
}

}  // namespace
}  // namespace hushscribe::runtime
