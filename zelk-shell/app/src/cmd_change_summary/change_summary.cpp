/*
 * Answers questions about a file's changes at once, from a cache or by simple counting, and leaves
 * the model's sentences to background jobs. A command takes the diff, hashes it to a key and looks
 * for each sentence under path, key and task. What is missing gets a fallback or an empty text and
 * is handed to env.spawn. The job asks the model backend, cleans the answer with sanitize() and
 * appends it to the cache, where a later call finds it. Commands and jobs meet in that file and in
 * a process-wide set of symbol jobs in progress.
 */
#include "cmd_change_summary/change_summary.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cmd_files/git_refs.hpp"
#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "cmd_zelk_fs/outline.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::change_summary {
namespace {

namespace json = zelk::json;
namespace cf = zelk_shell_lib::cmd_files;
using json::Need;
using json::Node;

// The cache only grows; past this size it is not read (every lookup misses).
constexpr std::size_t kMaxCacheBytes = std::size_t{64} << 20;
// An untracked file larger than this, or one that is no regular file (a FIFO,
// a device), is not shown to git as added: a summary needs no more.
constexpr std::size_t kMaxUntrackedBytes = std::size_t{8} << 20;
// These two cut the diff that goes into a question about one symbol or about several at once. The
// whole-file and angle tasks hand infer() the full diff.
constexpr std::size_t kSymbolExcerptChars = 3600;
constexpr std::size_t kBatchExcerptChars = 6000;
constexpr std::size_t kMaxSentenceChars = 160;

bool blank(std::string_view s) { return zelk::text::trim(s).empty(); }

using zelk::text::first_chars;

// `task` alone is not required, and the empty task is the one used for the whole-file summary.
const json::Record<CacheRecord>& cache_record() {
  static const json::Record<CacheRecord> record{
      {.type_name = "struct CacheRecord"},
      {
          json::field("path", &CacheRecord::path, json::as_text, Need::required),
          json::field("diff_hash", &CacheRecord::diff_hash, json::as_text, Need::required),
          json::field("task", &CacheRecord::task, json::as_text),
          json::field("summary", &CacheRecord::summary, json::as_text, Need::required),
          json::field("source", &CacheRecord::source, json::as_text, Need::required),
          json::field("ts", &CacheRecord::ts, json::as_i64, Need::required),
      }};
  return record;
}

// The array form needs at least three values, which matches the three required fields; the two
// line numbers may be null.
const json::Record<SymbolInput>& symbol_record() {
  static const json::Record<SymbolInput> record{
      {.type_name = "struct SymbolInput", .array_form = true, .min_values = 3},
      {
          json::field("identifier", &SymbolInput::identifier, json::as_text, Need::required),
          json::field("kind", &SymbolInput::kind, json::as_text, Need::required),
          json::field("change", &SymbolInput::change, json::as_text, Need::required),
          json::nullable("start_line", &SymbolInput::start_line, json::as_u64),
          json::nullable("end_line", &SymbolInput::end_line, json::as_u64),
      }};
  return record;
}

// The prefix keeps the two sides of a symbol apart in the cache and in the set of running jobs.
// explain_symbols() spells out the same two prefixes, so they must change together.
std::string_view task_prefix(SymSide side) { return side == SymSide::now ? "sym:" : "symb:"; }
std::string_view side_phrase(SymSide side) {
  return side == SymSide::now ? "does now" : "used to do, before this change";
}

// Each name list holds a name once, in the order of first appearance. A name found in both lists
// is a declaration that was rewritten rather than added or removed.
struct Changes {
  std::size_t added = 0, removed = 0;
  std::vector<std::string> added_names, removed_names;
};

// The added and removed lines of a unified diff, and the declarations they hold.
Changes count_changes(std::string_view diff) {
  Changes c;
  // The two sides are gathered as separate texts without their leading marks, so the outline
  // scanner sees plain code and its findings can be told apart by side.
  std::string plus, minus;
  for (std::string_view line : zelk::text::split_lines(diff)) {
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.starts_with('+')) {
      ++c.added;
      plus.append(line.substr(1)).push_back('\n');
    } else if (line.starts_with('-')) {
      ++c.removed;
      minus.append(line.substr(1)).push_back('\n');
    }
  }
  auto names = [](std::string_view text, std::vector<std::string>& out) {
    for (auto& node : outline::scan_outline(text))
      if (std::find(out.begin(), out.end(), node.name) == out.end()) out.push_back(node.name);
  };
  names(plus, c.added_names);
  names(minus, c.removed_names);
  return c;
}

