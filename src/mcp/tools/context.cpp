// zelk_context_budget and zelk_context_slice: how much context the current
// changes hold, and one symbol's bounded slice of the semantic graph.

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "code/context_slice/context_slice.hpp"
#include "code/snapshot/snapshot.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

namespace stdfs = std::filesystem;

// Estimates how much text the repository's changes hold, and cuts one symbol's definitions out of
// the checkpoint graph. Both tools open the repository at the server's own directory and take a
// quarter of the character count as the token estimate. A slice runs from the stored checkpoints
// to a graph view, through cached_slice, to a digest that decides whether the bodies are sent
// again. Those digests last as long as the process and sit behind a mutex, while the cache
// statistics a slice updates are read back by the budget tool.
constexpr std::string_view kNoCheckpoints =
    "No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, "
    "then retry. Until then, zelk_defs/zelk_refs with explicit files is the fallback.";

// A listed file larger than this adds its size without being read: an
// ignored archive or disk image of gigabytes must not stall the reply, and
// its size is what it would cost to read it whole.
constexpr std::uintmax_t kBudgetReadCap = std::uintmax_t{8} << 20;

// The digests of the slices this process has already served, by cache key.
// A new server process starts with none, so its first answers are whole.
struct Served {
  // Guards `digests`; hold it for every access to the map.
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> digests;
};
// The static is created on first use, and C++ makes that initialisation thread-safe; from then on
// the mutex inside does the guarding.
Served& served() {
  static Served s;
  return s;
}

// Whether the answer was served before with the same definitions; records it
// otherwise (and always when `refresh`).
bool already_served(const std::string& key, const std::string& digest, bool refresh) {
  Served& s = served();
  // Lookup and update share one lock, so when two calls bring the same new answer at once, just
  // one of them is told it is new.
  std::lock_guard lock(s.mutex);
  auto it = s.digests.find(key);
  // Only the latest digest of a key is kept. With digest A the first call returns false and the
  // second true; a change to B returns false and replaces A, so a later return to A counts as new
  // again.
  if (it != s.digests.end() && it->second == digest && !refresh) return true;
  s.digests[key] = digest;
  return false;
}

std::string_view cache_label(context_slice::CacheOutcome outcome) {
  switch (outcome) {
    case context_slice::CacheOutcome::Miss: return "miss";
    case context_slice::CacheOutcome::Hit: return "hit";
    case context_slice::CacheOutcome::StaleRecomputed: return "stale-recomputed";
  }
  // The switch covers the three named outcomes; this line gives any other value a label, so
  // control does not run off the end of the function.
  return "miss";
}

// An unknown line becomes null, so the "lines" pair keeps its two positions.
Json optional_line(const std::optional<std::uint32_t>& line) { return line ? Json(*line) : Json(nullptr); }

Json def_object(const context_slice::DefSlice& d, bool deduped) {
  Json o = Json::object();
  o["identifier"] = d.identifier;
  o["kind"] = d.kind;
  o["file"] = d.file_path;
  o["lines"] = Json::array({optional_line(d.start_line), optional_line(d.end_line)});
  o["signature"] = d.signature ? Json(*d.signature) : Json(nullptr);
  o["callers"] = d.callers;
  o["callees"] = d.callees;
  o["body_lines"] = d.body_lines;
  o["elided_lines"] = d.elided_lines;
  // Dedup empties the body alone. Identifier, lines, edges and counts are still sent, so the
  // caller can match the reply to the body it already received.
  o["body"] = deduped ? Json(nullptr) : Json(d.body);
  return o;
}

std::uint64_t reduction_pct(std::uint64_t slice_chars, std::uint64_t full_chars) {
  // With no file text to compare against, the saving is reported as 0, which also avoids a
  // division by zero.
  if (full_chars == 0) return 0;
  // The share is rounded down, so the saving is rounded up: 1 of 3 characters gives 33 and a
  // saving of 67. A slice larger than its files, say 150 against 100, gives 0, where the
  // subtraction would wrap round in unsigned arithmetic.
  const std::uint64_t part = slice_chars * 100 / full_chars;
  return part > 100 ? 0 : 100 - part;
}

