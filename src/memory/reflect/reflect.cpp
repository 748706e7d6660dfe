/*
 * Turns logged intents and snapshot file names into signals, groups them by repository path, and
 * proposes a memory entry where a path has gathered enough evidence. run() drives the pass: it
 * collects the signals of the window, builds per-file lists of pointers into that vector, applies
 * the thresholds, then drops candidates whose newest evidence is not past the stored watermark. An
 * applying run writes the entries first and the watermark last, so a failed entry write leaves the
 * old mark in place. A dry run uses the same filter but stores nothing.
 */
#include "memory/reflect/reflect.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::reflect {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kWatermarkName = "memory-reflect.json";

// One piece of evidence, in seconds. Snapshots keep the defaults for intent and unexplained, so
// latest() can never quote them.
struct Signal {
  std::string intent;
  std::optional<std::string> file;
  std::optional<std::string> intent_type;
  std::uint64_t ts = 0;
  bool snapshot = false;
  bool unexplained = true;
};

struct Watermark {
  std::uint64_t last_ts = 0, last_run_at = 0, runs = 0, promoted_total = 0;
};

// A file that is absent, over 1 MiB, unparsable or not an object gives a zero mark, and a field
// that is not an unsigned number reads as 0. With last_ts at 0, the filter in run() passes any
// candidate with a nonzero timestamp.
Watermark read_watermark(const stdfs::path& path) {
  Watermark w;
  auto text = fs::read_file(path, {.max_bytes = std::size_t{1} << 20});
  if (!text) return w;
  auto v = json::parse(*text);
  if (!v || !v->is_object()) return w;
  auto u = [&](const char* k) -> std::uint64_t {
    auto it = v->find(k);
    return it != v->end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  w.last_ts = u("last_ts");
  w.last_run_at = u("last_run_at");
  w.runs = u("runs");
  w.promoted_total = u("promoted_total");
  return w;
}

// Accepts one leading '+', which from_chars would refuse. The whole text must be digits that fit
// 64 bits: "12x" stops early and is rejected, and an overflow sets ec.
std::optional<std::uint64_t> snapshot_millis(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Whole days between oldest and newest, at least 1 so that a burst within one day reads "1d".
// Signals at 0, 4.5 and 9 days give 777600 / 86400 = 9. Callers pass a non-empty list.
std::uint64_t span_days(const std::vector<const Signal*>& xs) {
  std::uint64_t lo = UINT64_MAX, hi = 0;
  for (const auto* s : xs) {
    lo = std::min(lo, s->ts);
    hi = std::max(hi, s->ts);
  }
  return std::max<std::uint64_t>(1, (hi - lo) / 86400);
}

// The most recent stated reason. On equal timestamps ">=" lets the later element win, so the order
// of the list matters.
std::optional<std::string> latest(const std::vector<const Signal*>& xs) {
  const Signal* best = nullptr;
  for (const auto* s : xs)
    if (!s->unexplained && !s->intent.empty() && (!best || s->ts >= best->ts)) best = s;
  if (!best) return std::nullopt;
  return best->intent;
}

std::uint64_t newest(const std::vector<const Signal*>& xs) {
  std::uint64_t n = 0;
  for (const auto* s : xs) n = std::max(n, s->ts);
  return n;
}

}  // namespace

Json ReflectReport::to_json() const {
  // Starting from an array keeps an empty result as [], where a default Json value would print
  // null.
  Json list = Json::array();
  for (const auto& c : candidates)
    list.push_back(Json{{"rule", c.rule},
                        {"section", c.section},
                        {"file", c.file},
                        {"content", c.content},
                        {"tags", c.tags},
                        {"evidence_count", c.evidence_count},
                        {"newest_ts", c.newest_ts}});
  return Json{{"window_hours", window_hours}, {"signals", signals}, {"patterns_found", patterns_found},
              {"promoted", promoted},         {"noop", noop},       {"dry_run", dry_run},
              {"candidates", list}};
}

// Works on path components alone and does not touch the disk. With root "/repo", "/repo/src/a.cpp"
// becomes "src/a.cpp", while "/repo2/a.cpp" is refused because "repo2" differs from "repo" as a
// component. The root itself leaves no component and gives none.
std::optional<std::string> repo_relative(std::string_view raw, const stdfs::path& root) {
  const std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  stdfs::path p{std::string(trimmed)};
  if (p.is_absolute()) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    // A trailing empty component of the root ("dir/") matches nothing.
    if (r != root.end() && !(std::next(r) == root.end() && r->empty())) return std::nullopt;
    stdfs::path rest;
    for (; q != p.end(); ++q) rest /= *q;
    p = rest;
  }
  std::vector<std::string> kept;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "." || s.empty()) continue;
    // Any ".." is refused rather than resolved, so even "src/../a" gives none.
    if (s == ".." || part.has_root_directory() || s == "/") return std::nullopt;
    kept.push_back(json::utf8_lossy(s));
  }
  if (kept.empty()) return std::nullopt;
  return text::join(kept, "/");
}