// Shows at most three names: three give "`a`, `b` and `c`", five give "`a`, `b`, `c` and 2 more".
// The last " and " is left to the count when names are cut.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += i + 1 == shown && names.size() <= 3 ? " and " : ", ";
    out += "`" + names[i] + "`";
  }
  if (names.size() > 3) out += fmt::format(" and {} more", names.size() - 3);
  return out;
}

std::string lines_word(std::size_t n) { return n == 1 ? "1 line" : fmt::format("{} lines", n); }

// Names tell more than numbers, so the line count is used just when no declaration was found among
// the removed lines.
std::string before_text(const Changes& c) {
  if (c.removed == 0) return "";
  if (!c.removed_names.empty()) return "Previously this part held " + listed(c.removed_names) + ".";
  return fmt::format("Previously this part had {} that this change takes out or rewrites.", lines_word(c.removed));
}

// A stated_at of 0 stands for a time that is absent or unusable, and the author may be empty.
struct Reason {
  std::string text, author;
  std::int64_t stated_at = 0;
};

std::string normalised(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  // Taking off one prefix can bare another, hence the loop: ".//src/a.cpp" becomes "/src/a.cpp"
  // and then "src/a.cpp". Steps such as "../" are kept.
  for (;;) {
    if (s.starts_with("./")) s.erase(0, 2);
    else if (s.starts_with("/")) s.erase(0, 1);
    else return s;
  }
}

std::int64_t seconds_of(const Node* n) {
  if (!n) return 0;
  // A value too large for the signed type gives 0 instead of wrapping to a negative time. Numbers
  // of other kinds and texts give 0 as well.
  if (n->kind == Node::Kind::Unsigned) return n->u > INT64_MAX ? 0 : static_cast<std::int64_t>(n->u);
  if (n->kind == Node::Kind::Signed) return n->i;
  return 0;
}

std::string text_of(const Node* n) { return n && n->kind == Node::Kind::String ? n->s : std::string(); }

// The latest real reason the intent log records for the file, of the
// commit when one is named (its id and the row's agree on their common front).
std::optional<Reason> recorded_reason_for(const stdfs::path& root, const std::string& rel,
                                          const std::optional<std::string>& commit) {
  auto text = zelk::fs::read_file(root / ".zelk" / "intent_log.jsonl");
  if (!text) return std::nullopt;
  const std::string want = normalised(rel);
  // Each fitting row replaces the one before it, so the latest reason is the last in the file, not
  // the one with the greatest time.
  std::optional<Reason> best;
  for (std::string_view line : zelk::text::split_lines(*text)) {
    if (blank(line)) continue;
    auto node = json::parse_node(line);
    // A damaged line costs only itself; the rows after it are still read.
    if (!node || node->kind != Node::Kind::Object) continue;
    const std::string file = normalised(text_of(node->find("file")));
    // Either path may be the longer one, so a row that logged an absolute path still fits the
    // relative path asked for.
    if (file.empty() || (!file.ends_with(want) && !want.ends_with(file))) continue;
    const std::string intent(zelk::text::trim(text_of(node->find("intent"))));
    if (intent.empty() || intent.find("no reason was stated") != std::string::npos) continue;
    if (commit) {
      const std::string row_commit = text_of(node->find("commit"));
      const std::size_t common = std::min(row_commit.size(), commit->size());
      // A short and a full id agree when they match over the shorter one's length, and that must
      // be at least 7 characters. So abc1234 fits any id that begins with it, while a name such as
      // HEAD, with four characters, fits no row.
      if (common < 7 || row_commit.compare(0, common, *commit, 0, common) != 0) continue;
    }
    Reason r;
    r.text = intent;
    r.author = text_of(node->find("agent"));
    if (r.author.empty()) r.author = text_of(node->find("agent_id"));
    // `timestamp` is read when why_stated_at is absent, not when it is present but unusable; that
    // case gives 0.
    const Node* when = node->find("why_stated_at");
    r.stated_at = seconds_of(when ? when : node->find("timestamp"));
    best = std::move(r);
  }
  return best;
}

// ---- the model tasks ----

void store_model(const stdfs::path& root, const std::string& rel, const std::string& hash, const std::string& task,
                 const std::string& text, const std::function<std::int64_t()>& now) {
  // Without a clock the row is stamped 0, and a negative time is raised to 0. The source must not
  // be "fallback", since cache_lookup() passes over such rows.
  cache_store(root, {rel, hash, task, text, "model", now ? std::max<std::int64_t>(0, now()) : 0});
}

