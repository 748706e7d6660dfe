#include "capture/commit_capture/capture.hpp"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "capture/commit_capture/progress.hpp"
#include "capture/commit_capture/shadow_branch.hpp"
#include "code/edge_delta/edge_delta.hpp"
#include "code/parser/node_rules.hpp"
#include "code/parser/semantic_parser.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "env/ecosystem/ecosystem.hpp"
#include "guard/commit_guards/deletion_guard.hpp"
#include "guard/commit_guards/why_gate.hpp"
#include "guard/staged_index/staged_index.hpp"
#include "intent/intent_alignment/intent_alignment.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_reconcile/intent_reconcile.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/analysed_paths.hpp"
#include "zelk/repo.hpp"
#include "code/checkpoint/checkpoint_text.hpp"
#include "code/checkpoint/store.hpp"
#include "ci/ci_cmd/ci_cmd.hpp"
#include "ci/ci_cmd/gate_context.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk_ci/ci.hpp"
#include "setup/repo_setup/repo_setup.hpp"
#include "worklog/embeddings/embeddings.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/thread_apart.hpp"
#include "zelk/uuid.hpp"

namespace zelk::commit_capture {

namespace {

constexpr std::string_view kNoChanges = "No semantic logic changes detected in staged files.";
constexpr std::string_view kAutoPrefix = "Automatically tracked";
constexpr std::string_view kStrictOn = "zelk config set strict-mode true";
constexpr std::string_view kStrictOff = "zelk config set strict-mode false";

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> env_of(const CaptureInput& in, std::string_view name) {
  if (auto it = in.env.find(name); it != in.env.end()) return it->second;
  return std::nullopt;
}

bool auto_intent(std::string_view intent) {
  return (intent.starts_with(kAutoPrefix) && intent.size() >= 21) || intent == kNoChanges;
}

std::string last_line(std::string_view text) {
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  else if (text.ends_with('\n')) text.remove_suffix(1);
  const auto nl = text.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string read_text(const stdfs::path& p) {
  auto r = fs::read_file(p);
  return r ? *r : std::string();
}

// The newest file with the extension in `dir` (strictly newer replaces).
std::optional<stdfs::path> newest_with(const stdfs::path& dir, std::string_view ext) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<stdfs::path> best;
  stdfs::file_time_type best_time{};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ext) continue;
    std::error_code te;
    const auto t = stdfs::last_write_time(it->path(), te);
    if (te) continue;
    if (!best || t > best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

bool passcode_locked(const config::ZelkConfig& c) {
  return c.strict_mode_passcode_hash.has_value() && c.strict_mode_passcode_salt.has_value();
}

// Paths of HEAD's tree against the index (`changes`): new path, else old.
std::vector<std::string> staged_paths(const Result<std::vector<git::Change>>& changes,
                                      std::vector<std::string>* deleted) {
  std::vector<std::string> out;
  if (!changes) return out;
  for (const git::Change& d : *changes) {
    if (!d.path().empty()) out.push_back(d.path());
    if (deleted && d.status == git::ChangeStatus::deleted && !d.old_path.empty()) {
      std::string lower = d.old_path;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      deleted->push_back(std::move(lower));
    }
  }
  return out;
}

std::uint64_t head_time(git_repository* repo) {
  auto t = git::head_commit_time(repo);
  return !t || *t < 0 ? 0 : static_cast<std::uint64_t>(*t);
}

}  // namespace

bool skipped_path(std::string_view path) { return analysed_paths::never_analysed(path); }

std::string detect_agent(const std::map<std::string, std::string, std::less<>>& env) {
  auto has = [&](std::string_view k) { return env.contains(k); };
  if (auto it = env.find("ZELK_AGENT"); it != env.end()) return it->second;
  if (has("CLAUDE_VERSION") || has("CLAUDE_CONFIG_DIR")) return "Claude Code (CLI)";
  if (has("GEMINI_CLI")) return "Gemini CLI";
  if (has("VSCODE_INJECTION")) return "VS Code / Cursor";
  if (has("AIDER_MODEL")) return "Aider";
  auto user = env.find("USER");
  return (user == env.end() ? std::string("Unknown") : user->second) + " (Local Terminal)";
}

std::vector<std::string_view> commit_message_lines(std::string_view message) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const auto nl = message.find('\n', pos);
    std::string_view line = message.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('#')) out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string message_text(std::string_view message) {
  std::string joined;
  bool first = true;
  for (auto line : commit_message_lines(message)) {
    if (!first) joined.push_back(' ');
    joined.append(line);
    first = false;
  }
  return trim(joined);
}

std::vector<Gate> standard_gates(std::function<void(const std::vector<std::string>&)> snapshot) {
  std::vector<Gate> gates;
  gates.push_back({"deletion", [snapshot](const GateInput& g) {
                     GateOutcome o;
                     if (!g.has_previous) return o;
                     // Only the replaced nodes' names are looked up among the current ones.
                     std::unordered_set<std::string_view> names;
                     for (const auto& n : *g.replaced)
                       if (n.identifier) names.insert(*n.identifier);
                     std::set<std::string> current;
                     for (const auto& n : *g.nodes)
                       if (n.identifier && names.contains(*n.identifier)) current.insert(*n.identifier);
                     const auto deleted = deletion_guard::detect_deleted_nodes(*g.replaced, current);
                     if (deleted.empty()) return o;
                     o.clear = true;
                     if (g.force) return o;
                     const std::string evidence =
                         deletion_guard::intent_text_since(g.agent_note, g.log_text, g.head_time);
                     if (deletion_guard::is_deletion_accounted(deleted, g.deleted_files, evidence)) return o;
                     if (snapshot) snapshot(g.source_paths);
                     auto r = deletion_guard::deletion_report(deleted, g.staged, g.strict, g.style);
                     o.text = r.text;
                     o.halt = r.halt;
                     if (r.ask) {
                       o.ask = hook_guard::Question{r.prompt, false, true, r.hint};
                       o.declined = r.declined;
                     }
                     return o;
                   }});
  gates.push_back({"scope", [](const GateInput& g) {
                     GateOutcome o;
                     if (g.force) return o;
                     const auto now = zelk_blocks::block::Timestamp::from_utc(
                         std::chrono::time_point_cast<std::chrono::nanoseconds>(g.now));
                     const auto rec = intent_reconcile::reconcile_commit(repo::Layout(g.root).blocks(), g.staged,
                                                                         g.log_text, g.head_time, now);
                     const auto report = intent_reconcile::divergence_report(rec, g.strict, g.style.on);
                     for (const auto& l : report.lines) o.text += l + "\n";
                     o.halt = report.halt;
                     o.resume = !o.text.empty() && !o.halt;
                     if (rec && rec->undeclared.empty())
                       o.above.push_back(g.style.green("🛡️ ") + " Intent scope honored — all " +
                                         std::to_string(rec->actual.size()) + " changed file(s) were declared.");
                     return o;
                   }});
  gates.push_back({"reason", [](const GateInput& g) {
                     GateOutcome o;
                     if (g.force) return o;
                     const auto paths = why_gate::unexplained_writes(g.log_text, g.staged, g.head_time);
                     if (paths.empty()) return o;
                     const auto r = why_gate::unexplained_report(paths, g.strict, g.style);
                     o.text = r.text;
                     o.halt = r.halt;
                     o.resume = !o.text.empty() && !o.halt;
                     return o;
                   }});
  return gates;
}

std::optional<std::pair<std::vector<float>, std::string>> embed_intent(const repo::Context& context,
                                                                     std::string_view intent) {
  return embeddings::embed(intent, embeddings::from_config(context));
}

void trust_local_objects() {
  git::trust_local_objects();
  // Nor is every object a new tree, commit or ref names looked up again as it
  // is written: the hooks name only objects git wrote for this commit or that
  // they wrote themselves. Writing the index's tree would otherwise open the
  // header of every staged blob, one loose object file each.
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 0);
}

namespace {

// A step's verdict: end the capture with this status, or go on (nullopt).
using Stop = std::optional<int>;

// What the steps of one capture share: its input and output, the progress
// line, the repository, and what the steps before have found. Every file a
// step needs is read once, here, and handed on.
struct Capture {
  Capture(const CaptureInput& input, std::ostream& o, std::ostream& e, ProgressDisplay& progress, git_repository* repo,
          stdfs::path work_root)
      : in(input), out(o), err(e), spin(progress), r(repo), root(std::move(work_root)), layout(root) {}