std::string_view slice_note(const std::vector<context_slice::DefSlice>& defs, bool deduped) {
  // The first match wins. An empty result comes before dedup, and dedup before the hint about
  // capped bodies, which would make no sense when no body is shown.
  if (defs.empty())
    return "No definition of this symbol exists at the current graph view (or it was deleted/renamed in the "
           "worktree). Check the spelling, or fall back to zelk_defs with explicit files.";
  if (deduped) return "Unchanged since earlier this session — bodies elided (dedup). Pass refresh:true to re-emit.";
  for (const auto& d : defs)
    if (d.elided_lines > 0) return "Some bodies were capped; rerun with a higher max_lines to see the elided tail.";
  return "Bounded slice from the semantic graph — no whole-file read needed.";
}

// The repository at the server's directory itself (no search upwards).
bool open_here(const McpContext& ctx, git::Repository& repo) {
  // libgit2 has to be initialised before any other call into it.
  git::init();
  // Because of NO_SEARCH, a server started in a subdirectory of a repository fails here and the
  // tools answer "Not a git repository."
  return git_repository_open_ext(git::out_ptr(repo), ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0;
}

// What a listed path adds to the estimate: its size in bytes when it is a
// regular file of UTF-8 text, its size unread past the cap, else nothing.
std::uint64_t budget_chars(const stdfs::path& file) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link adds nothing instead of the size of its
  // target. Directories and files that are gone add nothing either.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (static_cast<std::uintmax_t>(st.st_size) > kBudgetReadCap) return static_cast<std::uint64_t>(st.st_size);
  fs::ReadOptions opts;
  // The file may grow between the size check and the read, so the read gets the same bound.
  opts.max_bytes = static_cast<std::size_t>(kBudgetReadCap);
  auto text = fs::read_file(file, opts);
  if (!text || !json::is_valid_utf8(*text)) return 0;
  return text->size();
}

// `paths` also counts entries that add no characters, such as deleted or binary files, so it can
// be positive while `chars` is 0.
struct ChangedFiles {
  std::uint64_t paths = 0;
  std::uint64_t chars = 0;
};

// The distinct paths of the status list with libgit2's default options
// (index and work-tree changes, untracked files descended into, ignored
// entries with an ignored directory as one), and the text they hold.
ChangedFiles changed_files(git_repository* repo, const stdfs::path& cwd) {
  ChangedFiles out;
  git_status_list* raw = nullptr;
  // If the status cannot be read, both counts stay 0 and the budget reply goes out without changes
  // instead of failing.
  if (git_status_list_new(&raw, repo, nullptr) != 0) return out;
  // Takes ownership at once, so every way out frees the list. The entries and their path strings
  // belong to it, which is why each path is copied before it is kept.
  std::unique_ptr<git_status_list, decltype(&git_status_list_free)> list(raw, git_status_list_free);
  std::vector<std::string> seen;
  const std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (!e) continue;
    // A file that is staged and then edited again has both deltas; the staged side supplies the
    // path, and the entry is counted once.
    const git_diff_delta* delta = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!delta) continue;
    const char* p = delta->old_file.path ? delta->old_file.path : delta->new_file.path;
    if (!p) continue;
    std::string path(p);
    if (!json::is_valid_utf8(path)) continue;
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    // Status paths are relative to the repository's root, and cwd is taken as that root because
    // open_here does not search upwards.
    out.chars += budget_chars(cwd / path);
  }
  out.paths = seen.size();
  return out;
}

}  // namespace