std::string quote(const std::optional<std::string>& reason) {
  if (!reason) return {};
  // n counts characters and i counts bytes, so the cut falls between characters and not inside a
  // multi-byte one.
  std::size_t i = 0, n = 0;
  while (i < reason->size() && n < 160) {
    i = text::utf8_next(*reason, i);
    ++n;
  }
  return fmt::format(" \xE2\x80\x94 latest: \"{}\"", reason->substr(0, i));
}

Result<ReflectReport> run(const MemoryStore& store, std::optional<std::uint64_t> window_hours, bool apply, bool json,
                          const reconcile::WriteServices& services, std::ostream& out, const term::Paint& paint) {
  const repo::Context& ctx = store.context();
  const std::uint64_t hours = window_hours.value_or(kDefaultWindowHours);
  const std::uint64_t now = unix_now(ctx);
  // Saturates instead of wrapping: a huge hour count gives a cutoff of 0, meaning the whole
  // history. The default 720 hours make 2592000 seconds, or 30 days.
  const std::uint64_t span = hours > UINT64_MAX / 3600 ? UINT64_MAX : hours * 3600;
  const std::uint64_t cutoff = span >= now ? 0 : now - span;
  const stdfs::path root = worktree_paths::repo_root_from(ctx.cwd).value_or(ctx.cwd);
  const repo::Layout layout(root);

  std::vector<Signal> signals;
  for (const auto& row : intent_log::read_all_rows(layout.intent_log())) {
    if (row.timestamp < cutoff) continue;
    Signal s;
    s.intent = row.intent;
    // A row whose path is refused still counts as a signal but has no file, so no rule sees it.
    if (row.file) s.file = repo_relative(*row.file, root);
    s.intent_type = row.intent_type;
    s.ts = row.timestamp;
    s.unexplained = !row.is_stated_reason();
    signals.push_back(std::move(s));
  }
  std::error_code ec;
  // The error_code overloads do not throw: a missing snapshots directory sets ec and the loop does
  // not run.
  for (stdfs::directory_iterator it(layout.snapshots(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = json::utf8_lossy(it->path().filename().string());
    if (!name.ends_with(".json")) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    // The last "__" separates the path from the time; earlier ones stand for "/".
    // "src__hot.rs__1799999900000.json" gives src/hot.rs at second 1799999900.
    const auto cut = stem.rfind("__");
    if (cut == std::string::npos) continue;
    auto millis = snapshot_millis(std::string_view(stem).substr(cut + 2));
    if (!millis || *millis / 1000 < cutoff) continue;
    std::string path = stem.substr(0, cut);
    for (std::size_t at; (at = path.find("__")) != std::string::npos;) path.replace(at, 2, "/");
    Signal s;
    s.file = repo_relative(path, root);
    s.ts = *millis / 1000;
    s.snapshot = true;
    signals.push_back(std::move(s));
  }
  std::uint64_t newest_all = 0;
  for (const auto& s : signals) newest_all = std::max(newest_all, s.ts);
  const stdfs::path watermark_path = layout.dir() / kWatermarkName;
  const Watermark mark = read_watermark(watermark_path);

  // The lists hold pointers into signals, so that vector must not grow from here on. The sorted
  // map makes the order of candidates depend on the path, not on the order of reading.
  std::map<std::string, std::vector<const Signal*>> by_file;
  for (const auto& s : signals)
    if (s.file && !s.snapshot) by_file[*s.file].push_back(&s);
  for (const auto& s : signals)
    if (s.file && s.snapshot) by_file[*s.file].push_back(&s);

  ReflectReport report;
  report.window_hours = hours;
  report.signals = signals.size();
  report.dry_run = !apply;
  std::vector<Candidate> found;
  auto tags = [](const std::string& rule, const std::string& file) {
    return std::vector<std::string>{"reflection", rule, "file:" + file};
  };
  // Two days before now, clamped at 0 so the unsigned subtraction cannot wrap.
  const std::uint64_t churn_from = now >= 172800 ? now - 172800 : 0;
  for (const auto& [file, all] : by_file) {
    std::vector<const Signal*> fixes, recent;
    std::set<std::uint64_t> days;
    for (const auto* s : all) {
      if (!s->snapshot && s->intent_type && *s->intent_type == "BugFix") fixes.push_back(s);
      if (s->snapshot && s->ts >= churn_from) recent.push_back(s);
      // Days are counted as whole multiples of 86400 seconds since the epoch, so two signals
      // minutes apart across midnight UTC make two days.
      days.insert(s->ts / 86400);
    }
    if (fixes.size() >= 3)
      found.push_back({"bugfix-recurrence", "gotcha", file,
                       fmt::format("{} is a fragile spot: {} bug-fix intents over {}d{}", file, fixes.size(),
                                   span_days(fixes), quote(latest(fixes))),
                       tags("bugfix-recurrence", file), fixes.size(), newest(fixes)});
    // Snapshots count here as changes too, unlike in the bug-fix rule. One file can satisfy
    // several rules and then yields one candidate for each.
    if (days.size() >= 3)
      found.push_back({"sustained-focus", "context", file,
                       fmt::format("Sustained work on {}: {} changes across {} distinct days (span {}d){}", file,
                                   all.size(), days.size(), span_days(all), quote(latest(all))),
                       tags("sustained-focus", file), all.size(), newest(all)});
    if (recent.size() >= 8)
      found.push_back({"churn", "gotcha", file,
                       fmt::format("{} is churning: {} pre-edit snapshots inside 48h — heavy rewriting in a short "
                                   "window is where regressions historically come from; review the net diff before "
                                   "building on it",
                                   file, recent.size()),
                       tags("churn", file), recent.size(), newest(recent)});
  }
  // Only the newest signal is compared, so older evidence still counts. Two fixes before the mark
  // and a third after it are reported together as three.
  for (auto& c : found)
    if (c.newest_ts > mark.last_ts) report.candidates.push_back(std::move(c));
  report.patterns_found = report.candidates.size();

  if (apply) {
    for (const auto& c : report.candidates) {
      auto o = reconcile::add_entry_reconciled(store, c.section, c.content, c.tags, "reflection", std::nullopt, services);
      // Leaves before the watermark is written, so the next run sees these candidates again,
      // including those already stored.
      if (!o) return std::unexpected(o.error());
      if (o->op == reconcile::Op::added || o->op == reconcile::Op::updated) ++report.promoted;
      else ++report.noop;
    }
    Watermark next = mark;
    // newest_all covers signals that led to no candidate as well, and max keeps the mark from
    // moving back when a run sees only older signals.
    if (!signals.empty()) next.last_ts = std::max(mark.last_ts, newest_all);
    next.last_run_at = now;
    next.runs += 1;
    next.promoted_total += report.promoted;
    const Json w{{"schema_version", 1},
                 {"last_ts", next.last_ts},
                 {"last_run_at", next.last_run_at},
                 {"runs", next.runs},
                 {"promoted_total", next.promoted_total}};
    if (auto r = fs::write_bytes(watermark_path, json::dump_pretty(w)); !r)
      return fail(fmt::format("write {}: {}", watermark_path.string(), r.error().message));
  }

  // The JSON form returns here so that no plain text follows it on the stream.
  if (json) {
    out << json::dump_pretty(report.to_json()) << '\n';
    return report;
  }
  out << fmt::format("{} {} episodic signals in the last {}h → {} pattern(s){}\n", paint.bold("memory reflect"),
                     report.signals, hours, report.patterns_found, apply ? "" : " (dry run)");
  for (const auto& c : report.candidates)
    out << fmt::format("  {} [{}] {} · {} evidence\n", paint.cyan("→"), c.rule, paint.bold(printable(c.file)),
                       c.evidence_count);
  if (apply)
    out << fmt::format("  {} {} promoted, {} already known\n", paint.green("✓"), report.promoted, report.noop);
  else if (report.patterns_found > 0)
    out << fmt::format("  {} re-run without --dry-run to promote\n", paint.dim("·"));
  else
    out << fmt::format("  {} nothing new since the last reflection\n", paint.dim("·"));
  return report;
}

}  // namespace zelk::memory::reflect
