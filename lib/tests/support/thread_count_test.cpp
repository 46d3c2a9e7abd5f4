/*
 * Tests the pieces that decide the process-wide pool's thread count: the environment variable, the
 * cgroup v2 cpu.max file and the v1 quota and period files, this process's cgroup paths and cgroup
 * mounts, the candidate directories from the cgroup up to its mount point, and how affinity, quota
 * and the environment cap combine. The parsers are pure functions fed literal text. The last test
 * sets the real environment variable and checks default_thread_count against the same helpers.
 */
#include "support/thread_count.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/platform.h"
#include "support/thread_pool.h"

namespace vorel::support {
namespace {

// The thread count of the process-wide pool.

TEST(ThreadCount, EnvironmentValue) {
  // A null value stands for an unset variable.
  struct Case {
    const char* value;
    std::optional<std::size_t> count;
  };
  // Only plain decimal digits are accepted, and leading zeros are fine. Zero, any sign,
  // whitespace, a newline, other notations and values that overflow size_t all give nullopt.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"1", 1},
      {"8", 8},
      {"0012", 12},
      {"+3", std::nullopt},
      {"-1", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4\n", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"four", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count::parse_environment_value(c.value), c.count)
        << (c.value ? c.value : "(absent)");
  }
  // On a 64-bit size_t the largest value, 2^64-1, is accepted exactly, while 2^64 in the table
  // overflows.
  if constexpr (sizeof(std::size_t) == 8) {
    EXPECT_EQ(thread_count::parse_environment_value("18446744073709551615"),
              std::numeric_limits<std::size_t>::max());
  }
}

TEST(ThreadCount, CgroupV2CpuMax) {
  struct Case {
    const char* text;
    std::optional<std::size_t> cpus;
  };
  // The text is "quota period", and "max" means no limit. The ratio is rounded down but never
  // below 1: 350000/100000 gives 3 and 1000/100000 gives 1. The trailing newline is optional. A
  // missing field, a zero period, a third field or an overflowing number gives nullopt.
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"max 100000", std::nullopt},
      {"200000 100000\n", 2},
      {"350000 100000\n", 3},
      {"150000 100000", 1},
      {"50000 100000\n", 1},
      {"1000 100000\n", 1},
      {"1600000 100000\n", 16},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"max", std::nullopt},
      {"200000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"100000 abc", std::nullopt},
      {"100000 100000 7", std::nullopt},
      {"99999999999999999999999 100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count::parse_cpu_max(c.text), c.cpus) << '"' << c.text << '"';
  }
}

TEST(ThreadCount, CgroupV1Quota) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<std::size_t> cpus;
  };
  // Quota and period come from two files, and a negative quota means no limit. 400000/50000 gives
  // 8, 250000/100000 rounds down to 2, and 50000/100000 is raised to 1. Empty or non-integer text
  // gives nullopt.
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"200000\n", "100000\n", 2},
      {"250000", "100000", 2},
      {"50000\n", "100000\n", 1},
      {"400000\n", "50000\n", 8},
      {"-5\n", "100000\n", std::nullopt},
      {"100000\n", "0\n", std::nullopt},
      {"", "100000", std::nullopt},
      {"200000", "", std::nullopt},
      {"x", "100000", std::nullopt},
      {"2e5", "100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count::parse_cfs_quota(c.quota, c.period), c.cpus)
        << '"' << c.quota << "\" / \"" << c.period << '"';
  }
}

