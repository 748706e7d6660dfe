#include "continuity/carryover/assemble.hpp"

#include <git2.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "zelk/repo.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/git_diff_stats.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::continuity::assemble {

namespace {

namespace stdfs = std::filesystem;
using git::out_ptr;

constexpr std::size_t kMaxListedFiles = 50;
constexpr std::size_t kNodeFileLimit = 8u << 20;  // a source file larger than this is not read for a node

std::uint64_t seconds_of(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The path is the `.zelk` directory of the work tree or of a nested
// repository, or lies inside one.
bool under_zelk(std::string_view p) {
  const std::string_view dir = repo::kZelkDir;
  if (p == dir) return true;
  if (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/') return true;
  static const std::string inner = "/" + std::string(repo::kZelkDir) + "/";
  return p.find(inner) != std::string_view::npos;
}

// The node's file, taken relative to `base`, read only when it lies inside
// the work tree: a relative path whose real location (links resolved) is
// below the work tree's root. Node paths come from checkpoint notes, which
// anyone who can push may have written.
std::optional<std::string> read_inside(const stdfs::path& worktree, const stdfs::path& base, const std::string& rel) {
  stdfs::path p(rel);
  if (p.empty() || p.is_absolute()) return std::nullopt;
  std::error_code ec;
  const stdfs::path real_root = stdfs::canonical(worktree, ec);
  if (ec) return std::nullopt;
  const stdfs::path real = stdfs::canonical(base / p, ec);
  if (ec) return std::nullopt;
  auto mismatch = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (mismatch.first != real_root.end()) return std::nullopt;
  fs::ReadOptions opts;
  opts.max_bytes = kNodeFileLimit;
  opts.follow_links = true;  // already resolved and checked above
  auto text = fs::read_file(real, opts);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string status_letter(unsigned flags) {
  if (flags & (GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_NEW)) return "A";
  if (flags & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return "D";
  if (flags & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return "R";
  if (flags & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_WT_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE |
               GIT_STATUS_WT_TYPECHANGE)) {
    return "M";
  }
  return "?";
}

void working_tree(git_repository* repo, model::WorkingTreeDiff& wt) {
  git_status_options so = GIT_STATUS_OPTIONS_INIT;
  so.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  so.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &so) == 0) {
    const std::size_t n = git_status_list_entrycount(raw);
    for (std::size_t i = 0; i < n; ++i) {
      const git_status_entry* e = git_status_byindex(raw, i);
      const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
      if (!d) continue;
      const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
      if (!path || !text::is_utf8(path) || under_zelk(path)) continue;
      if (wt.files.size() < kMaxListedFiles) {
        wt.files.push_back(model::FileDiffStat{path, status_letter(e->status)});
      } else {
        ++wt.files_elided;
      }
    }
    git_status_list_free(raw);
  }

  // The committed intent log is tracked and only ever appended to: its lines are counted
  // without diffing it, which would read both of its copies whole.
  const git::Tree head_tree = git::head_tree(repo);
  auto stats = git::worktree_diff_stats(repo, head_tree.get());
  if (!stats) return;
  wt.files_changed = stats->files_changed;
  wt.insertions = stats->insertions;
  wt.deletions = stats->deletions;
}

void touched_nodes(const stdfs::path& worktree, const stdfs::path& base, const AssembleOptions& options,
                   model::ZelkCarryover& out) {
  auto store = checkpoint::CheckpointStore::open(worktree);
  if (!store) return;
  auto cps = store->latest_checkpoints(options.max_checkpoints);
  if (!cps) return;
  // The node ids each file had in the newest checkpoint that covers it.
  std::map<std::string, std::set<std::string>> latest;
  for (const auto& cp : *cps) {
    std::map<std::string, std::set<std::string>> here;
    for (const auto& n : cp.ast_nodes)
      if (n.file_path) here[*n.file_path].insert(n.node_id);
    for (auto& [file, ids] : here) latest.try_emplace(file, std::move(ids));
  }
  std::map<std::string, std::optional<std::string>> files;  // read once per path
  std::set<std::string> seen;
  for (const auto& cp : *cps) {
    for (const auto& n : cp.ast_nodes) {
      if (out.touched_nodes.size() >= options.max_nodes) return;
      if (!is_definition_kind(n.kind)) continue;
      if (n.file_path) {
        auto it = latest.find(*n.file_path);
        if (it == latest.end() || !it->second.contains(n.node_id)) continue;
        auto cached = files.find(*n.file_path);
        if (cached == files.end()) cached = files.emplace(*n.file_path, read_inside(worktree, base, *n.file_path)).first;
        if (!cached->second) continue;
        if (n.identifier && cached->second->find(*n.identifier) == std::string::npos) continue;
      }
      if (!seen.insert(n.node_id).second) continue;
      model::NodeState s;
      s.node_id = n.node_id;
      s.identifier = n.identifier;
      s.kind = n.kind;
      s.file_path = n.file_path;
      s.start_line = n.start_line;
      s.end_line = n.end_line;
      s.signature = n.signature;
      s.is_stub = n.is_stub;
      s.intent = truncate(options.scrub ? options.scrub(cp.intent) : cp.intent, 200);
      s.at = cp.timestamp < checkpoint::kMillisThreshold ? cp.timestamp * 1000 : cp.timestamp;
      out.touched_nodes.push_back(std::move(s));
    }
  }
}

}  // namespace

std::uint64_t intent_window_start(std::int64_t since_hours, std::uint64_t now) {
  if (since_hours < 1) return 0;
  const auto hours = static_cast<std::uint64_t>(since_hours);
  return hours > now / 3600 ? 0 : now - hours * 3600;
}

const Sources& no_sources() {
  static const Sources none;
  return none;
}

std::string truncate(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  std::size_t count = 0;
  while (end < text.size() && count < n) {
    end = text::utf8_next(text, end);
    ++count;
  }
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

bool is_definition_kind(std::string_view kind) {
  const std::string k = text::to_lower_ascii(kind);
  for (std::string_view w : {"function", "method", "class", "struct", "enum", "trait", "impl", "interface", "module",
                             "constructor", "namespace"}) {
    if (k.find(w) != std::string::npos) return true;
  }
  return false;
}

model::ZelkCarryover assemble(const repo::Context& context, const AssembleOptions& options, const Sources& sources) {
  model::ZelkCarryover out;
  const std::uint64_t now = seconds_of(context.now());

  git::init();
  git::Repository repo;
  std::optional<stdfs::path> workdir;
  if (git_repository_open_ext(out_ptr(repo), context.cwd.c_str(), 0, nullptr) == 0) {
    if (const char* wd = git_repository_workdir(repo.get())) {
      out.repo = json::utf8_lossy(wd);
      workdir = stdfs::path(wd);
    }
    git::Reference head;
    if (git_repository_head(out_ptr(head), repo.get()) == 0 && git_reference_is_branch(head.get())) {
      if (const char* name = git_reference_shorthand(head.get())) out.branch = json::utf8_lossy(name);
    }
  } else {
    repo.reset();
  }

  out.session = sources.active_session();

  // The working tree's statistics (on a large intent log, mostly a hash of its committed bytes)
  // are taken on a second thread while the intents and the checkpoints are read, which writes
  // nothing the statistics could see; each side fills its own part of the record, and the
  // checkpoints come through their own repository handle.
  std::thread statistics;
  std::exception_ptr failure;
  if (repo && workdir) {
    try {
      statistics = std::thread([&] {
        try {
          working_tree(repo.get(), out.working_tree);
        } catch (...) {
          failure = std::current_exception();  // thrown again in the caller's thread
        }
      });
    } catch (const std::system_error&) {
      working_tree(repo.get(), out.working_tree);
    }
  }
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{statistics};

  // The newest rows of the window, equal timestamps in file order.
  for (auto& r : intent_query::latest_rows(intent_log::log_path(context.cwd), intent_window_start(options.since_hours, now),
                                           options.max_intents, intent_query::Ties::earlier_line_first)) {
    out.intents.push_back(
        model::IntentBrief{r.timestamp, std::move(r.agent_id), std::move(r.intent), std::move(r.intent_type),
                           std::move(r.signed_block_id)});
  }

  if (repo && workdir) touched_nodes(*workdir, context.cwd, options, out);
  if (statistics.joinable()) statistics.join();
  if (failure) std::rethrow_exception(failure);

  out.memory = sources.memory_summary();

  if (out.session) {
    std::vector<TranscriptEntry> entries = sources.transcript(out.session->session_id);
    const bool full = options.mode == model::CarryoverMode::Full;
    const std::size_t keep = full ? 200 : 12;
    const std::size_t from = entries.size() > keep ? entries.size() - keep : 0;
    for (std::size_t i = from; i < entries.size(); ++i) {
      out.recent_turns.push_back(
          model::TurnBrief{entries[i].role,
                           truncate(options.scrub ? options.scrub(entries[i].content) : entries[i].content,
                                    full ? 4000 : 500),
                           entries[i].timestamp});
    }
  }

  out.mode = options.mode;
  out.generated_at = now;
  out.target_agent = options.target_agent;
  out.version = 1;
  return out;
}

}  // namespace zelk::continuity::assemble