  const CaptureInput& in;
  std::ostream& out;
  std::ostream& err;
  ProgressDisplay& spin;
  git_repository* r;
  stdfs::path root;
  repo::Layout layout;
  // The newest checkpoint, read once, without its nodes: those of unchanged
  // files are in `all_nodes`, the rest in `replaced`.
  std::optional<checkpoint::CheckpointData> previous;
  std::vector<models::AstNode> all_nodes;
  std::vector<bool> carried;  // per node of all_nodes: taken over from the previous checkpoint
  std::map<std::string, std::string> file_oids;
  std::vector<std::string> source_paths;
  std::vector<models::AstNode> replaced;
  // Every previous node, wherever it now is, in its recorded order.
  std::vector<const models::AstNode*> previous_order;
  std::size_t parsed = 0, reused = 0;
  // HEAD's tree against the index, found once for the parsing and the gates.
  Result<std::vector<git::Change>> changes = std::vector<git::Change>{};
  std::vector<std::string> staged, deleted_files;
  std::string log_text;                   // .zelk/intent_log.jsonl
  std::optional<std::string> agent_note;  // .gemini.intent, when there is one
  // The stored text of `all_nodes`, made on a thread of its own while the
  // gates read them (nullopt when the record would be too large to be held
  // whole, or no thread could be had); taken by the record's staging.
  std::optional<std::string> nodes_text;
  std::jthread nodes_writer;  // joined before all_nodes move into the record, and before they are destroyed
  // The team radar's announcement of the committed symbols, readied on a
  // thread of its own while the gates run; sent only once they let the
  // commit go on.
  std::function<void()> send_announcement;
  std::jthread announcer;  // joined before the announcement is sent or dropped

  void notice(const std::string& text) { spin.println_above(text); }
  bool confirm(const hook_guard::Question& q) {
    spin.clear();
    return in.confirm(q);
  }
};

// Who made the change and why.
struct Stated {
  std::string agent;
  std::string intent;
};

// The paths under `.zelk/` in the index git is about to commit, read here
// rather than by a `git ls-files` of its own; none when that index cannot be
// read whole (a sparse index holds folders): `git ls-files` lists them then.
std::optional<std::vector<std::string>> tracked_zelk_paths(git_index* index) {
  if (index == nullptr) return std::nullopt;
  const std::string prefix = std::string(repo::kZelkDir) + "/";
  std::vector<std::string> paths;
  for (auto& e : git::index_entries(index)) {
    if ((e.mode & 0170000) == 0040000) return std::nullopt;
    if (e.path.starts_with(prefix)) paths.push_back(std::move(e.path));
  }
  return paths;
}

// Every commit keeps `.zelk/.gitignore` current and takes committed
// per-machine state out of the index git is about to commit (`index`, as
// read before), before the capture reads that index; and HEAD's move since
// the last capture (a rebase or a pull) is noted. Nothing without a
// repository.
void prepare_index(git_repository* repo, git_index* index, std::ostream& out, std::ostream& err) {
  if (repo == nullptr) return;
  std::lock_guard lock(hook_guard::write_guard());
  // A commit goes on without the ignore file, but says why it is not current.
  const auto tracked = tracked_zelk_paths(index);
  if (auto ignore = repo_setup::ensure_zelk_gitignore(staged_index::root_of(repo), out, tracked); !ignore)
    err << "Zelk: could not keep .zelk/.gitignore current: " << ignore.error().message << "\n";
  if (auto moved = shadow_branch::migrate_shadow_if_needed(repo); moved && *moved)
    err << "Zelk: HEAD changed (rebase/pull detected). Shadow checkpoints migrated.\n";
}

// A node whose text looks like a secret halts the commit in strict mode and
// asks otherwise, unless it is allowed.
Stop secret_check(Capture& c, const models::AstNode& node) {
  std::ostream& out = c.out;
  const Style& st = c.in.out_style;
  const CaptureInput& in = c.in;
  const config::ZelkConfig& cfg = c.in.config;
  auto& spin = c.spin;
  auto confirm = [&](const hook_guard::Question& q) { return c.confirm(q); };
  if (node.contains_secret) {
    const std::string name = node.identifier.value_or("Anonymous");
    const bool allowed = std::find(cfg.secret_allowlist.begin(), cfg.secret_allowlist.end(), name) !=
                         cfg.secret_allowlist.end();
    if (!allowed && !cfg.dev_mode && !in.force) {
      spin.clear();
      if (cfg.strict_gatekeeper_mode) {
        out << st.red("🚨") << " Semantic Sentinel: High-Entropy Secret detected in " << st.yellow(name)
            << " (Hash: " << node.content_hash.substr(0, 8) << "). Commit halted!\n";
        out << "  " << st.dim("↳") << " If this is legitimate, run: " << st.wrap("36", "zelk request-access")
            << " " << name << " to allowlist this node.\n";
        if (passcode_locked(cfg))
          out << "  " << st.wrap("34", "💡") << " Strict mode is passcode-locked (human must unlock from terminal).\n";
        else
          out << "  " << st.wrap("34", "💡") << " To bypass all blocks globally, run: " << kStrictOff << "\n";
        out << "  " << st.dim("🔍") << " (Using config: "
            << st.dim(in.config_path ? in.config_path->string() : std::string("unknown")) << ")\n";
        return 1;
      }
      out << st.yellow("⚠️") << " Semantic Sentinel Warning.\n";
      out << "  " << st.dim("↳") << " High-entropy pattern detected in node '" << name << "'.\n";
      out << "  " << st.wrap("34", "💡") << " Strict mode is OFF. You can enable it with: " << kStrictOn << "\n";
      out.flush();
      if (!confirm({"Continue with commit?", true, true,
                       "continuing, because strict mode is off and this branch is a warning, not a gate"})) {
        out << st.red("✗") << " Commit cancelled. Review and fix the flagged node, then try again.\n";
        return 1;
      }
    }
  }
  return std::nullopt;
}

// Where the newest checkpoint's nodes are: by file, as indices.
std::unordered_map<std::string, std::vector<std::size_t>> nodes_by_file(const std::vector<models::AstNode>& nodes) {
  std::unordered_map<std::string, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].file_path) out[*nodes[i].file_path].push_back(i);
  return out;
}

constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

using ParserMaker = std::function<Result<parser::SemanticParser>()>;

// The previous nodes that did not come over go to `replaced`; the order of
// all of them is kept in `previous_order`.
void settle_previous(Capture& c, std::vector<models::AstNode>& previous_nodes, const std::vector<std::size_t>& placed) {
  std::vector<std::size_t> kept(previous_nodes.size(), kNowhere);
  for (std::size_t i = 0; i < previous_nodes.size(); ++i)
    if (placed[i] == kNowhere) {
      kept[i] = c.replaced.size();
      c.replaced.push_back(std::move(previous_nodes[i]));
    }
  c.previous_order.reserve(previous_nodes.size());
  for (std::size_t i = 0; i < previous_nodes.size(); ++i)
    c.previous_order.push_back(placed[i] != kNowhere ? &c.all_nodes[placed[i]] : &c.replaced[kept[i]]);
  previous_nodes = {};
}

// A changed file's staged blob waiting to be read and parsed.
struct ToParse {
  std::string path;
  std::string lang;
  git::ObjectId id;
  std::size_t size = 0;  // the blob's size, from its header
  bool read = false;     // whether the blob was read
  Result<std::vector<models::AstNode>> nodes = std::vector<models::AstNode>{};
};

// The size of a blob from its object header; nullopt when it is not a blob
// that can be read (a gitlink's commit, a missing object).
std::optional<std::size_t> blob_size(git_repository* repo, const git::ObjectId& id) {
  git::Odb odb;
  if (git_repository_odb(git::out_ptr(odb), repo) != 0) return std::nullopt;
  git_oid oid;
  std::memcpy(oid.id, id.bytes.data(), id.bytes.size());
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb.get(), &oid) != 0 || type != GIT_OBJECT_BLOB) return std::nullopt;
  return size;
}

