/*
 * Decides how many workers the process-wide pool starts. A valid VOREL_NUM_THREADS value wins,
 * capped by the affinity CPU count. Otherwise the affinity count is capped by the tightest CPU
 * quota found in the process's control groups. Each parser takes text and never touches the
 * system; only cgroup_cpu_limit and default_thread_count read /proc, the cgroup files, the
 * environment and the affinity mask.
 */
#include "support/thread_count.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "support/platform.h"
#include "support/thread_pool.h"

namespace vorel::support {
namespace thread_count {
namespace {

// A decimal unsigned integer, every character a digit, at least one digit, no overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (max - digit) / 10. So "18446744073709551615"
    // parses, but "18446744073709551616" is rejected at its last digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view trim(std::string_view text) noexcept {
  constexpr std::string_view kBlanks = " \t\n\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Text of blanks only becomes empty, which parse_decimal then rejects.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::size_t to_size(std::uint64_t value) noexcept {
  // Saturates where std::size_t is narrower than 64 bits, instead of wrapping.
  if (value > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(value);
}

// quota / period rounded down, at least 1; nothing for a zero period.
std::optional<std::size_t> quota_cpus(std::uint64_t quota, std::uint64_t period) noexcept {
  if (period == 0) return std::nullopt;
  // Rounding down can give 0. For example, quota 50000 and period 100000 make 0, raised to 1.
  // Quota 250000 and period 100000 make 2.
  return std::max<std::size_t>(1, to_size(quota / period));
}

// Calls `line_fn(line)` for each line of `text`, the newline excluded.
template <class LineFn>
void for_each_line(std::string_view text, LineFn line_fn) {
  while (!text.empty()) {
    // A trailing newline leaves the text empty, so no empty last line is passed. A last line
    // without a newline is still passed.
    const std::size_t end = text.find('\n');
    line_fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Whether the comma-separated `list` holds `item`.
bool list_contains(std::string_view list, std::string_view item) noexcept {
  while (true) {
    const std::size_t comma = list.find(',');
    // Only whole items match: "cpu,cpuacct" holds "cpu", while "cpuacct" alone does not.
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A mountinfo field with its octal escapes ("\040" for a blank) decoded.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The backslash needs three characters after it. A first digit of 0 to 3 keeps the value
    // within one byte, so "\040" becomes 32. Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
          digits[2] >= '0' && digits[2] <= '7') {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The blank-separated fields of a line.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    // Runs of blanks are skipped, so no field is ever empty.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return fields;
}

std::optional<std::size_t> tighter(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (a && b) return std::min(*a, *b);
  // Either value alone when the other is unknown, and nothing when both are.
  return a ? a : b;
}

}  // namespace

std::optional<std::size_t> parse_environment_value(const char* value) noexcept {
  if (value == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> count = parse_decimal(value);
  // parse_decimal already rejects "-1", " 4" and "4 ", since every character must be a digit.
  if (!count || *count == 0 || *count > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*count);
}

std::size_t environment_cap(std::optional<std::size_t> affinity_cpus) noexcept {
  const std::size_t cpus = affinity_cpus.value_or(0);
  // The multiplication is guarded against overflow. Unknown CPUs count as 0, so the cap is 64;
  // with 32 CPUs it is 128.
  const std::size_t per_cpu = cpus > std::numeric_limits<std::size_t>::max() / kThreadsPerCpu
                                  ? std::numeric_limits<std::size_t>::max()
                                  : cpus * kThreadsPerCpu;
  return std::max(per_cpu, kMinimumCap);
}

std::optional<std::size_t> parse_cpu_max(std::string_view text) noexcept {
  text = trim(text);
  // After trimming, the one blank separates quota from period. A second blank puts a non-digit
  // into period_text, which then fails to parse.
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = text.substr(0, blank);
  const std::string_view period_text = text.substr(blank + 1);
  if (quota_text == "max") return std::nullopt;
  const std::optional<std::uint64_t> quota = parse_decimal(quota_text);
  const std::optional<std::uint64_t> period = parse_decimal(period_text);
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

std::optional<std::size_t> parse_cfs_quota(std::string_view quota_text,
                                           std::string_view period_text) noexcept {
  quota_text = trim(quota_text);
  // Only "-1" means unlimited; any other negative quota fails parse_decimal.
  if (quota_text == "-1") return std::nullopt;
  const std::optional<std::uint64_t> quota = parse_decimal(quota_text);
  const std::optional<std::uint64_t> period = parse_decimal(trim(period_text));
  if (!quota || !period) return std::nullopt;
  return quota_cpus(*quota, *period);
}

CgroupMembership parse_proc_self_cgroup(std::string_view text) {
  CgroupMembership membership;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);  // a path may itself hold ':'
    if (path.empty() || path.front() != '/') return;
    // The first matching line wins, and later duplicates are ignored. A path not starting with '/'
    // was skipped above.
    if (id == "0" && controllers.empty()) {
      if (!membership.unified) membership.unified = std::string(path);
    } else if (list_contains(controllers, "cpu")) {
      if (!membership.cpu_v1) membership.cpu_v1 = std::string(path);
    }
  });
  return membership;
}

CgroupMounts parse_mountinfo(std::string_view text) {
  CgroupMounts mounts;
  for_each_line(text, [&](std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 10) return;
    // Optional fields begin at index 6, so the search for the "-" separator starts there. Ten
    // fields is the least a line can have: six fixed, the separator and three after it.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // The separator must be followed by type, source and super options, or the line is skipped.
    if (dash + 3 >= fields.size()) return;
    const std::string_view type = fields[dash + 1];
    const std::string_view super_options = fields[dash + 3];
    if (type == "cgroup2") {
      if (!mounts.unified) mounts.unified = CgroupMount{unescape(fields[3]), unescape(fields[4])};
    } else if (type == "cgroup" && list_contains(super_options, "cpu")) {
      if (!mounts.cpu_v1) mounts.cpu_v1 = CgroupMount{unescape(fields[3]), unescape(fields[4])};
    }
  });
  return mounts;
}

std::vector<std::string> cgroup_directories(const CgroupMount& mount, std::string_view path,
                                            bool (*exists)(const std::string& directory)) {
  std::string base = mount.mount_point;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::vector<std::string> directories;

  // The process's path relative to the mounted hierarchy's root.
  std::string_view relative;
  std::string_view root = mount.root;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // A root of "/" means path is already relative to the mount.
  if (root == "/") {
    relative = path;
  } else if (path.substr(0, root.size()) == root &&
             (path.size() == root.size() || path[root.size()] == '/')) {
    relative = path.substr(root.size());
  } else {
    directories.push_back(base);
    return directories;
  }
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  // A cgroup outside the namespace's root shows as "/../.."; it has no directory here.
  bool escapes = false;
  // Both path and relative start with '/', so each component runs from just after one slash to the
  // next.
  for (std::string_view rest = relative; !rest.empty();) {
    const std::size_t slash = rest.find('/', 1);
    const std::string_view component =
        rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    if (component == ".." || component == ".") escapes = true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash);
  }
  // A base of "/" contributes nothing, so "/" plus "/a" gives "/a" rather than "//a".
  const std::string own = (base == "/" ? std::string() : base) + std::string(relative);
  // The process's own cgroup at the root (relative empty), an escaping path or a missing directory
  // all yield the mount point alone.
  if (escapes || relative.empty() || !exists(own)) {
    directories.push_back(base);
    return directories;
  }
  // With base "/sys/fs/cgroup" and relative "/a/b", this yields "/sys/fs/cgroup/a/b", then
  // "/sys/fs/cgroup/a", then the base. The rfind at 0 stops the loop before an empty prefix.
  for (std::size_t length = relative.size();;) {
    directories.push_back((base == "/" ? std::string() : base) +
                          std::string(relative.substr(0, length)));
    const std::size_t slash = relative.rfind('/', length - 1);
    if (slash == std::string_view::npos || slash == 0) break;
    length = slash;
  }
  directories.push_back(base);
  return directories;
}

std::size_t combine(std::optional<std::size_t> affinity_cpus,
                    std::optional<std::size_t> quota_cpus) noexcept {
  const std::optional<std::size_t> count = tighter(affinity_cpus, quota_cpus);
  // A count of 0, like an unknown one, gives 1.
  return count && *count >= 1 ? *count : 1;
}

std::optional<std::size_t> cgroup_cpu_limit() {
  // Without /proc/self/cgroup there is no limit. Without mountinfo the mounts stay empty, so no
  // directory is read.
  const std::optional<std::string> cgroup_text = read_text_file("/proc/self/cgroup");
  if (!cgroup_text) return std::nullopt;
  const CgroupMembership membership = parse_proc_self_cgroup(*cgroup_text);
  CgroupMounts mounts;
  if (const std::optional<std::string> mountinfo = read_text_file("/proc/self/mountinfo")) {
    mounts = parse_mountinfo(*mountinfo);
  }

  std::optional<std::size_t> limit;
  if (membership.unified && mounts.unified) {
    for (const std::string& directory :
         cgroup_directories(*mounts.unified, *membership.unified, is_directory)) {
      if (const std::optional<std::string> text = read_text_file(directory + "/cpu.max")) {
        // Every level counts, and the smallest quota wins. A missing, unreadable or unlimited
        // cpu.max leaves the limit as it was.
        limit = tighter(limit, parse_cpu_max(*text));
      }
    }
  }
  if (membership.cpu_v1 && mounts.cpu_v1) {
    for (const std::string& directory :
         cgroup_directories(*mounts.cpu_v1, *membership.cpu_v1, is_directory)) {
      const std::optional<std::string> quota = read_text_file(directory + "/cpu.cfs_quota_us");
      const std::optional<std::string> period = read_text_file(directory + "/cpu.cfs_period_us");
      // Both files are needed; v1 and v2 limits are combined with the same minimum.
      if (quota && period) limit = tighter(limit, parse_cfs_quota(*quota, *period));
    }
  }
  return limit;
}

}  // namespace thread_count

std::size_t default_thread_count() {
  const std::optional<std::size_t> affinity = affinity_cpu_count();
  if (const std::optional<std::size_t> count =
          thread_count::parse_environment_value(std::getenv(thread_count::kEnvironmentVariable))) {
    // A valid environment value ignores the cgroup quota. With 8 CPUs, "100" gives min(100,
    // max(32, 64)) = 64.
    return std::min(*count, thread_count::environment_cap(affinity));
  }
  return thread_count::combine(affinity, thread_count::cgroup_cpu_limit());
}

}  // namespace vorel::support
