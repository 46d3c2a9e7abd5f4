// How many workers the process-wide pool starts: the pieces of default_thread_count()
// (declared in thread_pool.h), each a pure function of the text it is given so that the
// decisions can be checked without the machine's own environment, affinity or control groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::support::thread_count {

// The environment variable that fixes the size of the process-wide pool.
inline constexpr const char* kEnvironmentVariable = "VOREL_NUM_THREADS";

// The thread count an environment value asks for: a decimal unsigned integer of at least 1,
// digits only from its first character to its last. Nothing when the value is absent (null),
// empty, 0, signed, padded, not a number or too large for std::size_t: the CPUs decide then.
std::optional<std::size_t> parse_environment_value(const char* value) noexcept;

// The most workers the environment variable may ask for: kThreadsPerCpu per CPU of the
// process's affinity mask, and never fewer than kMinimumCap (also when the CPUs are unknown);
// a larger value asks for the cap. The pool's loops are compute-bound and their caller waits,
// so threads beyond the CPUs the process can run on never make a job faster; a few per CPU
// still honour a count chosen to match another pool or to exercise the pool in a test, and the
// floor lets a small machine run such a count too. Without the cap a value such as 1000000
// would exhaust the address space (each worker reserves a stack of several megabytes) or the
// process table.
inline constexpr std::size_t kThreadsPerCpu = 4;
inline constexpr std::size_t kMinimumCap = 64;
std::size_t environment_cap(std::optional<std::size_t> affinity_cpus) noexcept;

// The CPU limit of a cgroup v2 `cpu.max` text ("<quota> <period>", quota "max" for none):
// quota / period rounded down, at least 1. Nothing when unlimited or unreadable.
std::optional<std::size_t> parse_cpu_max(std::string_view text) noexcept;

// The CPU limit of the cgroup v1 files `cpu.cfs_quota_us` and `cpu.cfs_period_us` (quota -1
// for none): quota / period rounded down, at least 1. Nothing when unlimited or unreadable.
std::optional<std::size_t> parse_cfs_quota(std::string_view quota_text,
                                           std::string_view period_text) noexcept;

// The cgroups of the process, from the text of /proc/self/cgroup
// ("<hierarchy id>:<controllers>:<path>" a line).
struct CgroupMembership {
  std::optional<std::string> unified;  // the cgroup v2 path (the "0::" line)
  std::optional<std::string> cpu_v1;   // the path in the cgroup v1 hierarchy holding "cpu"
};
CgroupMembership parse_proc_self_cgroup(std::string_view text);

// A cgroup file system, from one line of /proc/self/mountinfo.
struct CgroupMount {
  std::string root;         // the directory of the hierarchy mounted there
  std::string mount_point;  // where it is mounted (octal escapes decoded)
};
// The cgroup v2 mount and the cgroup v1 mount that carries the cpu controller.
struct CgroupMounts {
  std::optional<CgroupMount> unified;
  std::optional<CgroupMount> cpu_v1;
};
CgroupMounts parse_mountinfo(std::string_view text);

// The directories to read, innermost first, for a process in cgroup `path` of a hierarchy
// mounted as `mount`: the process's own directory in the mounted tree and each of its
// ancestors up to the mount point (a parent's quota binds its children too). When `path` does
// not lie under the mount's root, or `exists` says its directory is missing from the mounted
// tree (a container that sees only its own cgroup, mounted as the root), just the mount point.
std::vector<std::string> cgroup_directories(const CgroupMount& mount, std::string_view path,
                                            bool (*exists)(const std::string& directory));

// The count decided from what could be found: the affinity CPUs capped by the quota, either
// alone when the other is unknown, 1 when neither is.
std::size_t combine(std::optional<std::size_t> affinity_cpus,
                    std::optional<std::size_t> quota_cpus) noexcept;

// What the machine says of the quota: the tightest CPU quota of the process's control groups,
// read from /proc and the cgroup file systems (support/platform.h gives the affinity mask).
std::optional<std::size_t> cgroup_cpu_limit();

}  // namespace vorel::support::thread_count