// Reads a changed file's blob and parses it; a blob that cannot be read is
// left unread, with no nodes.
void read_and_parse(ToParse& f, git_repository* repo, parser::SemanticParser& parser) {
  auto content = git::blob_bytes(repo, f.id);
  if (!content) return;
  f.read = true;
  f.nodes = parser.parse_file_with_path(*content, f.lang, f.path);
}

// Reads and parses the changed files: on the caller's parser and handle
// alone for one, else on a few threads, each with a parser and a handle on
// the repository of its own (neither is shared between threads). A thread
// that cannot be had, or cannot open the repository, leaves its share to
// the others and the caller.
void parse_changed(std::vector<ToParse>& files, git_repository* repo, parser::SemanticParser& parser,
                   const ParserMaker& make_parser) {
  std::vector<char> done(files.size(), 0);
  const std::size_t threads =
      std::min<std::size_t>({files.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
  if (threads > 1 && make_parser) {
    // The largest files are taken first, so that none of them is left to
    // start last and keep the others waiting; each result stays in its place.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    std::atomic<std::size_t> next{0};
    auto work = [&](git_repository* own_repo, parser::SemanticParser& own) {
      for (std::size_t k = next++; k < order.size(); k = next++) {
        const std::size_t i = order[k];
        read_and_parse(files[i], own_repo, own);
        done[i] = 1;
      }
    };
    const stdfs::path git_dir = git::git_dir(repo);
    std::vector<std::thread> pool;
    try {
      for (std::size_t t = 1; t < threads; ++t)
        zelk::threads::apart_into(pool, [&] {
          auto own_repo = git::open(git_dir);
          if (!own_repo) return;
          if (auto own = make_parser()) work(own_repo->get(), *own);
        });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: this thread and those started share the work.
    }
    work(repo, parser);
    for (std::thread& t : pool) t.join();
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!done[i]) read_and_parse(files[i], repo, parser);
}

// The newest checkpoint, read through a handle on the repository of its
// own, so that it can be read on another thread than the caller's.
std::optional<checkpoint::CheckpointData> newest_checkpoint(git_repository* repo) {
  // The capture trusts the repository's own objects: a large note is read as
  // it inflates, without its whole text beside the record.
  const checkpoint::NoteReader pieces{{}, [](const checkpoint::NoteBlob& blob) { return blob.read_in_pieces(); }};
  auto latest = checkpoint::CheckpointStore(repo).latest_checkpoints(1, pieces);
  if (!latest || latest->empty()) return std::nullopt;
  return std::move(latest->front());
}

// Reads the newest checkpoint on a thread of its own while the caller goes
// on; `take` waits for it. Without a thread, or a second handle on the
// repository, it is read by `take` on the caller's handle.
class NewestCheckpoint {
 public:
  explicit NewestCheckpoint(git_repository* repo) : repo_(repo) {
    auto own = git::open(git::git_dir(repo));
    if (!own) return;
    own_ = std::move(*own);
    try {
      reader_ = zelk::threads::apart([this] { read_ = newest_checkpoint(own_.get()); });
    } catch (const std::system_error&) {
      // Read by take() instead.
    }
  }
  NewestCheckpoint(const NewestCheckpoint&) = delete;
  NewestCheckpoint& operator=(const NewestCheckpoint&) = delete;
  ~NewestCheckpoint() {
    if (reader_.joinable()) reader_.join();
  }
  std::optional<checkpoint::CheckpointData> take() {
    if (reader_.joinable()) {
      reader_.join();
      return std::move(read_);
    }
    return newest_checkpoint(repo_);
  }

 private:
  git_repository* repo_;
  git::Repository own_;
  std::optional<checkpoint::CheckpointData> read_;
  std::thread reader_;
};

// Every tracked source file of the index, as nodes: an unchanged file's from
// the newest checkpoint, a changed one's parsed from its staged blob.
Stop collect_nodes(Capture& c, NewestCheckpoint& newest, parser::SemanticParser& parser, const ParserMaker& make_parser,
                   git_index* index) {
  git_repository* r = c.r;
  // The newest checkpoint is being read (since the capture began) beside the
  // first parse: the files the index changes against HEAD are parsed
  // meanwhile, since they are nearly always the files the checkpoint does not
  // hold as staged. Which files are taken over and which parsed is still
  // decided by the checkpoint alone.
  c.changes = git::staged_changes(r, index);
  std::unordered_set<std::string_view> changed_against_head;
  if (c.changes)
    for (const git::Change& d : *c.changes)
      if (d.status != git::ChangeStatus::deleted) changed_against_head.insert(d.path());

  // The source files in index order, each with its staged blob's key; the
  // blobs of those changed against HEAD read and parsed at once.
  struct Source {
    std::string path;
    std::string lang;
    git::ObjectId id;
    std::string key;
    std::size_t parse = kNowhere;  // its place among the files parsed
  };
  std::vector<Source> sources;
  std::vector<ToParse> to_parse;
  for (git::IndexEntry& e : git::index_entries(index)) {
    if (e.stage != 0) continue;
    std::string path = std::move(e.path);
    if (skipped_path(path)) continue;
    std::string lang = worktree_scan::detect_lang_ext(path);
    if (lang.empty()) continue;
    c.source_paths.push_back(path);
    // The staged blob is what the commit records, so it is what the checks
    // judge and the checkpoint describes; the working copy may differ.
    Source s{std::move(path), std::move(lang), e.id, "v3:" + e.id.hex()};
    if (changed_against_head.contains(s.path))
      // Nothing to parse when the blob cannot be read (a gitlink, a missing object).
      if (auto size = blob_size(r, s.id)) {
        s.parse = to_parse.size();
        to_parse.push_back({s.path, s.lang, s.id, *size});
      }
    sources.push_back(std::move(s));
  }
  changed_against_head.clear();  // its views are into c.changes
  parse_changed(to_parse, r, parser, make_parser);
  // A blob whose header read but whose content did not is a blob that cannot be read.
  for (Source& s : sources)
    if (s.parse != kNowhere && !to_parse[s.parse].read) s.parse = kNowhere;

  c.previous = newest.take();
  std::vector<models::AstNode> previous_nodes;
  if (c.previous) previous_nodes = std::move(c.previous->ast_nodes);
  const auto previous_by_file = nodes_by_file(previous_nodes);
  // Where each previous node went in all_nodes, when its file came over unchanged.
  std::vector<std::size_t> placed(previous_nodes.size(), kNowhere);
  // Most nodes usually come over from the previous checkpoint: room for them
  // up front keeps a large node list from being moved while it grows.
  c.all_nodes.reserve(previous_nodes.size() + previous_nodes.size() / 16 + 64);

  // Each file unchanged since the checkpoint, or changed and parsed: the few
  // changed ones not parsed yet (the checkpoint is not HEAD's) are parsed now.
  struct Entry {
    std::string path;
    std::string key;
    std::size_t parse = kNowhere;  // its place among the files parsed; kNowhere: unchanged
  };
  std::vector<Entry> entries;
  entries.reserve(sources.size());
  const std::size_t first_late = to_parse.size();
  for (Source& s : sources) {
    bool unchanged = false;
    if (c.previous)
      if (auto known = c.previous->file_oids.find(s.path); known != c.previous->file_oids.end())
        unchanged = known->second == s.key;
    if (unchanged) {
      entries.push_back({std::move(s.path), std::move(s.key)});
      continue;
    }
    if (s.parse == kNowhere) {
      auto size = blob_size(r, s.id);
      if (!size) continue;
      s.parse = to_parse.size();
      to_parse.push_back({s.path, std::move(s.lang), s.id, *size});
    }
    entries.push_back({std::move(s.path), std::move(s.key), s.parse});
  }
  sources = {};
  if (to_parse.size() > first_late) {
    std::vector<ToParse> late(std::make_move_iterator(to_parse.begin() + static_cast<std::ptrdiff_t>(first_late)),
                              std::make_move_iterator(to_parse.end()));
    parse_changed(late, r, parser, make_parser);
    std::move(late.begin(), late.end(), to_parse.begin() + static_cast<std::ptrdiff_t>(first_late));
    // As before, a file whose blob cannot be read is left out.
    std::erase_if(entries, [&](const Entry& e) {
      return e.parse != kNowhere && e.parse >= first_late && !to_parse[e.parse].read;
    });
  }

  for (Entry& entry : entries) {
    std::vector<models::AstNode> nodes;
    std::vector<std::size_t> origin;  // per node: its index among the previous nodes, or kNowhere
    if (entry.parse == kNowhere) {
      ++c.reused;
      if (auto pn = previous_by_file.find(entry.path); pn != previous_by_file.end())
        for (std::size_t k : pn->second) {
          nodes.push_back(std::move(previous_nodes[k]));
          origin.push_back(k);
        }
    } else {
      auto& parsed_nodes = to_parse[entry.parse].nodes;
      if (!parsed_nodes) continue;
      nodes = std::move(*parsed_nodes);
      origin.assign(nodes.size(), kNowhere);
      ++c.parsed;
    }
    c.file_oids[entry.path] = std::move(entry.key);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (auto stop = secret_check(c, nodes[k])) return stop;
      if (origin[k] != kNowhere) placed[origin[k]] = c.all_nodes.size();
      c.carried.push_back(origin[k] != kNowhere);
      c.all_nodes.push_back(std::move(nodes[k]));
    }
  }
  settle_previous(c, previous_nodes, placed);
  if (c.reused > 0)
    c.spin.set_message("Parsed " + std::to_string(c.parsed) + " changed file(s); reused " + std::to_string(c.reused) +
                       " unchanged");
  return std::nullopt;
}

// The largest record whose note blob the capture stores ahead of the commit.
constexpr std::uintmax_t kMaxBlobAheadBytes = std::uintmax_t{16} << 20;

// The record's node list made into its stored text beside the gates, which
// only read the nodes. A record too large to be held whole in memory is
// written in pieces at staging instead.
void write_nodes_ahead(Capture& c) {
  if (checkpoint::text_form::pretty_nodes_size_hint(c.all_nodes) > kMaxBlobAheadBytes) return;
  const std::span<const models::AstNode> nodes(c.all_nodes);
  try {
    c.nodes_writer = std::jthread([&c, nodes] { c.nodes_text = checkpoint::text_form::pretty_nodes(nodes); });
  } catch (const std::system_error&) {
    // Written with the rest of the record at staging.
  }
}

// The captured top-level declarations announced on the team radar as
// committed work: each identifier once, at most 25 of them.
std::vector<CaptureInput::Announced> announced_symbols(const std::vector<models::AstNode>& nodes) {
  static constexpr std::string_view kKinds[] = {"function", "method", "class", "struct", "interface", "enum", "trait"};
  std::unordered_set<std::string> seen;
  std::vector<CaptureInput::Announced> announced;
  for (const auto& n : nodes) {
    if (seen.size() >= 25) break;
    if (!n.top_level || !n.identifier || n.identifier->empty() || n.identifier->starts_with("__")) continue;
    std::string lower = *n.identifier;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "anonymous") continue;
    if (std::none_of(std::begin(kKinds), std::end(kKinds),
                     [&](std::string_view k) { return n.kind.find(k) != std::string::npos; }))
      continue;
    if (!seen.insert(*n.identifier).second) continue;
    announced.push_back({n.file_path.value_or(std::string()), *n.identifier});
  }
  return announced;
}

