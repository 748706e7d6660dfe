/*
 * Watches a checkout and turns saved source files into snapshots, live events and checkpoint notes
 * in git. The watch loop passes each changed path to handle_file, which filters it, reads the
 * text, takes a snapshot and hands over to the semantic update. That step parses the text and, in
 * live mode, appends the function changes to the event buffer; if the parse found nodes, it then
 * tries to write a checkpoint. A file that cannot be read or parsed ends its own handling and
 * leaves the loop running. Free functions decide on languages, ignored paths, environment switches
 * and whether a daemon already watches a directory.
 */
#include "live/tracker/tracker.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "code/checkpoint/store.hpp"
#include "code/snapshot/snapshot.hpp"
#include "live/buffer/buffer.hpp"
#include "live/event_context/event_context.hpp"
#include "live/rationales/rationales.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"
#include "zelk/watch.hpp"

namespace zelk::tracker {

namespace {

namespace stdfs = std::filesystem;
using live_events::ChangeType;
using live_events::FunctionChange;

// Reported as the agent whenever the intent log yields no usable intent.
constexpr std::string_view kFallbackAgent = "Zelk Continuous Daemon";

// At most `n` bytes of `s`, cut back to a character boundary.
std::string head_bytes(std::string_view s, std::size_t n) {
  // Past this check s[n] is a valid index. If it is a UTF-8 continuation byte, the cut would split
  // a character, so n steps back to the lead byte: "aé" has 3 bytes and n = 2 gives "a".
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// Looks at the entry itself, so a dangling link counts as existing. A failed lookup counts as
// absent.
bool exists_no_follow(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// Reads the context's own map and not the process environment. Unset gives nullopt, which callers
// can tell from an empty value.
std::optional<std::string> env_of(const repo::Context& ctx, const char* name) {
  auto it = ctx.env.find(name);
  if (it == ctx.env.end()) return std::nullopt;
  return it->second;
}

// The note HEAD carries may be replaced by an auto-save only when there is
// none, or when it is an auto-save itself: a commit's own checkpoint stays.
bool note_replaceable(const checkpoint::CheckpointStore& store) {
  git_oid head;
  // Without a commit behind HEAD there is nothing to attach a note to.
  if (git_reference_name_to_id(&head, store.repository(), "HEAD") != 0) return false;
  git_note* note = nullptr;
  const std::string ref(checkpoint::kNotesRef);
  const int found = git_note_read(&note, store.repository(), ref.c_str(), &head);
  // Only a definite "not found" frees the way. Any other failure may hide a note that exists, so
  // the answer is no.
  if (found == GIT_ENOTFOUND) return true;
  if (found != 0) return false;
  git_note_free(note);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &head);
  auto existing = store.note_checkpoint(hex);
  // A note that does not read as a checkpoint is kept. The prefix must match the texts
  // write_checkpoint builds, or auto-saves would stop replacing each other.
  return existing && existing->intent.starts_with("Auto-save");
}

}  // namespace

// Endings are compared with their case. Each begins with the dot, so ".ts" does not match "a.mts"
// and the order of the table does not matter.
std::optional<std::string> language_tag(std::string_view path) {
  struct Ending {
    std::string_view ending, tag;
  };
  static constexpr std::array<Ending, 21> kEndings = {{{".rs", "rs"},   {".py", "py"},   {".ts", "ts"},    {".mts", "ts"},
                                                       {".cts", "ts"},  {".tsx", "tsx"}, {".js", "js"},    {".mjs", "js"},
                                                       {".cjs", "js"},  {".jsx", "jsx"}, {".go", "go"},    {".java", "java"},
                                                       {".cs", "cs"},   {".rb", "rb"},   {".cpp", "cpp"},  {".cc", "cpp"},
                                                       {".cxx", "cpp"}, {".hpp", "hpp"}, {".c", "c"},      {".h", "h"},
                                                       {".php", "php"}}};
  for (const auto& e : kEndings)
    if (path.ends_with(e.ending)) return std::string(e.tag);
  return std::nullopt;
}

// Plain substring search, so names that merely contain a part are ignored too: "rebuild/x.rs"
// holds "build/" and ".github" holds ".git".
bool ignored_path(std::string_view path) {
  for (std::string_view part : {".zelk", "target/", ".git", "node_modules/", ".next/", "dist/", "build/", "__pycache__/",
                                ".cache/", "vendor/"})
    if (path.find(part) != std::string_view::npos) return true;
  return false;
}

// Returns the agent and the intent of the log's last line. A missing log, a line that is no JSON
// object, or a missing or empty intent gives the fallback agent with an empty intent; callers test
// the intent for emptiness.
std::pair<std::string, std::string> latest_intent(const repo::Context& ctx) {
  const std::pair<std::string, std::string> fallback{std::string(kFallbackAgent), ""};
  // Only the last line counts: the log is read from its end.
  std::string last;
  // Reads 16 KiB from the end, then 64 KiB, 256 KiB and so on, until the tail holds some text or
  // the whole file has been read. The second condition ends the loop for a log of nothing but line
  // ends.
  for (std::size_t window = 16u << 10;; window *= 4) {
    bool whole = false;
    auto text = live_events::tail_of(repo::Layout(ctx.cwd).intent_log(), window, whole);
    if (!text) return fallback;
    std::string_view t(*text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    const std::size_t nl = t.rfind('\n');
    if (!t.empty() || whole) {
      // With no line break left in the tail, all of it is the last line.
      last = std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
      break;
    }
  }
  if (last.empty()) return fallback;
  auto value = json::parse(last);
  if (!value || !value->is_object()) return fallback;
  std::string agent = "unknown";
  // An agent that is missing or no string stays "unknown"; only the lack of an intent discards the
  // line.
  if (auto a = value->find("agent_id"); a != value->end() && a->is_string()) agent = a->get<std::string>();
  auto i = value->find("intent");
  if (i == value->end() || !i->is_string() || i->get<std::string>().empty()) return fallback;
  return {agent, i->get<std::string>()};
}

bool daemon_verbose(const repo::Context& ctx) {
  auto v = env_of(ctx, "ZELK_DAEMON_VERBOSE");
  if (!v) return false;
  std::string lower;
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char c : *v) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "1" || lower == "true";
}

bool autostart_allowed(const repo::Context& ctx) {
  auto v = env_of(ctx, "ZELK_NO_DAEMON");
  // An unset variable or one that is not valid UTF-8 does not stop the start. Otherwise only
  // blank, "0", "no" and "false" allow it, and any other text forbids it.
  if (!v || !text::is_utf8(*v)) return true;
  const std::string_view t = text::trim(*v);
  return t.empty() || t == "0" || t == "no" || t == "false";
}

// Finds a process whose name contains "zelk", which has "daemon" as one of its arguments and whose
// working directory is `dir`. Returns the lowest such pid, or nullopt when there is none or /proc
// cannot be listed.
std::optional<std::uint32_t> daemon_watching(const stdfs::path& dir) {
  std::error_code ec;
  // The cwd link in /proc holds a resolved path, so the wanted directory has to be resolved before
  // the two can be equal.
  const stdfs::path want = stdfs::canonical(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::uint32_t> pids;
  stdfs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Keeps the entries that are process numbers. Nine digits at most means 999999999 at most,
    // which fits 32 bits, so neither stoul nor the cast can overflow.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  // Directory order is unspecified; sorting makes the answer the same each time when several
  // daemons match.
  std::sort(pids.begin(), pids.end());
  // /proc files are not regular files and read as empty-sized: read them as they come, bounded.
  const fs::ReadOptions proc_file{.max_bytes = 1 << 20, .follow_links = true, .regular_only = false};
  for (const std::uint32_t pid : pids) {
    const stdfs::path base = stdfs::path("/proc") / std::to_string(pid);
    auto comm = fs::read_file(base / "comm", proc_file);
    if (!comm || comm->find("zelk") == std::string::npos) continue;
    auto cmdline = fs::read_file(base / "cmdline", proc_file);
    if (!cmdline) continue;
    bool daemon_arg = false;
    // Arguments are separated by NUL bytes. For "zelk\0daemon\0" the first piece is "zelk", the
    // next starts at 5 and is "daemon". Whole arguments are compared, so "daemon-x" is no match.
    for (std::size_t at = 0; at < cmdline->size() && !daemon_arg;) {
      std::size_t end = cmdline->find('\0', at);
      if (end == std::string::npos) end = cmdline->size();
      daemon_arg = std::string_view(*cmdline).substr(at, end - at) == "daemon";
      at = end + 1;
    }
    if (!daemon_arg) continue;
    const stdfs::path cwd = stdfs::read_symlink(base / "cwd", ec);
    if (ec) continue;  // gone, or another user's
    if (cwd == want) return pid;
  }
  return std::nullopt;
}

ContinuousTracker::ContinuousTracker(repo::Context ctx, parser::SemanticParser parser, bool live_mode, std::ostream& out,
                                     std::ostream& err, ChangeDiff diff)
    : ctx_(std::move(ctx)), parser_(std::move(parser)), live_mode_(live_mode), out_(&out), err_(&err), diff_(std::move(diff)) {
  if (live_mode_) (void)fs::create_directories(repo::Layout(ctx_.cwd).live());  // ignored: the append makes it again
  // A diff passed in replaces the cache, and cache_ then stays empty. The default lambda holds
  // this, so the tracker must not be moved after construction.
  if (!diff_) {
    cache_ = std::make_unique<tree_cache::AstStateCache>();
    // In live mode the functions of a file not seen before are reported as added.
    cache_->report_new_files = live_mode_;
    diff_ = [this](const std::string& rel, const std::vector<models::AstNode>& nodes) {
      // The marking takes seconds, while now_ms() gives milliseconds.
      return cache_->diff_and_update(rel, nodes, tree_cache::Marking{ctx_.cwd, now_ms() / 1000});
    };
  }
}

std::uint64_t ContinuousTracker::now_ms() const { return event_context::now_ms(ctx_); }

// Runs until the flag is cleared or the root disappears, both of which return success; only
// failing to open the watcher is an error. A null flag means no stop from outside.
Result<void> ContinuousTracker::watch(const std::atomic<bool>* running) {
  watch::Options options;
  // Whole directory names are compared here, unlike ignored_path: "rebuild" is watched, and its
  // files are dropped later.
  options.skip_dir = [](const stdfs::path& rel) {
    const std::string name = rel.filename().string();
    for (std::string_view skip : {".git", ".zelk", "node_modules", "target", ".next", "dist", "build", "__pycache__",
                                  ".cache", "vendor"})
      if (name == skip) return true;
    return false;
  };
  auto watcher = watch::Watcher::open(ctx_.cwd, options);
  if (!watcher) return std::unexpected(watcher.error());
  *out_ << fmt::format("[Zelk Daemon] Watching {} for continuous semantic changes{}...\n", ".",
                       live_mode_ ? " + Live Mode" : "");
  if (live_mode_) {
    *out_ << "[Zelk Live] Streaming function-level diffs to .zelk/live/events.jsonl\n";
    *out_ << fmt::format("[Zelk Live] User: {} | Branch: {} | Repo: {}\n", event_context::git_user(ctx_),
                         event_context::current_branch(ctx_), event_context::repo_name(ctx_));
  }
  out_->flush();
  while (!running || running->load()) {
    // The timeout bounds how long a cleared flag goes unnoticed while nothing changes: about a
    // second.
    auto batch = watcher->wait(std::chrono::milliseconds(1000));
    if (!batch) {
      *out_ << fmt::format("Watcher error: {}\n", batch.error().message);
      // An error costs one turn of the loop, and the flag is checked again before the next wait.
      continue;
    }
    std::error_code ec;
    if (batch->root_gone || !stdfs::exists(watcher->root(), ec)) {
      *out_ << fmt::format("[Zelk Daemon] {} no longer exists — nothing left to watch, stopping.\n",
                           watcher->root().string());
      return {};
    }
    for (const auto& change : batch->changes) {
      // The callback hears of changes under the root before handle_file filters them, so it also
      // gets files that are not tracked.
      if (on_saved_) {
        const std::string relative = change.path.lexically_relative(ctx_.cwd).generic_string();
        if (!relative.empty() && !relative.starts_with("..")) on_saved_(relative);
      }
      handle_file(change.path);
    }
    // Once per batch, so output sent to a pipe or a file appears while the daemon runs.
    out_->flush();
  }
  return {};
}

// Takes one saved file through to the snapshot and the parse. The tests on the path text come
// before the file system checks on the file, so most unwanted changes cost little.
void ContinuousTracker::handle_file(const stdfs::path& absolute) {
  // While git rewrites the tree or the worker applies pulled bodies, the
  // writes are not the user's saves.
  for (const char* busy : {".git/index.lock", ".git/rebase-merge", ".git/rebase-apply", ".zelk/live/pull_in_progress"})
    if (exists_no_follow(ctx_.cwd / busy)) return;
  const std::string text = absolute.string();
  if (ignored_path(text)) return;
  auto tag = language_tag(text);
  if (!tag) return;
  if (daemon_verbose(ctx_)) *out_ << fmt::format("\n[Zelk Daemon] Detected file activity: \"{}\"\n", absolute.filename().string());
  // The file itself and every directory between it and the root are no
  // links: a cloned tree may hold one to the home directory.
  std::error_code ec;
  // Climbs from the file towards the root: for src/a.rs it checks a.rs, then src, and stops at the
  // root, which is not checked itself. The file must also be regular, so a pipe is turned away
  // before it is opened.
  for (stdfs::path at = absolute; at != ctx_.cwd && at.has_relative_path(); at = at.parent_path()) {
    if (at.parent_path() == at) return;  // left the root: not ours
    const auto st = stdfs::symlink_status(at, ec);
    if (ec || stdfs::is_symlink(st) || (at == absolute && !stdfs::is_regular_file(st))) return;
  }
  auto content = fs::read_file(absolute);  // regular files only, capped
  if (!content || !text::is_utf8(*content)) return;
  const auto [agent, intent] = latest_intent(ctx_);
  // The snapshot's trigger carries at most 100 bytes of the intent, cut at a character boundary.
  const std::string trigger = intent.empty() ? "watcher" : "watcher:" + head_bytes(intent, 100);
  std::string relative = absolute.lexically_relative(ctx_.cwd).generic_string();
  if (relative.empty() || relative.starts_with("..")) relative = text;
  const snapshot::SnapshotStore store(ctx_);
  (void)store.snapshot_file(relative, trigger, agent);  // ignored: the parse and note go on
  process_semantic_update(*content, *tag, relative);
}

void ContinuousTracker::process_semantic_update(std::string_view content, const std::string& tag,
                                                const std::string& relative) {
  // Held to the end of the function, so two calls cannot interleave their use of the parser, the
  // change cache and the note on HEAD.
  std::lock_guard lock(parser_lock_);
  auto nodes = parser_.parse_file(content, tag);
  if (!nodes) return;
  if (daemon_verbose(ctx_)) {
    *out_ << fmt::format("  --> Re-parsing {} Abstract Syntax Tree...\n", tag);
    for (const auto& n : *nodes)
      *out_ << fmt::format("      Found {}: '{}' (Hash: {})\n", n.kind, n.identifier.value_or("Anonymous"), n.content_hash);
  }
  // Runs even when no node was found: a file that lost all its functions still has deletions to
  // report. The checkpoint below needs at least one node.
  if (live_mode_) emit_live_event(relative, *nodes);
  if (!nodes->empty()) write_checkpoint(*nodes);
}

void ContinuousTracker::emit_live_event(const std::string& relative, const std::vector<models::AstNode>& nodes) {
  // The endings are compared in lower case, so "A.PNG" is skipped like "a.png"; the directory
  // parts after them are compared as written.
  std::string lower;
  for (char c : relative) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view end : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".pdf", ".mp4", ".mov", ".zip", ".tar",
                               ".tar.gz", ".tgz", ".dmg", ".ds_store", ".lock", ".log", ".swp", ".swo", ".pyc", ".class"})
    if (lower.ends_with(end)) return;
  for (std::string_view part : {"/var/folders/", "/TemporaryItems/", "/.git/", "/node_modules/", "/target/", "/dist/"})
    if (relative.find(part) != std::string::npos) return;
  // The default diff also moves the cache on to these nodes, so it must run once per save: a
  // second call with the same nodes would find no change.
  std::vector<FunctionChange> changes = diff_(relative, nodes);
  if (changes.empty()) return;
  const auto intent = latest_intent(ctx_).second;
  const std::string trimmed(text::trim(intent));
  std::vector<std::string> shown;
  for (auto& c : changes) {
    // The intent fills only the gaps and keeps a rationale already there. This has to come before
    // the rationales are stored and the event is made, since both use the list.
    if (!c.rationale && !trimmed.empty()) c.rationale = trimmed;
    shown.push_back(live_events::console_form(c));
  }
  const std::uint64_t secs = now_ms() / 1000;
  (void)rationales::persist_rationales(ctx_.cwd, std::nullopt, changes, secs);  // ignored: the event still goes
  std::string joined;
  for (std::size_t i = 0; i < shown.size(); ++i) joined += (i ? ", " : "") + shown[i];
  *out_ << fmt::format("  [Live] {} changes: {}\n", changes.size(), joined);
  // The list is moved from here on, so the count and the console text had to be built first.
  const auto event = live_events::make_event(ctx_, relative, std::move(changes));
  if (auto appended = buffer::append(ctx_.cwd, event); !appended)
    *out_ << fmt::format("  [Live] Failed to buffer event: {}\n", appended.error().message);
}

void ContinuousTracker::write_checkpoint(const std::vector<models::AstNode>& nodes) {
  const auto [agent, intent] = latest_intent(ctx_);
  checkpoint::CheckpointData cp;
  cp.id = uuid::v4();
  cp.agent_id = agent;
  // Both forms begin with "Auto-save", the prefix by which note_replaceable recognises notes it
  // may overwrite. Two nodes without an intent give "Auto-save: tracked 2 semantic nodes."
  cp.intent = intent.empty() ? fmt::format("Auto-save: tracked {} semantic nodes.", nodes.size())
                             : fmt::format("Auto-save ({}): {} nodes.", head_bytes(intent, 80), nodes.size());
  cp.ast_nodes = nodes;
  cp.timestamp = now_ms();
  cp.scope = scope::scope_value(ctx_.cwd, "Zelk Continuous Daemon", std::nullopt, ctx_);
  auto store = checkpoint::CheckpointStore::open(ctx_.cwd);
  if (!store) return;
  // Asked before the write, because commit_direct would otherwise put this auto-save in place of
  // the commit's own checkpoint.
  if (!note_replaceable(*store)) return;
  // A failed write is reported on the error stream and goes no further; the snapshot and the event
  // of this save are already made.
  if (auto done = store->commit_direct(cp); !done) {
    *err_ << "  --> Failed to write continuous micro-state to Git.\n";
  } else if (daemon_verbose(ctx_)) {
    *out_ << fmt::format("  --> Continuous micro-state persisted to hidden branch: {}\n", cp.id.substr(0, 8));
  }
}

}  // namespace zelk::tracker