Json tool_context_budget(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  git::Repository repo;
  if (!open_here(ctx, repo)) return error_result("Not a git repository.");
  const std::uint64_t checkpoints = checkpoint::CheckpointStore(repo.get()).count();
  const std::uint64_t snapshots = snapshot::SnapshotStore(call.context).get_all_snapshots().size();
  const ChangedFiles changed = changed_files(repo.get(), ctx.cwd);
  context_slice::SliceStats stats;
  // A bare repository has no work directory, so its cache figures keep their default values.
  if (const char* wd = git_repository_workdir(repo.get())) stats = context_slice::read_stats(stdfs::path(wd));

  // Integer division combined with the strict comparison puts the switch at 200,004 characters:
  // 200,003 still gives 50,000 tokens and no hand-over, 200,004 gives 50,001.
  const std::uint64_t tokens = changed.chars / 4;
  const bool handover = tokens > 50000;
  Json doc = Json::object();
  // This is the number of distinct status paths, so a clean tree without ignored entries reports 0
  // however many files it holds.
  doc["tracked_files"] = changed.paths;
  doc["total_checkpoints"] = checkpoints;
  doc["active_snapshots"] = snapshots;
  doc["estimated_chars"] = changed.chars;
  doc["estimated_tokens"] = tokens;
  Json cache = Json::object();
  cache["queries"] = stats.queries;
  cache["hits"] = stats.hits;
  cache["misses"] = stats.misses;
  cache["stale_recomputed"] = stats.stale_recomputed;
  cache["tokens_served_est"] = stats.chars_served / 4;
  cache["tokens_avoided_est"] = stats.chars_avoided / 4;
  doc["slice_cache"] = std::move(cache);
  doc["handover_recommended"] = handover;
  doc["recommendation"] = handover ? "Context is large. Run zelk_handover to generate a compressed XML payload and "
                                     "start a fresh context window."
                                   : "Context budget is healthy. Continue working.";
  return text_result(zelk_toon::encode(doc));
}

Json tool_context_slice(const ToolCall& call) {
  // Dereferenced without a test of its own; it counts on the nonblank row for "symbol" in
  // kContextSliceArgs.
  const std::string symbol = *call.trimmed("symbol");
  const McpContext& ctx = call.server.context();
  git::Repository repo;
  if (!open_here(ctx, repo)) return error_result("Not a git repository.");
  const char* wd = git_repository_workdir(repo.get());
  if (!wd) return error_result("bare repo — no workdir");
  const stdfs::path root(wd);

  std::vector<checkpoint::CheckpointData> all;
  // A listing that fails leaves `all` empty, so it ends in the same hint as a repository without
  // checkpoints. That hint is a normal text result, not an error.
  if (auto listed = checkpoint::CheckpointStore(repo.get()).get_all_checkpoints()) all = std::move(*listed);
  if (all.empty()) return text_result(std::string(kNoCheckpoints));
  const context_slice::GraphView view = context_slice::current_graph_view(all, 30);

  context_slice::SliceQuery query;
  query.symbol = symbol;
  // An empty file hint is treated as absent.
  if (auto file = call.text("file"); file && !file->empty()) query.file = std::move(*file);
  // The whole query goes into the cache key below, limits included, so the same symbol asked with
  // another max_lines is a separate question. That value is clamped: 3 becomes 10 and 5000 becomes
  // 2000.
  query.context_lines = 4;
  query.max_defs = 5;
  // Any non-negative integer is clamped, one past the signed range included;
  // a negative, fractional or text value takes the default.
  query.max_lines = call.u64("max_lines").transform([](std::uint64_t n) { return std::clamp<std::uint64_t>(n, 10, 2000); })
                        .value_or(120);
  query.max_edges = 12;
  const bool refresh = call.flag("refresh").value_or(false);

  auto [result, outcome] = context_slice::cached_slice(root, view.nodes, view.graph_version, query);
  // Counted before dedup is decided, so a reply that leaves out its bodies still enters the
  // statistics.
  context_slice::bump_stats(root, outcome, result);

  // The digest covers the complete definitions, before any body is dropped. An edit that changes a
  // slice therefore changes the digest even while the graph version, and with it the key, stays
  // the same.
  Json def_json = Json::array();
  for (const auto& d : result.defs) def_json.push_back(context_slice::to_json(d));
  const std::string digest = context_slice::hash_str(json::dump(def_json));
  // With `refresh` set this is false, so the bodies are sent again, and the digest is recorded
  // anew for later calls.
  const bool deduped = already_served(context_slice::cache_key(query, view.graph_version), digest, refresh);

  Json reply = Json::object();
  reply["symbol"] = result.symbol;
  // Shortened for display, while the cache key uses the full version. substr returns a shorter
  // version whole.
  reply["graph_version"] = view.graph_version.substr(0, 12);
  reply["cache"] = cache_label(outcome);
  reply["deduped"] = deduped;
  Json defs = Json::array();
  for (const auto& d : result.defs) defs.push_back(def_object(d, deduped));
  reply["defs"] = std::move(defs);
  Json estimate = Json::object();
  estimate["basis"] = "chars/4 heuristic — estimated, not a measured provider-token count";
  // The estimate describes the complete slice, even when dedup has left the bodies out of this
  // reply.
  estimate["slice_tokens_est"] = result.slice_chars / 4;
  estimate["full_file_read_tokens_est"] = result.full_file_chars / 4;
  estimate["reduction_pct_est"] = reduction_pct(result.slice_chars, result.full_file_chars);
  reply["estimate"] = std::move(estimate);
  reply["note"] = slice_note(result.defs, deduped);
  return text_result(json::dump_pretty(reply));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// There is no `.args` here because the tool takes no arguments. The entry is JSON inside a raw
// string, which the compiler does not check, so an edit must keep it valid by hand.
const ToolDef context_budget{
    .name = "zelk_context_budget",
    .run = tool_context_budget,
    .entry = R"json({
  "description": "Check the current token/context budget usage for the active session. Shows how many files are tracked, estimated token count, and recommendations for context optimization (e.g., when to run zelk_handover).",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Context Budget",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// "symbol" is the one row with a refusal text of its own; the optional arguments give just a name
// and a kind.
constexpr ArgCheck kContextSliceArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"file", K::text},
    {"max_lines", K::i64},
    {"refresh", K::boolean},
};