// The announcement's events made and signed (and, for a log at its cap, the
// log's next form written beside it) on a thread of their own while the
// gates run; without a thread, here. Nothing is sent yet.
void ready_announcement(Capture& c) {
  if (!c.in.announce) return;
  auto announced = announced_symbols(c.all_nodes);
  if (announced.empty()) return;
  auto ready = [&c, announced = std::move(announced)]() mutable {
    c.send_announcement = c.in.announce(std::move(announced));
  };
  try {
    c.announcer = std::jthread(ready);
  } catch (const std::system_error&) {
    ready();
  }
}

// The commit's gates, in order.
Stop run_gates(Capture& c) {
  std::ostream& out = c.out;
  const CaptureInput& in = c.in;
  auto& spin = c.spin;
  c.staged = staged_paths(c.changes, &c.deleted_files);
  c.log_text = read_text(c.layout.intent_log());
  c.agent_note = [&]() -> std::optional<std::string> {
    if (auto note = fs::read_file(repo::Layout(in.cwd).agent_note())) return std::move(*note);
    return std::nullopt;
  }();
  GateInput g;
  g.repo = c.r;
  g.root = c.root;
  g.has_previous = c.previous.has_value();
  g.replaced = &c.replaced;
  g.nodes = &c.all_nodes;
  g.staged = c.staged;
  g.deleted_files = c.deleted_files;
  g.source_paths = c.source_paths;
  g.log_text = c.log_text;
  g.agent_note = c.agent_note.value_or(std::string());
  g.head_time = head_time(c.r);
  g.strict = in.config.strict_gatekeeper_mode;
  g.force = in.force;
  g.style = in.out_style;
  g.now = in.now;
  // A moment for the scan's message to be read.
  if (spin.drawn()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  spin.set_message("Scanning for deleted logic nodes...");
  for (const auto& gate : in.gates) {
    GateOutcome o = gate.run(g);
    if (o.clear || !o.text.empty()) spin.clear();
    if (!o.text.empty()) out << o.text;
    out.flush();
    for (const auto& a : o.above) c.notice(a);
    if (o.halt) return 1;
    if (o.ask && !c.confirm(*o.ask)) {
      out << o.declined;
      return 1;
    }
    if (o.resume) spin.set_message("Continuing…");
  }
  spin.set_message("Extracting AST logic signatures...");
  return std::nullopt;
}

// ---- where the intent comes from ------------------------------------------------

// One source of the intent, asked in order: it may replace what the sources
// before it gave (some only replace an automatic text).
using IntentSource = Stated (*)(Capture& c, Stated so_far);

// The MCP agent's note, .gemini.intent, taken once.
Stated from_agent_note(Capture& c, Stated s) {
  if (!c.agent_note) return s;
  s.intent = "[MCP Standard Protocol]\n" + trim(*c.agent_note);
  s.agent = "MCP Connected Agent";
  c.notice(c.in.out_style.wrap("34", "⚡") + " Intercepted native MCP intent payload");
  std::error_code ec;
  stdfs::remove(repo::Layout(c.in.cwd).agent_note(), ec);
  return s;
}

// The last line of the newest Claude Code transcript of this folder.
Stated from_claude_transcript(Capture& c, Stated s) {
  const stdfs::path home = c.in.home ? *c.in.home : stdfs::path(".");
  std::string folder = c.in.cwd.string();
  folder.erase(0, folder.find_first_not_of('/') == std::string::npos ? folder.size() : folder.find_first_not_of('/'));
  for (char& ch : folder)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
  auto f = newest_with(home / ".claude" / "projects" / folder, ".jsonl");
  if (!f) return s;
  auto text = fs::read_file(*f);
  if (!text) return s;
  auto line = json::parse(last_line(*text));
  if (!line || !line->is_object() || !line->contains("text") || !(*line)["text"].is_string()) return s;
  s.intent = "[Scraped from Claude JSONL]\n" + (*line)["text"].get<std::string>();
  s.agent = "Claude Code (Anthropic CLI)";
  c.notice(c.in.out_style.wrap("35", "⚡") + " Intercepted Claude Code transcript");
  return s;
}

// The last line of the newest OpenCode transcript.
Stated from_opencode_transcript(Capture& c, Stated s) {
  auto f = newest_with(c.in.cwd / ".opencode" / "transcripts", ".md");
  if (!f) return s;
  auto text = fs::read_file(*f);
  if (!text) return s;
  s.intent = "[Scraped from OpenCode Transcript]\n" + last_line(*text);
  s.agent = "OpenCode (Terminal Agent)";
  c.notice(c.in.out_style.green("⚡") + " Intercepted OpenCode session");
  return s;
}

// Only a merge's prepared message belongs to this commit; COMMIT_EDITMSG
// still holds the previous commit's message while pre-commit runs.
Stated from_merge_message(Capture& c, Stated s) {
  if (!auto_intent(s.intent)) return s;
  const stdfs::path gd = git::git_dir(c.r);
  std::error_code ec;
  if (!stdfs::exists(gd / "MERGE_HEAD", ec)) return s;
  auto msg = fs::read_file(gd / "MERGE_MSG");
  if (!msg) return s;
  const std::string text = message_text(*msg);
  if (text.empty()) return s;
  s.intent = "[From commit message] " + text;
  c.notice(c.in.out_style.wrap("34", "📝") + " Using commit message as intent fallback");
  return s;
}

// The last row of the intent log, for an automatic text.
Stated from_intent_log(Capture& c, Stated s) {
  if (!s.intent.starts_with(kAutoPrefix)) return s;
  auto row = json::parse(last_line(c.log_text));
  if (!row || !row->is_object() || !row->contains("intent") || !(*row)["intent"].is_string()) return s;
  const auto a = row->find("agent_id");
  s.agent = a != row->end() && a->is_string() ? a->get<std::string>() : std::string("unknown");
  s.intent = "[From intent log — " + s.agent + "] " + (*row)["intent"].get<std::string>();
  c.notice(c.in.out_style.wrap("36", "⚡") + " Recovered intent from Zelk intent log");
  return s;
}

constexpr IntentSource kIntentSources[] = {from_agent_note, from_claude_transcript, from_opencode_transcript,
                                           from_merge_message, from_intent_log};

// Who made the change and why: the agent from the environment and
// ZELK_INTENT (or an automatic text), then each source in order.
Stated resolve_intent(Capture& c) {
  Stated s{detect_agent(c.in.env), {}};
  if (auto v = env_of(c.in, "ZELK_INTENT")) s.intent = *v;
  else if (!c.all_nodes.empty())
    s.intent = "Automatically tracked " + std::to_string(c.all_nodes.size()) +
               " semantic logic node(s) across staged files.";
  else s.intent = std::string(kNoChanges);
  for (IntentSource source : kIntentSources) s = source(c, std::move(s));
  return s;
}

// Whether the checks of a logged and stated intent apply to this capture.
bool intent_checked(const Capture& c, const Stated& s) {
  return !c.in.force && s.agent != "Zelk Continuous Daemon" && !c.all_nodes.empty();
}

// Whether a logged intent covers the commit, and whether an intent was
// stated at all.
Stop check_coverage(Capture& c, const Stated& s) {
  if (!intent_checked(c, s)) return std::nullopt;
  std::ostream& out = c.out;
  std::ostream& err = c.err;
  const Style& st = c.in.out_style;
  const CaptureInput& in = c.in;
  const config::ZelkConfig& cfg = c.in.config;
  const repo::Layout& layout = c.layout;
  const auto& all_nodes = c.all_nodes;
  const std::string& intent = s.intent;
  auto& spin = c.spin;
  auto notice = [&](const std::string& text) { c.notice(text); };
  auto confirm = [&](const hook_guard::Question& q) { return c.confirm(q); };
  const stdfs::path marker = layout.intent_logged_marker();
  std::error_code ec;
  if (!stdfs::exists(marker, ec)) {
    if (cfg.strict_gatekeeper_mode) {
      spin.clear();
      out << st.red("🚨") << " Intent Not Logged: You must call " << st.wrap("36", "zelk_log_intent")
          << " before committing.\n";
      out << "  " << st.dim("↳") << " " << all_nodes.size()
          << " logic nodes were modified but no intent was logged via the MCP tool.\n";
      out << "\n  " << st.bold("How to Fix:") << " Call zelk_log_intent with a description of your changes:\n";
      out << "    " << st.dim("→") << " zelk_log_intent(\"<describe what you changed and why>\")\n";
      out << "\n" << st.red("✗") << " Commit halted.\n";
      return 1;
    }
    notice(st.wrap("34", "ℹ") + " " + std::to_string(all_nodes.size()) +
           " logic node(s) changed without a logged intent — capturing anyway (warn-only mode).");
    notice("  " + st.dim("↳") + " For an explicit reasoning trail run " + st.wrap("36", "zelk log-intent \"…\"") +
           ", or enforce it with " + std::string(kStrictOn) + ".");
  }
  // The marker covers one commit; one left behind would vouch for the next.
  if (auto removed = fs::remove_file(marker); !removed) {
    spin.clear();
    err << "  " << in.err_style.yellow("⚠") << " could not remove " << marker.string() << ": "
        << removed.error().message << "\n";
  }
  if (auto_intent(intent)) {
    const config::ZelkConfig fresh = in.reload_config ? in.reload_config() : cfg;
    std::string ids;
    for (const auto& n : all_nodes)
      if (n.identifier) ids += (ids.empty() ? "" : ", ") + *n.identifier;
    spin.clear();
    if (fresh.strict_gatekeeper_mode) {
      out << st.red("🚨") << " Intent Poisoning Detected: Missing Explicit Intent.\n";
      out << "  " << st.bold("Why:")
          << " The AI agent modified logic nodes but failed to provide an explicit semantic explanation.\n";
      out << "  " << st.dim("↳")
          << " Zelk requires all logic changes to be explicitly acknowledged to maintain the Merkle-Graph "
             "integrity.\n";
      out << "  " << st.dim("↳") << " Identified modified nodes: " << st.yellow(ids) << "\n";
      out << "\n  " << st.bold("How to Fix:") << " Update your commit message to explain WHY you changed these nodes.\n";
      if (passcode_locked(fresh))
        out << "  " << st.wrap("34", "💡") << " Strict mode is passcode-locked (human must unlock from terminal).\n";
      else
        out << "  " << st.wrap("34", "💡") << " To bypass this security requirement, run: " << kStrictOff << "\n";
      out << "\n" << st.red("✗") << " Commit halted.\n";
      return 1;
    }
    out << st.yellow("⚠️") << " Intent Poisoning Warning.\n";
    out << "  " << st.dim("↳") << " Missing explicit semantic intent for modified nodes.\n";
    out << "  " << st.wrap("34", "💡") << " Strict mode is OFF. You can enable it with: " << kStrictOn << "\n";
    out.flush();
    if (!confirm({"Continue with commit?", true, true,
                     "continuing, because strict mode is off and a missing explicit intent is a warning here, not "
                     "a gate"})) {
      out << st.red("✗") << " Commit cancelled. Add semantic intent to your commit message and try again.\n";
      return 1;
    }
  }
  return std::nullopt;
}

// The dependency edges the change removed, against the previous checkpoint.
Stop check_edges(Capture& c, const std::string& searchable, const config::ZelkConfig& fresh) {
  if (!c.previous) return std::nullopt;
  std::ostream& out = c.out;
  const Style& st = c.in.out_style;
  const auto& all_nodes = c.all_nodes;
  const auto& previous_order = c.previous_order;
  auto& spin = c.spin;
  auto notice = [&](const std::string& text) { c.notice(text); };
  auto confirm = [&](const hook_guard::Question& q) { return c.confirm(q); };
  // Only edges of staged files are reported, so only their nodes are
  // compared, against the previous nodes of the same names (kept in
  // their order, so the pairing is the one the whole lists give).
  const std::set<std::string> staged_set(c.staged.begin(), c.staged.end());
  std::vector<models::AstNode> before, after;
  std::unordered_set<std::string_view> names;
  for (const auto& n : all_nodes)
    if (n.identifier && n.file_path && staged_set.contains(*n.file_path)) {
      after.push_back(n);
      names.insert(*n.identifier);
    }
  for (const auto* p : previous_order)
    if (p->identifier && names.contains(*p->identifier)) before.push_back(*p);
  auto delta = edge_delta::diff_edges(before, after).within_files(staged_set);
  const auto unmentioned = edge_delta::unexplained_removals(delta, searchable);
  const bool security = std::any_of(unmentioned.begin(), unmentioned.end(),
                                    [](const edge_delta::EdgeChange* e) { return e->security_sensitive; });
  if (unmentioned.empty()) {
    if (!delta.removed.empty())
      notice(st.green("🛡️ ") + " Edge-Delta: " + std::to_string(delta.removed.size()) + " removed edge" +
             (delta.removed.size() == 1 ? "" : "s") + " accounted for by intent.");
  } else if (security && fresh.strict_gatekeeper_mode) {
    spin.clear();
    out << st.red("🚨") << " Edge-Delta Violation: security-relevant dependency removed from retained logic.\n";
    for (const auto* e : unmentioned) out << "  " << st.dim("↳") << " " << st.red(e->evidence()) << "\n";
    out << "  " << st.bold("Why:")
        << " A call or import this function used to make is gone, the function itself survived, and the intent "
           "never mentions the removed target — the name-based gate cannot see this class of change.\n";
    out << "  " << st.dim("↳") << " If the removal is intended, re-log intent naming the removed target (e.g. "
        << st.wrap("3", "\"moved " + edge_delta::evidence_ident(unmentioned.front()->callee) + " into …\"")
        << "), then commit again.\n";
    return 1;
  } else if (security) {
    spin.clear();
    out << st.red("🚨") << " Edge-Delta Warning: security-relevant dependency removed from retained logic:\n";
    for (const auto* e : unmentioned) out << "  " << st.dim("↳") << " " << st.red(e->evidence()) << "\n";
    out << "  " << st.dim("↳") << " The intent never mentions the removed target"
        << (unmentioned.size() == 1 ? "" : "s") << ". Strict mode would block this commit.\n";
    out.flush();
    // Asked directly on the terminal; without one the commit goes on.
    if (!confirm({"Continue with commit?", true, true,
                     "continuing, because strict mode is off and a removed dependency is a warning here"})) {
      out << st.red("✗") << " Commit cancelled. Re-log intent naming the removed dependencies.\n";
      return 1;
    }
  } else {
    notice(st.yellow("⚠️") + " Edge-Delta: removed dependency edge" + (unmentioned.size() == 1 ? "" : "s") +
           " not mentioned in intent:");
    for (const auto* e : unmentioned) notice("  " + st.dim("↳") + " " + st.yellow(e->evidence()));
  }
  return std::nullopt;
}

// Whether the reason on record names the change, then the edges it removed.
Stop check_alignment(Capture& c, const Stated& s) {
  if (!intent_checked(c, s)) return std::nullopt;
  std::ostream& out = c.out;
  const Style& st = c.in.out_style;
  const CaptureInput& in = c.in;
  const config::ZelkConfig& cfg = c.in.config;
  const stdfs::path& root = c.root;
  const auto& all_nodes = c.all_nodes;
  const std::string& intent = s.intent;
  auto& spin = c.spin;
  auto notice = [&](const std::string& text) { c.notice(text); };
  auto confirm = [&](const hook_guard::Question& q) { return c.confirm(q); };
  std::vector<std::string> ids, files;
  std::unordered_set<std::string_view> seen_files;
  for (const auto& n : all_nodes) {
    if (n.identifier) ids.push_back(*n.identifier);
    if (n.file_path && seen_files.insert(*n.file_path).second) files.push_back(*n.file_path);
  }
  const auto latest = intent_log::read_latest_logged_intent(root);
  intent_alignment::Stated stated{intent, latest.paths, latest.intent};
  const auto alignment = intent_alignment::align(stated, ids, files);
  const std::string searchable = stated.searchable();
  const config::ZelkConfig fresh = in.reload_config ? in.reload_config() : cfg;
  std::string joined;
  for (const auto& i : ids) joined += (joined.empty() ? "" : ", ") + i;
  if (!alignment.connected()) {
    spin.clear();
    if (fresh.strict_gatekeeper_mode) {
      out << st.red("🚨") << " Intent Poisoning Detected: Logic Mismatch.\n";
      out << "  " << st.bold("Why:")
          << " The semantic intent (commit message or agent history) does not mathematically align with the AST "
             "nodes you modified.\n";
      out << "  " << st.dim("↳")
          << " Zelk requires all logic changes to be explicitly acknowledged to maintain the Merkle-Graph "
             "integrity.\n";
      out << "  " << st.dim("↳") << " Identified modified nodes: " << joined << "\n";
      out << "\n  " << st.bold("How to Fix:") << " Connect the reason to the change — either way works:\n";
      for (const auto& line : intent_alignment::how_to_connect(ids, files))
        out << "  " << st.dim("↳") << " " << line << "\n";
      if (passcode_locked(fresh))
        out << "  " << st.wrap("34", "💡") << " Strict mode is passcode-locked (human must unlock from terminal).\n";
      else
        out << "  " << st.wrap("34", "💡") << " If this is intentional and you wish to bypass this check, run: "
            << kStrictOff << "\n";
      out << "\n" << st.red("✗") << " Commit halted.\n";
      return 1;
    }
    out << st.yellow("⚠️") << " Intent Mismatch Warning.\n";
    out << "  " << st.dim("↳") << " The AI modified nodes without explicit documentation: " << st.yellow(joined)
        << "\n";
    out << "  " << st.wrap("34", "💡") << " Strict mode is OFF. You can enable it with: " << kStrictOn << "\n";
    out.flush();
    if (!confirm({"Continue with commit?", true, true,
                     "continuing, because strict mode is off and an unnamed symbol is a warning here, not a gate"})) {
      out << st.red("✗") << " Commit cancelled. Update your commit message to reference the modified nodes.\n";
      return 1;
    }
  } else {
    notice(st.green("🛡️ ") + " The reason on record belongs to this change — " + alignment.reason() + ".");
  }
  return check_edges(c, searchable, fresh);
}

// Cross-branch impact alerts the live sync left pending.
void report_pending_impacts(Capture& c) {
  std::ostream& out = c.out;
  const Style& st = c.in.out_style;
  auto& spin = c.spin;
  const repo::Layout& layout = c.layout;
  auto pending = fs::read_file(layout.live_impacts_pending());
  const std::string t = pending ? trim(*pending) : std::string();
  unsigned long count = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), count);
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() && count > 0) {
    // Printed while the spinner goes on: its line steps aside for the text.
    spin.clear();
    out << st.yellow("⚠️") << " " << st.yellow(std::to_string(count)) << " unresolved cross-branch impact alert"
        << (count == 1 ? "" : "s") << ". Run " << st.wrap("36", "zelk live impacts") << " to review.\n";
    out.flush();
    spin.resume();
  }
}