TEST(ThreadCount, ProcSelfCgroup) {
  struct Case {
    const char* text;
    std::optional<std::string> unified;
    std::optional<std::string> cpu_v1;
  };
  // Each line is id:controllers:path. The "0::" line gives the unified path. A v1 line whose
  // comma-separated controllers include "cpu" gives cpu_v1, and "cpuacct" alone does not match, so
  // "/y" wins over "/x". Only the first two colons split, so a path may hold ':'. Lines with too
  // few fields or a path not starting with '/' are skipped.
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/session-2.scope\n",
       "/user.slice/user-1000.slice/session-2.scope", std::nullopt},
      {"0::/\n", "/", std::nullopt},
      {"12:pids:/\n4:cpu,cpuacct:/docker/abc\n3:cpuset:/docker/abc\n0::/docker/abc\n",
       "/docker/abc", "/docker/abc"},
      {"9:name=systemd:/\n2:cpuacct:/x\n1:cpu:/y\n0::/\n", "/", "/y"},
      {"3:cpuset:/a\n2:cpuacct:/b\n", std::nullopt, std::nullopt},
      {"0::/odd:name", "/odd:name", std::nullopt},  // no final newline; ':' inside the path
      {"junk\n\n1:cpu\n1:cpu:relative\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const thread_count::CgroupMembership membership = thread_count::parse_proc_self_cgroup(c.text);
    EXPECT_EQ(membership.unified, c.unified) << c.text;
    EXPECT_EQ(membership.cpu_v1, c.cpu_v1) << c.text;
  }
}