void file_summary_task(const std::shared_ptr<ModelChooser>& chooser, const stdfs::path& root, const std::string& rel,
                       const std::string& diff, const std::string& hash, const std::function<std::int64_t()>& now) {
  // Looked up here again because another job may have stored the sentence since the command missed
  // it, and because prewarm() queues files without looking.
  if (cache_lookup(root, rel, hash, "")) return;
  auto backend = select_backend_preferred(chooser);
  if (!backend) return;
  auto answer = infer(*backend, {{rel}, diff, "", InferKind::file_summary});
  if (!answer) return;
  // An answer that cleans down to nothing is not stored, so the next request misses again and can
  // start a new job.
  const std::string text = sanitize(*answer);
  if (!text.empty()) store_model(root, rel, hash, "", text, now);
}

void model_backfill_task(const std::shared_ptr<ModelChooser>& chooser, const stdfs::path& root, const std::string& rel,
                         const std::string& diff, const std::string& hash, const std::vector<std::string>& angles,
                         const std::function<std::int64_t()>& now) {
  auto backend = select_backend_preferred(chooser);
  if (!backend) return;
  for (const std::string& angle : angles) {
    // The test is made for each angle just before asking, so a sentence stored while the earlier
    // angles were being answered is not asked for twice.
    if (cache_lookup(root, rel, hash, angle)) continue;
    // Whatever is neither "before" nor "what" is asked as a why; the callers pass just these three
    // names.
    const InferKind kind = angle == "before" ? InferKind::before : angle == "what" ? InferKind::what : InferKind::why;
    auto answer = infer(*backend, {{rel}, diff, "", kind});
    // One angle without an answer does not stop the others.
    if (!answer) continue;
    const std::string text = sanitize(*answer);
    if (!text.empty()) store_model(root, rel, hash, angle, text, now);
  }
}