// Downstream nodes of the changed ones. A node taken over unchanged is one
// of the previous nodes, so only newly parsed ones can have changed.
void report_downstream(Capture& c) {
  if (!c.previous) return;
  const Style& st = c.in.out_style;
  const auto& all_nodes = c.all_nodes;
  const auto& carried = c.carried;
  const auto& previous_order = c.previous_order;
  auto notice = [&](const std::string& text) { c.notice(text); };
  std::unordered_set<std::string_view> fresh_names;
  for (std::size_t i = 0; i < all_nodes.size(); ++i)
    if (!carried[i] && all_nodes[i].identifier) fresh_names.insert(*all_nodes[i].identifier);
  std::set<std::pair<std::string_view, std::string_view>> before;
  for (const auto* p : previous_order)
    if (p->identifier && fresh_names.contains(*p->identifier)) before.emplace(*p->identifier, p->content_hash);
  std::unordered_set<std::string_view> changed;
  for (std::size_t i = 0; i < all_nodes.size(); ++i) {
    const auto& n = all_nodes[i];
    if (!carried[i] && n.identifier && !before.contains({*n.identifier, n.content_hash}))
      changed.insert(*n.identifier);
  }
  std::vector<std::string> downstream;
  std::unordered_set<std::string_view> listed;
  if (!changed.empty())
    for (const auto* p : previous_order) {
      if (!p->identifier) continue;
      const bool depends = std::any_of(p->dependencies.begin(), p->dependencies.end(),
                                       [&](const auto& d) { return changed.contains(d.name); });
      if (depends && listed.insert(*p->identifier).second) downstream.push_back(*p->identifier);
    }
  if (!downstream.empty()) {
    notice(st.yellow("⚠️") +
           " Proactive Blast Radius: The following downstream logic blocks may be tainted by this change:");
    for (const auto& d : downstream) notice("  " + st.dim("↳") + " " + st.yellow(d));
    notice("  " + st.dim("↳") + " Run `zelk map` to view the affected Merkle-Graph edges.");
  }
}