// The fourth field is the mount's root and the fifth its mount point. The type after " - " chooses
// the slot: cgroup2 is unified, a cgroup mount whose options include cpu is cpu_v1, and tmpfs is
// ignored. "\040" decodes to a space, and a line cut short after the type is dropped.
TEST(ThreadCount, Mountinfo) {
  using thread_count::CgroupMount;
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> unified;
    std::optional<std::pair<std::string, std::string>> cpu_v1;
  };
  // Builds the expected (root, mount point) pair for a case.
  const auto mount = [](std::string root, std::string point) {
    return std::optional<std::pair<std::string, std::string>>({std::move(root), std::move(point)});
  };
  const Case cases[] = {
      {"22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
       "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
       "rw,nsdelegate,memory_recursiveprot\n",
       mount("/", "/sys/fs/cgroup"), std::nullopt},
      {"32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
       "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
       "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 master:2 - cgroup cgroup "
       "rw,cpu,cpuacct\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       mount("/", "/sys/fs/cgroup/unified"), mount("/", "/sys/fs/cgroup/cpu,cpuacct")},
      {"1000 999 0:30 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n",
       mount("/docker/abc", "/sys/fs/cgroup"), std::nullopt},
      {"50 40 0:40 / /mnt/cg\\040x rw - cgroup2 none rw\n", mount("/", "/mnt/cg x"), std::nullopt},
      {"50 40 0:40 / /mnt/cg rw - cgroup2\n"  // cut short
       "garbage\n\n",
       std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const thread_count::CgroupMounts mounts = thread_count::parse_mountinfo(c.text);
    ASSERT_EQ(mounts.unified.has_value(), c.unified.has_value()) << c.text;
    if (c.unified) {
      EXPECT_EQ(mounts.unified->root, c.unified->first);
      EXPECT_EQ(mounts.unified->mount_point, c.unified->second);
    }
    ASSERT_EQ(mounts.cpu_v1.has_value(), c.cpu_v1.has_value()) << c.text;
    if (c.cpu_v1) {
      EXPECT_EQ(mounts.cpu_v1->root, c.cpu_v1->first);
      EXPECT_EQ(mounts.cpu_v1->mount_point, c.cpu_v1->second);
    }
  }
}

// These two predicates tell cgroup_directories which paths exist without touching the file system.
bool every_directory_exists(const std::string&) { return true; }
bool no_directory_exists(const std::string&) { return false; }

TEST(ThreadCount, CgroupDirectories) {
  using Dirs = std::vector<std::string>;
  struct Case {
    const char* root;
    const char* mount_point;
    const char* path;
    bool exists;
    Dirs directories;
  };
  const char* mp = "/sys/fs/cgroup";
  // Lists run deepest first, from the process's cgroup up to the mount point. The path is made
  // relative to the mount's root, so /docker/abc/sub under root /docker/abc maps to
  // mount_point/sub. A path outside the root on a component boundary, one that escapes with "..",
  // or one whose directory is missing gives just the mount point. Trailing slashes are dropped.
  const Case cases[] = {
      {"/", mp, "/a/b", true, {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", mp}},
      {"/", "/sys/fs/cgroup/", "/a/b/", true, {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", mp}},
      {"/", mp, "/", true, {mp}},
      {"/", mp, "/a/b", false, {mp}},  // not in the mounted tree: the hierarchy's root
      {"/docker/abc", mp, "/docker/abc", true, {mp}},
      {"/docker/abc", mp, "/docker/abc/sub", true, {"/sys/fs/cgroup/sub", mp}},
      {"/docker/abc", mp, "/docker/abcdef", true, {mp}},  // not under the mounted root
      {"/docker/abc", mp, "/other", true, {mp}},
      {"/", mp, "/../../outside", true, {mp}},  // outside the cgroup namespace
      {"/", "/", "/a", true, {"/a", "/"}},
  };
  for (const Case& c : cases) {
    const thread_count::CgroupMount mount{c.root, c.mount_point};
    EXPECT_EQ(thread_count::cgroup_directories(
                  mount, c.path, c.exists ? every_directory_exists : no_directory_exists),
              c.directories)
        << c.root << " at " << c.mount_point << ", " << c.path;
  }
}

TEST(ThreadCount, AffinityCappedByQuota) {
  struct Case {
    std::optional<std::size_t> affinity;
    std::optional<std::size_t> quota;
    std::size_t count;
  };
  // The smaller of two known counts is used, or the known one alone, and 1 when neither is known.
  const Case cases[] = {{std::nullopt, std::nullopt, 1},
                        {8, std::nullopt, 8},
                        {std::nullopt, 2, 2},
                        {8, 2, 2},
                        {2, 8, 2},
                        {64, 64, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count::combine(c.affinity, c.quota), c.count);
  }
}

TEST(ThreadCount, EnvironmentCap) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::optional<std::size_t> affinity;
    std::size_t cap;
  };
  // The cap is four times the affinity count and at least 64, so unknown, 1 and 16 CPUs all give
  // 64 while 17 gives 68. It saturates instead of wrapping: kMax/4 + 1 times four would overflow,
  // so the result is kMax.
  const Case cases[] = {
      {std::nullopt, 64},
      {1, 64},
      {2, 64},
      {16, 64},
      {17, 68},
      {64, 256},
      {256, 1024},
      {kMax / 4, kMax / 4 * 4},
      {kMax / 4 + 1, kMax},
      {kMax, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count::environment_cap(c.affinity), c.cap)
        << (c.affinity ? std::to_string(*c.affinity) : "unknown") << " CPUs";
  }
}

TEST(ThreadCount, DefaultComesFromTheEnvironmentOrTheCpus) {
  const char* const name = thread_count::kEnvironmentVariable;
  // The previous value is saved and put back at the end, so later tests in the process see it
  // unchanged.
  const char* saved = std::getenv(name);
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;

  const std::optional<std::size_t> affinity = affinity_cpu_count();
  ASSERT_TRUE(affinity.has_value());
  EXPECT_GE(*affinity, 1u);
  // from_cpus is the count default_thread_count must return when the variable is unset or
  // rejected.
  const std::size_t from_cpus = thread_count::combine(affinity, thread_count::cgroup_cpu_limit());

  setenv(name, "7", 1);
  EXPECT_EQ(default_thread_count(), 7u);
  // A count beyond the cap gets the cap; one within it is honoured.
  const std::size_t cap = thread_count::environment_cap(affinity);
  const std::string at_cap = std::to_string(cap);
  const std::string beyond_cap = std::to_string(cap + 1);
  // The cap itself, one above it and values far beyond it all come back as the cap.
  for (const char* large :
       {at_cap.c_str(), beyond_cap.c_str(), "1000000", "18446744073709551615"}) {
    setenv(name, large, 1);
    EXPECT_EQ(default_thread_count(), cap) << '"' << large << '"';
  }
  const std::string below_cap = std::to_string(cap - 1);
  setenv(name, below_cap.c_str(), 1);
  EXPECT_EQ(default_thread_count(), cap - 1);
  // These values are rejected by the parser, so the count falls back to the CPU-based one.
  for (const char* ignored : {"0", "junk", "-2", ""}) {
    setenv(name, ignored, 1);
    EXPECT_EQ(default_thread_count(), from_cpus) << '"' << ignored << '"';
  }
  unsetenv(name);
  EXPECT_EQ(default_thread_count(), from_cpus);

  if (previous) setenv(name, previous->c_str(), 1);
}

}  // namespace
}  // namespace vorel::support
