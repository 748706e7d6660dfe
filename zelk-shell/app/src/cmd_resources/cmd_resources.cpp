/*
 * Builds the resource figures for a status view: CPU and memory of the machine, the app's own and
 * related processes, and free disk space. Everything but the disk figures is read from Linux's
 * `/proc`. CPU counters there only grow, so a percentage needs two readings: resource_snapshot
 * keeps the last ones in g_sys and measures against them on its next call. That shared state is
 * used only under g_sys_mutex.
 */
#include "cmd_resources/cmd_resources.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "worktree/worktree.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_resources {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// Reads at most 4 MiB and gives nothing on any failure. A process can end between the listing and
// this read, so callers treat that as normal.
std::optional<std::string> proc_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path, {.max_bytes = std::size_t{4} << 20, .follow_links = true, .regular_only = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// `rss` is in bytes. `cpu` is relative to one CPU, so a process that keeps four of them busy shows
// 400.
struct Row {
  std::uint32_t pid;
  std::string name;
  float cpu;
  std::uint64_t rss;
};

// What the previous refresh saw, to measure CPU use between two calls.
struct Sys {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cpus;  // busy, total jiffies per CPU
  std::map<int, std::uint64_t> proc_ticks;
  // The clock's zero point stands for "no refresh yet".
  std::chrono::steady_clock::time_point at{};
};
std::mutex g_sys_mutex;
Sys g_sys;

// Mean load over all CPUs since the last call. If busy went from 100 to 150 and total from 1000 to
// 1200, that CPU counts 50 / 200 = 25 percent. The first call measures against zero and so gives
// the average since boot.
float cpu_percent(Sys& sys) {
  auto text = proc_text("/proc/stat");
  if (!text) return 0.0F;
  std::istringstream in(*text);
  std::string line;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> now;
  while (std::getline(in, line)) {
    // Keeps `cpu0`, `cpu1` and so on; the summary line has a space after `cpu` and is dropped.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(line.find(' ')));
    std::uint64_t v, total = 0, idle = 0;
    for (int i = 0; fields >> v; ++i) {
      total += v;
      if (i == 3 || i == 4) idle += v;  // idle and iowait
    }
    now.emplace_back(total - idle, total);
  }
  float sum = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto [busy0, total0] = i < sys.cpus.size() ? sys.cpus[i] : std::pair<std::uint64_t, std::uint64_t>{0, 0};
    // The min keeps the unsigned subtraction from wrapping when a counter is lower than before;
    // such a CPU then adds nothing.
    const std::uint64_t dt = now[i].second - std::min(total0, now[i].second);
    if (dt > 0) sum += 100.0F * static_cast<float>(now[i].first - std::min(busy0, now[i].first)) / static_cast<float>(dt);
  }
  sys.cpus = now;
  return now.empty() ? 0.0F : sum / static_cast<float>(now.size());
}

std::pair<std::uint64_t, std::uint64_t> memory() {
  auto text = proc_text("/proc/meminfo");
  std::uint64_t total = 0, available = 0;
  if (!text) return {0, 0};
  std::istringstream in(*text);
  std::string key;
  std::uint64_t kb;
  std::string unit;
  while (in >> key >> kb) {
    // Takes the rest of the line, so lines with and without a `kB` unit both leave the stream at
    // the next key.
    std::getline(in, unit);
    if (key == "MemTotal:") total = kb * 1024;
    if (key == "MemAvailable:") available = kb * 1024;
  }
  return {total, total - std::min(total, available)};
}

// The whole text must be a number that fits: `12a`, an empty text and an overflow all give false.
bool number(const std::string& text, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Rows in ascending pid order for the processes that count. `seconds` is the time since the last
// refresh; with 0, or for a pid not seen before, the CPU figure is 0.
std::vector<Row> processes(Sys& sys, double seconds) {
  std::vector<Row> rows;
  std::map<int, std::uint64_t> ticks_now;
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::error_code ec;
  std::vector<int> pids;
  for (stdfs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    std::uint64_t pid = 0;
    if (number(n, pid) && pid <= 0x7fffffff) pids.push_back(static_cast<int>(pid));
  }
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    auto stat = proc_text(stdfs::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) continue;
    // A process name may itself hold spaces and parentheses, so it runs from the first `(` to the
    // last `)`. In `7 (a) b) S` the name is `a) b`, and splitting into fields starts after it.
    const auto open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string name = stat->substr(open + 1, close - open - 1);
    std::istringstream rest(stat->substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() < 22) continue;
    // Fields after the name: state is 0, utime 11, stime 12, rss 21.
    std::uint64_t ticks = 0, rss_pages = 0;
    // rss_pages briefly holds the system time here, is added to ticks, and gets its real value two
    // lines on.
    if (!number(f[11], ticks) || !number(f[12], rss_pages)) continue;
    ticks += rss_pages;
    if (!number(f[21], rss_pages)) continue;
    // Stored before the name filter, so a process that takes on a counted name later already has
    // an earlier reading.
    ticks_now[pid] = ticks;
    // This process stays in whatever its name, because resource_snapshot finds its own memory
    // among the rows.
    if (!counted(name) && pid != ::getpid()) continue;
    float cpu = 0;
    // 50 new ticks at 100 per second over 2 seconds are 0.5 / 2 * 100 = 25 percent.
    if (auto prev = sys.proc_ticks.find(pid); prev != sys.proc_ticks.end() && seconds > 0 && hz > 0)
      cpu = static_cast<float>(static_cast<double>(ticks - std::min(prev->second, ticks)) / static_cast<double>(hz) / seconds * 100.0);
    rows.push_back({static_cast<std::uint32_t>(pid), zelk::json::utf8_lossy(name), cpu,
                    rss_pages * static_cast<std::uint64_t>(page)});
  }
  // Replacing the map also forgets processes that have ended.
  sys.proc_ticks = std::move(ticks_now);
  return rows;
}