// The record: the nodes, the intent and its vector, the time, the files'
// blob ids, the environment's fingerprint and the scope stamp.
std::optional<checkpoint::CheckpointData> build_checkpoint(Capture& c, const Stated& s) {
  std::ostream& err = c.err;
  const CaptureInput& in = c.in;
  const stdfs::path& root = c.root;
  const auto& previous = c.previous;
  const std::string& agent = s.agent;
  const std::string& intent = s.intent;
  auto& spin = c.spin;
  checkpoint::CheckpointData cp;
  cp.id = uuid::v4();
  cp.agent_id = agent;
  cp.intent = intent;
  spin.set_message("Generating Neural Embeddings...");
  if (in.embed)
    if (auto e = in.embed(intent)) {
      cp.intent_vector = std::move(e->first);
      cp.intent_vector_model = std::move(e->second);
    }
  const auto since = in.now.time_since_epoch();
  if (since.count() < 0) {
    spin.clear();
    err << "Error: the system clock is before 1970\n";
    return std::nullopt;
  }
  cp.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  cp.file_oids = std::move(c.file_oids);
  spin.set_message("Capturing Environment Fingerprint...");
  cp.env_fingerprint = ecosystem::Ecosystem::fingerprint(root);
  // The stamp takes the session variables of this capture's environment, and
  // an identity made on the way is dated by the capture's moment.
  repo::Context stamp_context;
  stamp_context.cwd = in.cwd;
  stamp_context.root = root;
  stamp_context.home = in.home;
  stamp_context.env = in.env;
  stamp_context.clock = [now = in.now] { return now; };
  // The stamp names this checkpoint, so the record staged before it is not read.
  if (auto stamp = scope::ScopeManifest::capture_for_checkpoint(root, agent, std::nullopt, cp.id, stamp_context);
      stamp && stamp->validate()) {
    if (previous) stamp->parent_checkpoint = previous->id;
    cp.scope = stamp->to_json();
  }
  // The nodes' text is made from the nodes where they stand.
  if (c.nodes_writer.joinable()) c.nodes_writer.join();
  cp.ast_nodes = std::move(c.all_nodes);  // the gates after staging read them from the record
  return cp;
}

