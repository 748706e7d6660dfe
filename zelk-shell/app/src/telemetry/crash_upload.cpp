/*
 * Turns crash reports not seen before into events through payload_for and hands them to the
 * caller's send. A report is known by the number in its file name, and the numbers already handled
 * are kept in a JSON index. A refusal or a missing folder returns before the lock is taken; from
 * then on the lock is held until the index is written back.
 */
#include "telemetry/crash_upload.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "telemetry/telemetry.hpp"
#include "zelk/fs.hpp"

namespace zelk_shell::telemetry {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// Reads a file stem as a decimal key: "17", "+17" and "017" all give 17. An empty stem, any other
// character or a value above 18446744073709551615 gives nothing, and the caller skips that file.
std::optional<std::uint64_t> stem_key(const std::string& stem) {
  std::string_view s = stem;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Json text_or(const Json& report, const char* key, Json fallback) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? *it : fallback;
}

}  // namespace

std::size_t flush_pending_crashes(const zelk::repo::Context& context, const std::function<void(Payload)>& send) {
  const Consent c = consent(context.home);
  if (!c.decided || !c.crash || !context.home) return 0;
  const stdfs::path zelk_dir = *context.home / ".zelk";
  const stdfs::path index_path = zelk_dir / "telemetry-sent-crashes.json";
  std::error_code ec;
  stdfs::directory_iterator it(zelk_dir / "zelk-shell-crashes", ec);
  if (ec) return 0;
  // The index is read, changed and written under its own lock.
  auto lock = zelk::fs::FileLock::acquire(zelk::fs::side_lock_file(index_path));
  if (!lock) return 0;
  std::set<std::uint64_t> index;
  if (auto text = zelk::fs::read_file(index_path)) {
    if (auto v = zelk::json::parse(*text); v && v->is_array()) {
      bool ok = true;
      // A single element that is not an unsigned number, as in [3, -1], makes the whole index
      // count as empty.
      for (const auto& k : *v) ok = ok && k.is_number_unsigned();
      if (ok)
        for (const auto& k : *v) index.insert(k.get<std::uint64_t>());
    }
  }
  std::vector<std::uint64_t> handed;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path p = it->path();
    if (p.extension() != ".json") continue;
    auto key = stem_key(p.stem().string());
    if (!key || index.count(*key)) continue;
    auto text = zelk::fs::read_file(p);
    if (!text) continue;
    auto report = zelk::json::parse(*text);
    if (!report || !report->is_object()) continue;
    // The report's version goes under crash_app_version because a property named app_version would
    // replace the running program's own in payload_for.
    Json props = {{"crash_app_version", text_or(*report, "app_version", nullptr)},
                  {"location", text_or(*report, "location", nullptr)},
                  {"message", text_or(*report, "panic_message", "")},
                  {"source", "app"},
                  {"thread", text_or(*report, "thread", nullptr)}};
    // With crash_class true both events depend on the crash choice, not the product one.
    for (const char* event : {"crash", "error"})
      if (auto payload = payload_for(context, event, props, false, true)) send(std::move(*payload));
    handed.push_back(*key);
  }
  if (handed.empty()) return 0;
  // The set is ascending, so the smallest keys go first: 498 stored and 4 new make 502, and the
  // two lowest are dropped.
  index.insert(handed.begin(), handed.end());
  while (index.size() > kSentIndexCap) index.erase(index.begin());
  Json out = Json::array();
  for (auto k : index) out.push_back(k);
  zelk::fs::WriteOptions options;
  options.create_dirs = false;
  // An unwritten index sends these reports again at the next start; they are not lost.
  (void)zelk::fs::write_bytes(index_path, zelk::json::dump(out), options);
  return handed.size();
}

}  // namespace zelk_shell::telemetry
