#include "runner/runner_limits/runner_limits.hpp"

#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk::runner_limits {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An optional "+", then digits only, within `max`.
std::optional<std::uint64_t> plain_number(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::uint64_t reduce(std::uint64_t x, std::uint64_t y) { return x > y ? x - y : 0; }

std::uint64_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  return 1;
}

std::uint64_t disk_bytes(const std::filesystem::path& home) {
  struct statvfs st{};
  if (::statvfs(home.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_frsize) * static_cast<std::uint64_t>(st.f_blocks);
}

std::optional<std::string> read_small(const std::filesystem::path& p) {
  fs::ReadOptions options;
  options.follow_links = true;  // system files, not repository content
  auto text = fs::read_file(p, options);
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace

std::optional<std::uint64_t> meminfo(std::string_view text, std::string_view prefix) {
  std::optional<std::uint64_t> found;
  each_line(text, [&](std::string_view line) {
    if (found || !line.starts_with(prefix)) return;
    std::string_view rest = trim(line.substr(prefix.size()));
    const std::size_t end = rest.find_first_of(" \t");
    auto kb = plain_number(rest.substr(0, end), std::numeric_limits<std::uint64_t>::max() / 1024);
    if (kb) found = *kb * 1024;
  });
  return found;
}

std::uint32_t count_accounts(std::optional<std::string_view> passwd) {
  if (!passwd) return 1;
  std::uint32_t count = 0;
  each_line(*passwd, [&](std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = line.find(':', start);
      fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (fields.size() < 3) return;
    auto uid = plain_number(fields[2], std::numeric_limits<std::uint32_t>::max());
    if (!uid) return;
    const std::string_view shell = fields.back();
    if (*uid >= 1000 && *uid <= 65533 && shell.find("nologin") == std::string_view::npos &&
        !shell.ends_with("/false"))
      ++count;
  });
  return count == 0 ? 1 : count;
}

Limits share(const Box& box) {
  const std::uint64_t n = box.members == 0 ? 1 : box.members;
  const std::uint64_t cores = box.cpus >= 2 ? box.cpus : 1;
  const std::uint64_t percent = box.cpus >= 2 ? 100 * cores - 100 : 100;
  Limits l;
  l.cpu_quota = fmt::format("{}%", std::max<std::uint64_t>(percent / n, 50));

  std::uint64_t reserve = std::max<std::uint64_t>(box.memory / 8, 768 * kMiB);
  reserve = std::min(reserve, box.memory / 2);
  reserve = std::min(reserve, 4 * kGiB);
  const std::uint64_t memory = std::max<std::uint64_t>(reduce(box.memory, reserve) / n, 256 * kMiB);
  l.memory_max = fmt::format("{}M", memory / kMiB);
  l.memory_swap_max =
      box.swap > 0 ? fmt::format("{}M", std::max<std::uint64_t>(std::min(box.swap, memory) / kMiB, 1)) : "0";

  std::uint64_t disk_reserve = std::max<std::uint64_t>(box.disk / 10, 2 * kGiB);
  disk_reserve = std::min(disk_reserve, 20 * kGiB);
  l.fsize_bytes = std::max<std::uint64_t>(reduce(box.disk, disk_reserve) / n, 4 * kGiB);
  const std::uint64_t tasks = std::max<std::uint64_t>(cores * 1024 / n, 512);
  l.tasks_max = static_cast<std::uint32_t>(std::min<std::uint64_t>(tasks, std::numeric_limits<std::uint32_t>::max()));
  l.no_swap = box.swap == 0;
  return l;
}

std::optional<Limits> box_limits(const std::filesystem::path& home, std::optional<std::uint32_t> members,
                                 bool any_auto, const Sources& sources) {
  if (!any_auto) return std::nullopt;
  const auto info = read_small(sources.meminfo);
  if (!info) return std::nullopt;
  Box box;
  auto memory = meminfo(*info, "MemTotal:");
  if (!memory) return std::nullopt;
  box.memory = *memory;
  box.swap = meminfo(*info, "SwapTotal:").value_or(0);
  box.cpus = available_cpus();
  box.disk = disk_bytes(home);
  if (members && *members != 0) {
    box.members = *members;
  } else {
    const auto passwd = read_small(sources.passwd);
    box.members = count_accounts(passwd ? std::optional<std::string_view>(*passwd) : std::nullopt);
  }
  return share(box);
}

bool is_auto(const std::optional<std::string>& option) {
  if (!option) return false;
  const std::string_view t = trim(*option);
  if (t.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != "auto"[i]) return false;
  return true;
}

std::optional<std::string> resolve_limits(const std::optional<std::string>& option,
                                          const std::optional<std::string>& computed) {
  if (!option) return std::nullopt;
  const std::string_view t = trim(*option);
  if (t.empty()) return std::nullopt;
  if (is_auto(option)) return computed;
  return std::string(t);
}

}  // namespace zelk::runner_limits