// The learned house style against the staged change: advisory, or a halt in
// strict mode with `taste_strict` on. A check that cannot run skips the gate.
int taste_gate(Capture& c, const Result<taste::CheckReport>* staged_taste) {
  const CaptureInput& in = c.in;
  if (in.force || in.config.dev_mode || staged_taste == nullptr) return 0;
  const auto& report = *staged_taste;
  if (!report || report->violations.empty()) return 0;
  const auto& v = report->violations;
  const Style& st = in.out_style;
  std::ostream& out = c.out;
  if (in.config.strict_gatekeeper_mode && in.config.taste_strict) {
    out << fmt::format("\n{} {} taste violation(s) at confidence ≥ {:.2f}. Commit halted.\n", "🚨", v.size(),
                       in.config.taste_strict_threshold);
    for (std::size_t i = 0; i < v.size() && i < 8; ++i) {
      out << "  " << st.red("•") << " " << st.bold(v[i].template_ + " in " + v[i].file_path) << "\n";
      out << "    rule: " << v[i].rule_statement << "\n";
      out << "    issue: " << st.yellow(v[i].reason) << "\n";
    }
    if (v.size() > 8) out << "  ↳ ...and " << (v.size() - 8) << " more\n";
    out << "  💡 Either fix the diff or commit with " << st.wrap("3", "zelk capture-context --force")
        << " to bypass.\n";
    return 1;
  }
  out << st.yellow("🧪") << " " << v.size() << " taste finding(s) (advisory).\n";
  for (std::size_t i = 0; i < v.size() && i < 3; ++i)
    out << "  " << st.yellow("•") << " " << st.dim(v[i].template_ + " in " + v[i].file_path) << ": " << v[i].reason
        << "\n";
  if (v.size() > 3) out << "  ↳ `zelk taste check` for the full list.\n";
  return 0;
}

// The pre-commit pipelines over the staged nodes. Failed blocking steps halt
// the commit unless forced; the secrets and taste gates report but do not
// halt here, as the pipelines' own hook run decides on them.
int ci_gate(Capture& c, const std::vector<models::AstNode>& nodes, const Result<taste::CheckReport>* staged_taste) {
  const auto workdir = git::workdir(c.r);
  if (!workdir) return 0;
  std::vector<models::AstNode> staged;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (i >= c.carried.size() || !c.carried[i]) staged.push_back(nodes[i]);
  repo::Context context;
  context.cwd = c.in.cwd;
  context.root = c.root;
  context.home = c.in.home;
  context.env = c.in.env;
  context.clock = [now = c.in.now] { return now; };
  // The facts ci_cmd::hook_facts gathers, with the taste findings of the
  // report the taste gate read rather than a second judgement of the same
  // staged change.
  ci_cmd::HookFacts facts;
  facts.goal = ci_cmd::goal_fact(context, *workdir);
  if (staged_taste != nullptr && *staged_taste) {
    std::vector<zelk_ci::gates::TasteFinding> findings;
    for (const auto& v : (*staged_taste)->violations) findings.push_back({v.file_path, v.rule_statement, v.reason});
    facts.taste = std::move(findings);
  }
  const auto runs = ci_cmd::run_pre_commit_additive(*workdir, staged, c.in.config.secret_allowlist, c.out, facts);
  const auto blockers = zelk_ci::unenforced_blockers(runs);
  if (blockers.empty() || c.in.force) return 0;
  c.spin.clear();
  ci_cmd::print_unenforced_blockers(blockers, c.out);
  return 1;
}