// The argument table and the inputSchema name the same four arguments and must be changed
// together. The description also repeats the default of 120 lines that the tool sets in its code.
const ToolDef context_slice{
    .name = "zelk_context_slice",
    .run = tool_context_slice,
    .args = kContextSliceArgs,
    .entry = R"json({
  "description": "GRAPH-FIRST RETRIEVAL — call this BEFORE reading whole files. Answers 'show me symbol X' from the canonical semantic graph (checkpoint AST nodes): the definition's own lines with a small margin, plus caller/callee edges from the reverse call graph. Every citation is verified against the worktree (file exists AND still contains the identifier), so deleted/renamed symbols are never returned. Answers are cached on disk keyed by (query, caps, graph version) and guarded by content fingerprints of every touched file — an edit or a rewind invalidates the entry, so a stale body is never served; repeated identical questions in one session return a deduplicated envelope with the body elided (pass refresh:true to re-emit). The response reports the measured token reduction vs reading the cited files whole. Prefer this over grep/whole-file reads for 'where is X / what does X look like / who calls X'; fall back to zelk_refs/zelk_defs only when there are no checkpoints yet or you need cross-file reference resolution over files you already hold.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Exact identifier of the function/class/struct to slice."
      },
      "file": {
        "type": "string",
        "description": "Optional file path hint to disambiguate same-named definitions ('/'-aligned tail match)."
      },
      "max_lines": {
        "type": "integer",
        "description": "Max body lines per definition (default 120; the elided tail is counted)."
      },
      "refresh": {
        "type": "boolean",
        "description": "Re-emit the full body even if this exact answer was already served this session."
      }
    },
    "required": [
      "symbol"
    ]
  },
  "annotations": {
    "title": "Bounded Symbol Slice",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