// A single-precision figure as its shortest text reads ("12.5", not 12.5000001).
double f32(float f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Stops at the largest value instead of wrapping round to a small one.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

// Case is ignored. `Zelk-Helper` matches by its start and `zelk_shell` anywhere in the name, but
// the four agent names must match in full.
bool counted(std::string_view name) {
  const std::string lower = zelk::text::to_lower(zelk::json::utf8_lossy(name));
  return lower.rfind("zelk-", 0) == 0 || lower.find("zelk_shell") != std::string::npos || lower == "codex" ||
         lower == "cursor-agent" || lower == "claude" || lower == "gemini";
}

// Free and total bytes of the file system under the first usable candidate: the given root, then
// the copies folder, then HOME. If none works, both are 0.
std::pair<std::uint64_t, std::uint64_t> disk_figures(const zelk::repo::Context& context, const std::optional<std::string>& root,
                                                     const std::optional<stdfs::path>& copies_root) {
  std::vector<stdfs::path> candidates;
  if (root) {
    const std::string t(zelk::text::trim(*root));
    if (!t.empty()) candidates.emplace_back(t);
  }
  if (copies_root) candidates.push_back(*copies_root);
  if (auto home = context.var("HOME")) candidates.emplace_back(*home);
  for (stdfs::path p : candidates) {
    std::error_code ec;
    // A folder that doesn't exist yet is measured at its nearest existing parent. The root
    // directory is its own parent, which ends the climb.
    while (!p.empty() && !stdfs::exists(p, ec)) {
      const stdfs::path up = p.parent_path();
      if (up == p) break;
      p = up;
    }
    if (p.empty() || !stdfs::exists(p, ec)) continue;
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) continue;
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    return {times(unit, st.f_bavail), times(unit, st.f_blocks)};
  }
  return {0, 0};
}

Json resource_snapshot(const zelk::repo::Context& context, const std::optional<std::string>& root) {
  const auto copies = zelk_shell_lib::worktree::derudud_root(context);
  // Needs no shared state, so a slow disk doesn't hold the lock.
  const auto [free_bytes, total_bytes] = disk_figures(context, root, copies);
  std::lock_guard lock(g_sys_mutex);
  const auto now = std::chrono::steady_clock::now();
  const double seconds = g_sys.at == std::chrono::steady_clock::time_point{} ? 0.0
                                                                              : std::chrono::duration<double>(now - g_sys.at).count();
  const float cpu = cpu_percent(g_sys);
  const auto [total, used] = memory();
  std::vector<Row> rows = processes(g_sys, seconds);
  // Set only after processes() has used the time since the old value.
  g_sys.at = now;
  std::uint64_t sum = 0, own = 0;
  for (const Row& r : rows) {
    sum += r.rss;
    if (r.pid == static_cast<std::uint32_t>(::getpid())) own = r.rss;
  }
  // Compares whole MiB, the unit shown. Processes of 3.2 and 3.9 MiB tie and stay in pid order, so
  // small changes don't make rows swap places.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return (a.rss >> 20) > (b.rss >> 20); });
  Json list = Json::array();
  for (const Row& r : rows) {
    Json row = Json::object();
    row["pid"] = r.pid;
    row["name"] = r.name;
    row["cpu_percent"] = f32(r.cpu);
    row["memory_mb"] = r.rss >> 20;
    list.push_back(std::move(row));
  }
  Json out = Json::object();
  out["cpu_percent"] = f32(cpu);
  out["used_memory_mb"] = used >> 20;
  out["total_memory_mb"] = total >> 20;
  // Covers this process alone, while `zelk_memory_mb` adds up all listed processes.
  out["app_share_percent"] = f32(total == 0 ? 0.0F : static_cast<float>(own) / static_cast<float>(total) * 100.0F);
  out["zelk_memory_mb"] = sum >> 20;
  out["processes"] = std::move(list);
  out["disk_free_bytes"] = free_bytes;
  out["disk_total_bytes"] = total_bytes;
  out["copies_root"] = copies ? zelk::json::utf8_lossy(copies->string()) : std::string();
  return out;
}

}  // namespace zelk_shell::cmd_resources