// Hands the storing of the staged record's note blob to a process of its
// own, with its log locked for it; false when none was started (another such
// process still holds the log, or none could be started), and the blob is
// then stored here.
bool store_blob_apart(const CaptureInput& in, const stdfs::path& git_dir) {
  if (!in.store_blob_apart) return false;
  const stdfs::path log = git_dir / std::string(kBlobAheadLogName);
  const fs::UniqueFd fd(fs::open_retry(log.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0 || !fs::flock_retry(fd.get(), LOCK_EX | LOCK_NB)) return false;
  // The log tells of the last such process only.
  if (::ftruncate(fd.get(), 0) != 0) return false;
  // The process holds the lock through its own copies of the descriptor
  // (its output) once this one is closed, until it ends.
  return in.store_blob_apart(git_dir, fd.get());
}

// The record staged for the commit being made, beside the tree it was taken
// for; outside a commit, on a repository with history, attached at once.
int stage_or_commit(Capture& c, const checkpoint::CheckpointData& cp, git_index* index) {
  std::ostream& out = c.out;
  std::ostream& err = c.err;
  const Style& st = c.in.out_style;
  const CaptureInput& in = c.in;
  git_repository* r = c.r;
  auto& spin = c.spin;
  checkpoint::CheckpointStore store(r);
  // The tree this commit will have, from the index git commits.
  std::optional<std::string> tree_hex;
  if (auto tree = git::write_index_tree(index)) tree_hex = tree->hex();
  const stdfs::path tree_file = git::git_dir(r) / std::string(kStagedTreeFileName);
  // The record's text, whole, when its nodes' text was made beside the gates.
  std::shared_ptr<const std::string> text;
  if (c.nodes_text) {
    text = std::make_shared<const std::string>(checkpoint::text_form::pretty_with_nodes(cp, *c.nodes_text));
    c.nodes_text.reset();
  }
  auto stage = [&]() -> Result<void> {
    std::lock_guard lock(hook_guard::write_guard());
    if (auto s = text ? store.stage_text(cp.id, *text) : store.stage_checkpoint(cp); !s) return s;
    std::error_code ec;
    if (tree_hex) {
      // Read back by this commit's later hooks only, as the record beside it: not flushed.
      fs::WriteOptions transient;
      transient.durable = false;
      if (auto w = fs::write_bytes(tree_file, *tree_hex, transient); !w) stdfs::remove(tree_file, ec);
    } else {
      stdfs::remove(tree_file, ec);
    }
    return {};
  };
  // The record is written on another thread while this one judges the
  // staged change's taste, which reads the index and not the record; the
  // judgement is used only once the record is in place. The writing thread
  // touches the repository for its directory's name alone.
  std::optional<Result<void>> staged;
  std::optional<Result<taste::CheckReport>> staged_taste;
  // Inside a commit, the note's blob is stored ahead, so the post-commit
  // hook finds it stored; should that fail, the hook stores it as before.
  // It is stored by a process of its own once the record is staged, which
  // goes on while the commit does; without one, here, on a handle of its
  // own, while the record is written and the gates below run: from the text
  // in memory at once (named beside the record once the record is staged),
  // else from the staging file once it is written.
  const bool in_commit = in.git_index_file.has_value() || !git::head_commit(r).has_value();
  const bool apart = in_commit && in.store_blob_apart;
  const stdfs::path git_dir = git::git_dir(r);
  std::optional<Result<checkpoint::CheckpointStore::BlobAhead>> blob_ahead;
  const auto store_blob = [&git_dir, &text, &blob_ahead] {
    auto own = git::open(git_dir);
    if (!own) return;
    const checkpoint::CheckpointStore own_store(own->get());
    if (text) {
      // Deflated outside the write guard: the object file is put in place
      // whole by a rename or not at all.
      if (text->size() <= kMaxBlobAheadBytes) blob_ahead.emplace(own_store.store_blob_ahead(*text));
      return;
    }
    std::lock_guard lock(hook_guard::write_guard());
    // A large record's text is not held here beside its nodes; its blob,
    // like any blob not stored here, is stored by the post-commit hook.
    std::error_code ec;
    const auto size = stdfs::file_size(own_store.staging_path(), ec);
    if (ec || size > kMaxBlobAheadBytes) return;
    [[maybe_unused]] const auto blob = own_store.store_staged_blob();
  };
  // Handed to a process of its own from a thread too: starting one waits
  // for the new program to be loaded.
  const auto store_blob_or_hand_it = [&] {
    if (!apart || !store_blob_apart(in, git_dir)) store_blob();
  };
  std::jthread blob_writer;  // joined however this function ends
  const auto start_blob = [&] {
    try {
      blob_writer = std::jthread(store_blob_or_hand_it);
    } catch (const std::system_error&) {
      // Stored by the post-commit hook.
    }
  };
  if (in_commit && text && !apart) start_blob();
  {
    std::jthread writer;  // joined at the end of this block
    const auto write = [&] {
      staged.emplace(stage());
      if (in_commit && !text && !apart && *staged) start_blob();
    };
    try {
      writer = std::jthread(write);
    } catch (const std::system_error&) {
      write();
    }
    // The staged change's taste is judged once, for the gate and the pipelines' facts; not at all in dev mode.
    if (!in.config.dev_mode)
      staged_taste.emplace(taste::check_staged(r, in.config.taste_strict_threshold, in.git_index_file));
  }
  if (!*staged) {
    spin.clear();
    err << "Error: " << staged->error().message << "\n";
    return 1;
  }
  if (apart) {
    std::error_code ec;
    const auto size = text ? std::uintmax_t{text->size()} : stdfs::file_size(store.staging_path(), ec);
    if (!ec && size <= kMaxBlobAheadBytes) start_blob();
  }

  spin.clear();

  // Outside a commit, on a repository with history: attached at once.
  const bool attach_now = !in_commit;

  const Result<taste::CheckReport>* taste_report = staged_taste ? &*staged_taste : nullptr;
  if (const int halt = taste_gate(c, taste_report); halt != 0) return halt;
  if (const int halt = ci_gate(c, cp.ast_nodes, taste_report); halt != 0) return halt;
  if (c.announcer.joinable()) c.announcer.join();
  if (c.send_announcement) {
    c.send_announcement();
    c.send_announcement = {};
  }

  if (attach_now) {
    std::lock_guard lock(hook_guard::write_guard());
    if (auto c = store.commit_staged(); c) {
      std::error_code ec;
      stdfs::remove(tree_file, ec);
      out << st.green("✓") << " Checkpoint saved.\n";
    } else {
      err << "  " << in.err_style.yellow("⚠") << " staged, but could not persist the checkpoint Git note: "
          << c.error().message << "\n";
      out << st.green("✓") << " Checkpoint logic staged.\n";
    }
  } else {
    if (blob_writer.joinable()) blob_writer.join();
    if (blob_ahead && *blob_ahead) {
      std::lock_guard lock(hook_guard::write_guard());
      [[maybe_unused]] const auto named = store.name_staged_blob(**blob_ahead);
    }
    out << st.green("✓") << " Checkpoint logic staged.\n";
  }
  out << "  " << st.dim("↳") << " " << st.wrap("36", std::to_string(cp.ast_nodes.size())) << " semantic nodes tracked\n";
  return 0;
}

}  // namespace

Result<void> run_store_blob_ahead(const stdfs::path& git_dir) {
  trust_local_objects();
  auto repo = git::open(git_dir);
  if (!repo) return fail(git::last_error_text("not a git repository"));
  const checkpoint::CheckpointStore store(repo->get());
  // A record rewritten meanwhile into one too large to be held whole is left
  // to the post-commit hook.
  std::error_code ec;
  const auto size = stdfs::file_size(store.staging_path(), ec);
  if (ec) return fail("no staged checkpoint to store");
  if (size > kMaxBlobAheadBytes) return {};
  auto blob = store.store_staged_blob();
  if (!blob) return std::unexpected(blob.error());
  return {};
}

Result<int> run_capture(const CaptureInput& in, std::ostream& out, std::ostream& err) {
  trust_local_objects();
  // Every parse searches its text for secrets with patterns compiled once in
  // the process, by the first search, while the parses that want them wait:
  // compiled here, beside the repository's opening and the index's
  // preparation, they are ready before the first parse begins.
  std::jthread patterns;  // joined however this function ends
  try {
    patterns = std::jthread([] { [[maybe_unused]] const auto none = parser::secret_spans({}); });
  } catch (const std::system_error&) {
    // Compiled by the first parse instead.
  }
  // The repository and the index git commits, opened once for the index's
  // preparation and the capture.
  auto opened = zelk::open_repo(in.cwd, in.git_index_file, in.out_style.on);
  // The newest checkpoint is read from here on, on a thread of its own: the
  // notes are not what the index's preparation touches.
  std::optional<NewestCheckpoint> newest;
  if (opened) newest.emplace(opened->get());
  std::optional<Result<git::Index>> opened_index;
  if (opened) {
    opened_index.emplace(git::index_of(opened->get()));
    if (!*opened_index) *opened_index = std::unexpected(git::last_error("cannot open the index"));
  }
  prepare_index(opened ? opened->get() : nullptr, opened_index && *opened_index ? (*opened_index)->get() : nullptr,
                out, err);
  // Taking state out of the index rewrites its file: read again when it did.
  if (opened_index && *opened_index && git_index_read((*opened_index)->get(), 0) != 0)
    *opened_index = std::unexpected(git::last_error("cannot open the index"));

  // The progress line; everything else written to a terminal first erases it.
  ProgressDisplay spin(STDERR_FILENO, in.err_is_terminal, in.err_style.on);
  spin.set_message("Analyzing staged files semantically...");
  if (!opened) {
    spin.clear();
    return std::unexpected(opened.error());
  }
  git::Repository repo = std::move(*opened);
  git_repository* r = repo.get();
  const stdfs::path root = staged_index::root_of(r);
  const parser::Ecosystem ecosystem = parser::detect_ecosystem(root);
  const ParserMaker make_parser = [ecosystem, &root, &in] {
    return parser::SemanticParser::create(ecosystem, root.string(), in.config.secret_allowlist);
  };
  auto parser = make_parser();
  if (!parser) {
    spin.clear();
    return std::unexpected(parser.error());
  }
  if (!*opened_index) {
    spin.clear();
    return std::unexpected(opened_index->error());
  }
  git::Index index = std::move(**opened_index);

  Capture c(in, out, err, spin, r, root);
  if (auto stop = collect_nodes(c, *newest, *parser, make_parser, index.get())) return *stop;
  write_nodes_ahead(c);
  ready_announcement(c);
  if (auto stop = run_gates(c)) return *stop;
  const Stated stated = resolve_intent(c);
  if (auto stop = check_coverage(c, stated)) return *stop;
  if (auto stop = check_alignment(c, stated)) return *stop;
  report_pending_impacts(c);
  report_downstream(c);
  auto cp = build_checkpoint(c, stated);
  if (!cp) return 1;
  return stage_or_commit(c, *cp, index.get());
}

}  // namespace zelk::commit_capture