// Models tend to echo the list shape and quote names, so the bullet goes first and the quotes
// after it: "- `load`" gives "load".
std::string strip_name(std::string_view s) {
  s = zelk::text::trim(s);
  while (!s.empty() && (s.front() == '-' || s.front() == '*' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.front() == '`' || s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '`' || s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return std::string(zelk::text::trim(s));
}

// Fills in the missing sentences, the present side first and then the past. On each side the
// uncached symbols are claimed and, when there are two or more, asked for in one question. A lone
// symbol and those the batch answer left out go to run_symbols_one_by_one().
void symbol_backfill_task(const std::shared_ptr<ModelChooser>& chooser, const stdfs::path& root, const std::string& rel,
                          const std::string& diff, const std::string& hash,
                          const std::vector<std::pair<SymbolInput, SymSide>>& missing,
                          const std::function<std::int64_t()>& now) {
  auto backend = select_backend_preferred(chooser);
  if (!backend) return;
  for (SymSide side : {SymSide::now, SymSide::before}) {
    std::vector<SymbolInput> claimed_syms;
    std::vector<SymbolJobGuard> claims;
    for (const auto& [sym, s] : missing) {
      if (s != side) continue;
      const std::string task = std::string(task_prefix(side)) + sym.identifier;
      if (cache_lookup(root, rel, hash, task)) continue;
      // symbol_job() must build this key in the same way, or the batch and the single jobs would
      // not keep each other out. A symbol listed twice is taken once, since its first claim is
      // still held.
      auto claim = claim_symbol_job(hash + '\0' + task);
      if (!claim) continue;
      claims.push_back(std::move(*claim));
      claimed_syms.push_back(sym);
    }
    std::vector<SymbolInput> rest;
    if (claimed_syms.size() >= 2) {
      std::string question = fmt::format("For each piece below, describe what it {}.\n", side_phrase(side));
      for (const auto& s : claimed_syms) question += "- " + plain_symbol_kind(s.kind) + " " + s.identifier + "\n";
      // The pieces are listed before the excerpt, so cutting the diff does not cost any of the
      // names asked for.
      question += "\n" + first_chars(diff, kBatchExcerptChars);
      const InferKind kind = side == SymSide::now ? InferKind::batch_now : InferKind::batch_before;
      std::set<std::string> covered;
      if (auto answer = infer(*backend, {{rel}, question, "", kind})) {
        for (std::string_view line : zelk::text::split_lines(*answer)) {
          const std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          const std::string name = strip_name(line.substr(0, colon));
          // The name must equal an identifier exactly. An answer line that repeats the kind, such
          // as "function load: ...", gives "function load" and is passed over, which leaves `load`
          // for a question of its own.
          const auto it = std::find_if(claimed_syms.begin(), claimed_syms.end(),
                                       [&](const SymbolInput& s) { return s.identifier == name; });
          // The first usable line for a name wins. A line whose sentence is refused below does not
          // mark the name as covered, so a later line or a single question can still supply it.
          if (it == claimed_syms.end() || covered.contains(name)) continue;
          const std::string text = sanitize(line.substr(colon + 1));
          if (text.empty()) continue;
          store_model(root, rel, hash, std::string(task_prefix(side)) + name, text, now);
          covered.insert(name);
        }
      }
      for (const auto& s : claimed_syms)
        if (!covered.contains(s.identifier)) rest.push_back(s);
    } else {
      rest = claimed_syms;
    }
    claims.clear();  // released before the one-by-one jobs claim them again
    if (!rest.empty()) run_symbols_one_by_one(rest, side, root, rel, diff, hash, backend, now);
  }
}

// Guards inflight(), which is touched in claim_symbol_job() and in the guard's destructor, both
// with this mutex held. Both statics are built on first use and shared by the whole process.
std::mutex& inflight_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& inflight() {
  static std::set<std::string> keys;
  return keys;
}

// The sentence of one symbol side (a job's steps 2 to 8).
void symbol_job(const SymbolInput& sym, SymSide side, const stdfs::path& root, const std::string& rel,
                const std::string& diff, const std::string& hash, const std::shared_ptr<InferenceBackend>& backend,
                const std::function<std::int64_t()>& now) {
  const std::string task = std::string(task_prefix(side)) + sym.identifier;
  if (cache_lookup(root, rel, hash, task)) return;
  // The claim lasts until the function returns, so it also covers the store. A job that gets the
  // key next therefore finds the new row in its second lookup.
  auto claim = claim_symbol_job(hash + '\0' + task);
  if (!claim) return;
  if (cache_lookup(root, rel, hash, task)) return;  // stored by another job meanwhile
  if (!backend) return;
  const std::string question = "Focus only on the " + plain_symbol_kind(sym.kind) + " called \"" + sym.identifier +
                               "\". Describe what it " + std::string(side_phrase(side)) + ".\n\n" +
                               first_chars(diff, kSymbolExcerptChars);
  auto answer =
      infer(*backend, {{rel}, question, "", side == SymSide::now ? InferKind::symbol_now : InferKind::symbol_before});
  if (!answer) return;
  const std::string text = sanitize(*answer);
  if (!text.empty()) store_model(root, rel, hash, task, text, now);
}

// The start of the four per-file commands: the root must be a folder and
// the file must lie in it; the relative path names the file in the cache.
std::expected<std::string, std::string> start(const std::string& root, const std::string& path) {
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected(fmt::format("repo root does not exist: {}", root));
  const std::string rel = rel_path(root, path);
  if (auto inside = cf::inside_root(root, path); !inside) return std::unexpected(cf::leaves_text(path));
  return rel;
}

std::string diff_of(const std::string& root, const std::string& rel, const std::optional<std::string>& commit) {
  // Without a commit, or with a blank one, the working tree is compared with HEAD.
  if (commit && !blank(*commit)) return commit_file_diff(root, *commit, rel);
  return single_file_diff(root, rel);
}

// Holds the same keys as the filled answer at the end of explain_from_diff(), so a caller can read
// both alike; a key added to one belongs in the other.
zelk::Json empty_explanation() {
  return zelk::Json{{"before", ""}, {"what", ""},         {"why", ""},      {"why_source", "none"},
                    {"why_author", ""}, {"why_stated_at", 0}, {"source", "none"}, {"diff_hash", ""}};
}

zelk::Json explain_from_diff(const Env& env, const std::optional<Reason>& reason, const std::string& root,
                             const std::string& rel, const std::string& diff) {
  if (blank(diff)) return empty_explanation();
  const std::string hash = summary_key(diff);
  const Changes changes = count_changes(diff);
  std::vector<std::string> missed;
  std::set<std::string> sources;
  // Gives the cached sentence for one angle, or else notes the angle for the background job and
  // gives the fallback.
  auto angle = [&](const std::string& name, std::string fallback) -> std::pair<std::string, std::string> {
    if (auto hit = cache_lookup(root, rel, hash, name)) return {hit->summary, "cache"};
    missed.push_back(name);
    return {std::move(fallback), "fallback"};
  };
  std::string before;
  // When nothing was removed, "before" stays empty, is not asked for in the background and adds no
  // source.
  if (changes.removed > 0) {
    auto [text, source] = angle("before", before_text(changes));
    before = std::move(text);
    sources.insert(source);
  }
  auto [what, what_source] = angle("what", deterministic_what(diff));
  sources.insert(what_source);
  std::string why, why_source, why_author;
  std::int64_t why_at = 0;
  // A recorded reason takes the place of the model's guess: "why" is then neither looked up nor
  // asked for.
  if (reason) {
    why = reason->text;
    why_source = "recorded";
    why_author = reason->author;
    why_at = reason->stated_at;
  } else {
    // No plain rule can tell why a change was made, so a miss gives an empty text, still marked as
    // a fallback.
    std::tie(why, why_source) = angle("why", "");
  }
  sources.insert(why_source);
  // The job gets copies, since it may run after this call has returned and the caller's strings
  // are gone. It is told just the angles that missed.
  if (!missed.empty() && env.spawn)
    env.spawn([chooser = env.chooser, root, rel, diff, hash, missed, now = env.now] {
      model_backfill_task(chooser, root, rel, diff, hash, missed, now);
    });
  // `source` is a single word when the parts agree and "mixed" otherwise: a cached "what" beside a
  // recorded "why" is mixed. The set is not empty here, as "what" adds its source each time.
  return zelk::Json{{"before", before},
                    {"what", what},
                    {"why", why},
                    {"why_source", why_source},
                    {"why_author", why_author},
                    {"why_stated_at", why_at},
                    {"source", sources.size() == 1 ? *sources.begin() : std::string("mixed")},
                    {"diff_hash", hash}};
}

// Remarks about the request rather than about the code.
constexpr std::string_view kMetaPhrases[] = {
    "i don't see",        "i do not see",      "i can't see",        "i cannot see",       "as an ai",
    "as a language model", "please provide",   "please share",       "the diff shows",     "this diff shows",
    "the diff is",        "not enough context", "not enough information", "more context",  "truncated",
    "i'm sorry",          "i am sorry",        "sorry,",             "i can't",            "i cannot",
    "i'm unable",         "i am unable",       "unable to determine", "hard to say",       "it is unclear",
    "it's unclear",       "unclear from",      "no diff",            "empty diff",         "diff provided",
    "provided diff",      "the code snippet",  "the snippet",        "without more",       "without seeing",
    "cannot determine",   "can't determine",   "here is",            "here's",             "sure,",
    "certainly",          "i would need",      "i'd need",           "could you",          "can you",
    "let me know",        "the user",          "the request",
};

bool reads_as_meta(std::string_view line) {
  if (line.ends_with('?')) return true;
  // The line is lowered before the search, so the phrases must be written in lower case. One
  // counts wherever it stands in the line, so a new phrase should be unlikely inside an ordinary
  // sentence.
  const std::string lower = zelk::text::to_lower_ascii(line);
  for (std::string_view p : kMetaPhrases)
    if (lower.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- records ----

zelk::Result<SymbolInput> read_symbol(const Node& node) { return symbol_record().read(node); }

// Ends the claim, whatever way the job's scope is left. A guard without a key has nothing to
// release.
SymbolJobGuard::~SymbolJobGuard() {
  if (!key_) return;
  std::lock_guard lock(inflight_mutex());
  inflight().erase(*key_);
}

// Never waits: a key already held gives nullopt and the caller skips the symbol. The guard is
// built as a temporary and moved into the result while the lock is held, so a moved-from guard
// must have no key, or its destructor would lock the same mutex again.
std::optional<SymbolJobGuard> claim_symbol_job(const std::string& key) {
  std::lock_guard lock(inflight_mutex());
  if (!inflight().insert(key).second) return std::nullopt;
  return SymbolJobGuard(key);
}

// ---- services ----

stdfs::path cache_file(const stdfs::path& root) { return root / ".zelk" / "change_summaries.jsonl"; }

// Reads the file afresh on each call and keeps the last matching row, so a sentence stored again
// replaces the older one although the file is only appended to. An unreadable file is a miss, and
// a line that does not parse is passed over.
std::optional<CacheRecord> cache_lookup(const stdfs::path& root, const std::string& rel, const std::string& hash,
                                        const std::string& task) {
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxCacheBytes;
  auto bytes = zelk::fs::read_file(cache_file(root), options);
  if (!bytes) return std::nullopt;
  const std::string text = json::utf8_lossy(*bytes);
  std::optional<CacheRecord> found;
  for (std::string_view line : zelk::text::split_lines(text)) {
    line = zelk::text::trim(line);
    if (line.empty()) continue;
    auto node = json::parse_node(line);
    if (!node) continue;
    auto rec = cache_record().read(*node);
    // Fallback rows count as missing, so a plain text cannot keep a model's sentence from being
    // asked for.
    if (!rec || rec->path != rel || rec->diff_hash != hash || rec->task != task || rec->source == "fallback") continue;
    found = std::move(*rec);
  }
  return found;
}

void cache_store(const stdfs::path& root, const CacheRecord& record) {
  // A summary that cannot be kept is made again next time; the caller has it already.
  (void)zelk::fs::append_line(cache_file(root), cache_record().write(record).dump());
}

// The key comes from the diff text itself. Once the file's diff changes, the key does too and the
// rows stored for the old diff no longer match.
std::string summary_key(std::string_view text) { return zelk::crypto::blake3_hex(text); }

std::string rel_path(const std::string& root, const std::string& path) {
  std::string rel = json::utf8_lossy(cf::relative_path(root, path));
  // One separator gives a file one name in the cache, however the path was written.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::string single_file_diff(const stdfs::path& root, const std::string& rel) {
  // Comparing with HEAD covers staged and unstaged edits together. --literal-pathspecs stops
  // characters such as * in a file name from acting as a pattern.
  auto head = cf::run_git(root, {"--literal-pathspecs", "diff", "HEAD", "--no-color", "--unified=3", "--", rel});
  if (!head) return "";
  if (head->success() && !blank(head->out)) return json::utf8_lossy(head->out);
  // An empty diff means either an unchanged file or one git does not know. --error-unmatch tells
  // them apart: it succeeds for a tracked file, which then has nothing to show.
  auto tracked = cf::run_git(root, {"--literal-pathspecs", "ls-files", "--error-unmatch", "--", rel});
  if (!tracked || tracked->success()) return "";
  // Shown whole as added: only a regular file of a size a summary can use.
  struct stat st {};
  auto inside = cf::inside_root(root, rel);
  if (!inside || ::stat(inside->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxUntrackedBytes)
    return "";
  auto added = cf::run_git(root, {"diff", "--no-color", "--no-index", "--", "/dev/null", rel});
  // With --no-index git exits with 1 when the two files differ, which is the normal case against
  // /dev/null. Other codes are failures.
  if (!added || (added->exit_code != 0 && added->exit_code != 1)) return "";
  return json::utf8_lossy(added->out);
}

// Text that contains ".." is a range and goes to git diff; this covers the three-dot form as well.
// A single commit goes to git show, where the empty format drops the commit header and message, so
// that just the diff is hashed and counted.
std::string commit_file_diff(const stdfs::path& root, const std::string& commit, const std::string& rel) {
  // The page's commit text is only ever a revision: it follows the marker.
  std::vector<std::string> args =
      commit.find("..") != std::string::npos
          ? std::vector<std::string>{"--literal-pathspecs", "diff", "--no-color", "--unified=3", "--end-of-options",
                                     commit, "--", rel}
          : std::vector<std::string>{"--literal-pathspecs", "show", "--no-color", "--unified=3", "--format=",
                                     "--end-of-options", commit, "--", rel};
  auto out = cf::run_git(root, std::move(args));
  if (!out || !out->success()) return "";
  return json::utf8_lossy(out->out);
}

// Sorts the declared names into new, reworked and gone by the side they appear on. With `a` and
// `b` added and `b` and `c` removed, the result is "Adds `a`, reworks `b` and removes `c`."
std::string deterministic_what(std::string_view diff) {
  const Changes c = count_changes(diff);
  std::vector<std::string> fresh, gone;
  for (const auto& n : c.added_names)
    if (std::find(c.removed_names.begin(), c.removed_names.end(), n) == c.removed_names.end()) fresh.push_back(n);
  for (const auto& n : c.removed_names)
    if (std::find(c.added_names.begin(), c.added_names.end(), n) == c.added_names.end()) gone.push_back(n);
  std::vector<std::string> changed;
  for (const auto& n : c.added_names)
    if (std::find(c.removed_names.begin(), c.removed_names.end(), n) != c.removed_names.end()) changed.push_back(n);
  std::vector<std::string> parts;
  if (!fresh.empty()) parts.push_back("adds " + listed(fresh));
  if (!changed.empty()) parts.push_back("reworks " + listed(changed));
  if (!gone.empty()) parts.push_back("removes " + listed(gone));
  // Lines are counted only when no declaration was found: 3 added and none removed give "Adds 3
  // lines.", 2 removed and 5 added give "Rewrites 2 lines as 5 lines."
  if (parts.empty()) {
    if (c.added > 0 && c.removed == 0) parts.push_back("adds " + lines_word(c.added));
    else if (c.removed > 0 && c.added == 0) parts.push_back("removes " + lines_word(c.removed));
    else if (c.added > 0) parts.push_back(fmt::format("rewrites {} as {}", lines_word(c.removed), lines_word(c.added)));
  }
  // Reached when the diff has no counted lines, as with a mere change of file mode.
  if (parts.empty()) return "Updates how this part of the project works.";
  std::string sentence = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) sentence += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  return sentence + ".";
}

// Returns the first line that is neither empty nor a remark about the request, without outer
// quotes and with runs of whitespace made one space. An answer of "Here is the summary:" followed
// by a quoted sentence gives that sentence. When no line is left the result is empty, which the
// callers take as nothing to store.
std::string sanitize(std::string_view answer) {
  for (std::string_view raw : zelk::text::split_lines(answer)) {
    std::string_view s = zelk::text::trim(raw);
    while (!s.empty() && (s.front() == '"' || s.front() == '\'' || s.front() == '`')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'' || s.back() == '`')) s.remove_suffix(1);
    s = zelk::text::trim(s);
    std::string joined;
    for (std::size_t i = 0; i < s.size();) {
      // Going by code point also catches spaces of several bytes, such as the no-break space. The
      // loop moves on by c.length, so that must be at least one even for an invalid byte.
      const auto c = zelk::text::utf8_at(s, i);
      if (c.valid && zelk::text::is_unicode_space(c.value)) {
        if (!joined.empty() && joined.back() != ' ') joined.push_back(' ');
      } else {
        joined.append(s.substr(i, c.length));
      }
      i += c.length;
    }
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    if (joined.empty() || reads_as_meta(joined)) continue;
    return json::utf8_lossy(first_chars(joined, kMaxSentenceChars));
  }
  return "";
}

// Gives the everyday word that goes into a question to the model. The first match wins, so the
// order matters: "class_method" is a function because that group is tested before "class".
std::string plain_symbol_kind(std::string_view kind) {
  const std::string k = zelk::text::to_lower(kind);
  auto has = [&](std::string_view w) { return k.find(w) != std::string::npos; };
  if (has("function") || has("method") || has("arrow")) return "function";
  if (has("class")) return "class";
  if (has("struct")) return "structure";
  if (has("enum")) return "set of options";
  if (has("trait")) return "trait";
  if (has("interface")) return "interface";
  if (has("type")) return "type";
  return "piece";
}

void run_symbols_one_by_one(const std::vector<SymbolInput>& symbols, SymSide side, const stdfs::path& root,
                            const std::string& rel, const std::string& diff, const std::string& hash,
                            const std::shared_ptr<InferenceBackend>& backend, const std::function<std::int64_t()>& now) {
  // Three runners take the jobs in turn: at most three sentences are asked
  // for at once, and the call returns when every job has ended.
  std::atomic<std::size_t> next{0};
  auto runner = [&] {
    // Each index is handed out once by the shared counter, and a runner stops when it draws one
    // past the end.
    for (std::size_t i = next++; i < symbols.size(); i = next++) {
      try {
        symbol_job(symbols[i], side, root, rel, diff, hash, backend, now);
      } catch (...) {
        // One job's fault ends only that job.
      }
    }
  };
  // A jthread joins when it is destroyed, which is what makes the call wait. The list is declared
  // after `next` and `runner`, so the threads end before what they refer to goes away.
  std::vector<std::jthread> runners;
  // Two symbols start two threads, and an empty list starts none.
  for (std::size_t k = 0; k < std::min<std::size_t>(3, symbols.size()); ++k) runners.emplace_back(runner);
}

// ---- commands ----

std::expected<zelk::Json, std::string> summarize_file_change(const Env& env, const std::string& root,
                                                             const std::string& path) {
  auto rel = start(root, path);
  if (!rel) return std::unexpected(rel.error());
  const std::string diff = single_file_diff(root, *rel);
  if (blank(diff)) return zelk::Json{{"summary", ""}, {"source", "none"}, {"diff_hash", ""}};
  const std::string hash = summary_key(diff);
  // A hit is returned as it is and starts no job.
  if (auto hit = cache_lookup(root, *rel, hash, ""))
    return zelk::Json{{"summary", hit->summary}, {"source", "cache"}, {"diff_hash", hash}};
  if (env.spawn)
    env.spawn([chooser = env.chooser, root = std::string(root), rel = *rel, diff, hash, now = env.now] {
      file_summary_task(chooser, root, rel, diff, hash, now);
    });
  // The fallback is not written to the cache, so a later call can still find the model's sentence
  // in its place.
  return zelk::Json{{"summary", deterministic_what(diff)}, {"source", "fallback"}, {"diff_hash", hash}};
}

std::expected<zelk::Json, std::string> explain_change(const Env& env, const std::string& root, const std::string& path,
                                                      const std::optional<std::string>& commit) {
  auto rel = start(root, path);
  if (!rel) return std::unexpected(rel.error());
  const std::string diff = diff_of(root, *rel, commit);
  const bool named = commit && !blank(*commit);
  // A blank commit counts as none here, as it does in diff_of(). The log's last reason for the
  // file is then taken, whatever commit its row names.
  const auto reason = recorded_reason_for(root, *rel, named ? commit : std::nullopt);
  return explain_from_diff(env, reason, root, *rel, diff);
}

std::expected<zelk::Json, std::string> explain_change_diff(const Env& env, const std::string& root,
                                                           const std::string& path, const std::string& diff) {
  auto rel = start(root, path);
  if (!rel) return std::unexpected(rel.error());
  // The intent log is not read for a diff handed in by the caller, so "why" comes from the cache
  // or the model. A diff with the same text as git's has the same key and shares its sentences.
  return explain_from_diff(env, std::nullopt, root, *rel, diff);
}

std::expected<zelk::Json, std::string> explain_symbols(const Env& env, const std::string& root, const std::string& path,
                                                       const std::optional<std::string>& commit,
                                                       const std::vector<SymbolInput>& symbols) {
  std::error_code ec;
  // Tested ahead of the empty list, so a wrong root is reported even when no symbols are asked
  // for; start() is not reached in that case.
  if (!stdfs::is_directory(root, ec)) return std::unexpected(fmt::format("repo root does not exist: {}", root));
  if (symbols.empty()) return zelk::Json::array();
  auto rel = start(root, path);
  if (!rel) return std::unexpected(rel.error());
  const std::string diff = diff_of(root, *rel, commit);
  if (blank(diff)) return zelk::Json::array();
  const std::string hash = summary_key(diff);
  std::vector<std::pair<SymbolInput, SymSide>> missing;
  zelk::Json rows = zelk::Json::array();
  for (const SymbolInput& sym : symbols) {
    // An added symbol has no past and a deleted one no present. Any other kind of change is looked
    // up on both sides and can leave two entries in `missing`.
    const bool has_now = sym.change != "deleted", has_before = sym.change != "added";
    std::optional<CacheRecord> now_line, before_line;
    if (has_now) now_line = cache_lookup(root, *rel, hash, "sym:" + sym.identifier);
    if (has_before) before_line = cache_lookup(root, *rel, hash, "symb:" + sym.identifier);
    if (has_now && !now_line) missing.emplace_back(sym, SymSide::now);
    if (has_before && !before_line) missing.emplace_back(sym, SymSide::before);
    // There is one row for each symbol asked for, in the same order. A side that missed is an
    // empty text, and "cache" means that at least one side was found.
    rows.push_back(zelk::Json{{"identifier", sym.identifier},
                              {"now", now_line ? now_line->summary : ""},
                              {"before", before_line ? before_line->summary : ""},
                              {"source", now_line || before_line ? "cache" : "none"}});
  }
  if (!missing.empty() && env.spawn)
    env.spawn([chooser = env.chooser, root = std::string(root), rel = *rel, diff, hash, missing, now = env.now] {
      symbol_backfill_task(chooser, root, rel, diff, hash, missing, now);
    });
  return rows;
}

std::expected<std::uint64_t, std::string> prewarm(const Env& env, const std::string& root,
                                                  const std::optional<std::string>& commit) {
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected(fmt::format("repo root does not exist: {}", root));
  const std::optional<std::string> named = commit && !blank(*commit) ? commit : std::nullopt;
  std::vector<std::string> args;
  // The three forms must list files by the same comparison diff_of() uses below, or the job would
  // look for diffs that are empty. Untracked files are not in git's list and so are not warmed.
  if (!named) args = {"diff", "--name-only", "--no-color", "HEAD"};
  else if (named->find("..") != std::string::npos)
    args = {"diff", "--name-only", "--no-color", "--end-of-options", *named};
  else
    args = {"show", "--name-only", "--no-color", "--format=", "--end-of-options", *named};
  auto out = cf::run_git(root, std::move(args));
  if (!out) return std::unexpected(out.error().message);
  std::vector<std::string> files;
  // When git runs but fails, for example on an unknown commit, the list stays empty and the answer
  // is 0. Only a failure to run git is an error.
  if (out->success())
    for (std::string_view line : zelk::text::split_lines(out->out))
      if (!blank(line)) files.push_back(json::utf8_lossy(line));
  if (files.empty()) return 0;
  if (env.spawn)
    env.spawn([chooser = env.chooser, root = std::string(root), files, named, now = env.now] {
      // The files are taken one after another inside a single job, so a large commit does not
      // flood the pool.
      for (const std::string& rel : files) {
        const std::string diff = diff_of(root, rel, named);
        if (blank(diff)) continue;
        const std::string hash = summary_key(diff);
        file_summary_task(chooser, root, rel, diff, hash, now);
        std::vector<std::string> angles = {"what", "why"};
        // The same rule as in explain_from_diff(): "before" is wanted only when lines were
        // removed. Warming it in other cases would store a sentence that is not looked up.
        if (count_changes(diff).removed > 0) angles.insert(angles.begin(), "before");
        model_backfill_task(chooser, root, rel, diff, hash, angles, now);
      }
    });
  // Counts the files git listed, not the sentences made; the job may still be running, or may not
  // have begun.
  return files.size();
}

}  // namespace zelk_shell::change_summary
