// The facts the gates judge: which files changed for a trigger, their parsed
// nodes, and the base a pull-request run is compared against. Every step is
// best effort: what cannot be gathered is left out and the gates judge the rest.

#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "ci/ci_cmd/gate_context.hpp"
#include "code/parser/semantic_parser.hpp"
#include "intent/intent_vs_actual/intent_vs_actual.hpp"
#include "taste/build_verify/build_verify.hpp"
#include "taste/taste_core/taste.hpp"
#include "worklog/goals/goals.hpp"
#include "worklog/goals/proof.hpp"
#include "zelk/analysed_paths.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::ci_cmd {

namespace facts {

bool is_skippable(std::string_view path) { return analysed_paths::never_analysed(path); }

// Only the six fields the gates read are carried over; others, such as a node's signature, are
// dropped here. Order and count stay those of the input, and the strings are copied, so the result
// does not depend on the parsed nodes living on.
std::vector<zelk_ci::gates::CiNode> project_nodes(const std::vector<models::AstNode>& nodes) {
  std::vector<zelk_ci::gates::CiNode> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    out.push_back({.kind = n.kind,
                   .identifier = n.identifier,
                   .file_path = n.file_path,
                   .start_line = n.start_line,
                   .contains_secret = n.contains_secret,
                   .is_stub = n.is_stub});
  }
  return out;
}

// The remote's own default branch comes first, then four usual names. With
// "refs/remotes/origin/dev" the list is origin/dev, origin/main, main, origin/master, master;
// without a usable target it is just the last four.
std::vector<std::string> base_candidates(const std::optional<std::string>& origin_head_target) {
  std::vector<std::string> all;
  constexpr std::string_view kRemotes = "refs/remotes/";
  // The size test rejects a bare "refs/remotes/", which would otherwise add an empty candidate
  // name.
  if (origin_head_target && origin_head_target->starts_with(kRemotes) &&
      origin_head_target->size() > kRemotes.size()) {
    all.push_back(origin_head_target->substr(kRemotes.size()));
  }
  for (const char* c : {"origin/main", "main", "origin/master", "master"}) all.emplace_back(c);
  std::vector<std::string> out;
  for (auto& c : all) {
    // Only neighbours are compared, so origin/main given as the default merges with the
    // origin/main after it. A default of origin/master does show up twice, which changes nothing
    // for resolve_base: the second try resolves to the same commit and is passed over for the same
    // reason.
    if (out.empty() || out.back() != c) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace facts

namespace {

// The buffer has one byte beyond the hex digits for the terminating NUL that git_oid_tostr writes.
std::string oid_text(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

// Looks at the last path component only, so a dot in a directory name does not count:
// "v1.2/Makefile" has no extension, "a.tar.gz" has "gz", and ".bashrc" has none because its only
// dot comes first. An extension the parser does not support is reported as none too, which lets
// callers use this as a filter.
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!parser::SemanticParser::supports_extension(ext)) return std::nullopt;
  return ext;
}

// A file that is not valid UTF-8 or fails to parse adds nothing and does not stop the run; nodes
// already in `out` are kept.
void append_parsed(parser::SemanticParser& p, const std::string& path, std::string_view text,
                   std::vector<zelk_ci::gates::CiNode>& out) {
  const auto ext = extension_of(path);
  if (!ext || !json::is_valid_utf8(text)) return;
  auto nodes = p.parse_file_with_path(text, *ext, path);
  if (!nodes) return;
  auto projected = facts::project_nodes(*nodes);
  out.insert(out.end(), std::make_move_iterator(projected.begin()), std::make_move_iterator(projected.end()));
}

std::vector<std::string> new_paths(git_diff* diff) {
  std::vector<std::string> out;
  const std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (d && d->new_file.path) out.push_back(json::utf8_lossy(d->new_file.path));
  }
  return out;
}

}  // namespace

// The base "HEAD" stands for "none chosen" here, since a pull-request diff of HEAD against itself
// would be empty. Each candidate is tried in order until one names a commit other than HEAD's; if
// none does, "HEAD" is returned after all.
std::string resolve_base(git_repository* repo, zelk_ci::model::Trigger trigger, std::string base) {
  if (trigger != zelk_ci::model::Trigger::Pr || base != "HEAD") return base;
  git::Object head_obj;
  if (git_revparse_single(git::out_ptr(head_obj), repo, "HEAD^{commit}") != 0) return base;
  const git_oid head = *git_object_id(head_obj.get());
  std::optional<std::string> origin_head;
  git::Reference ref;
  const int found = git_reference_lookup(git::out_ptr(ref), repo, "refs/remotes/origin/HEAD");
  // Only a symbolic origin/HEAD names a branch; a direct one holds just an object id and adds no
  // candidate.
  if (found == 0 && git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
    if (const char* t = git_reference_symbolic_target(ref.get())) origin_head = t;
  }
  for (const auto& candidate : facts::base_candidates(origin_head)) {
    git::Object obj;
    if (git_revparse_single(git::out_ptr(obj), repo, (candidate + "^{commit}").c_str()) != 0) continue;
    const git_oid c = *git_object_id(obj.get());
    // A candidate at HEAD's own commit would leave nothing to compare, so the search goes on to
    // the next name.
    if (git_oid_equal(&c, &head)) continue;
    git_oid mb;
    // Comparing from the merge base keeps commits that landed on the base branch after the fork
    // out of the changes. Without a common ancestor the candidate's own commit is used.
    if (git_merge_base(&mb, repo, &head, &c) == 0) return oid_text(mb);
    return oid_text(c);
  }
  return base;
}

// Both branches follow the same path: diff, filter by path and extension, then parse one text per
// file into `out`. A failure before the loop returns an empty list, while a failure on one file
// only leaves that file out.
std::vector<zelk_ci::gates::CiNode> changed_nodes(git_repository* repo, const std::filesystem::path& workdir,
                                                  zelk_ci::model::Trigger trigger, const std::string& base,
                                                  const std::optional<std::string>& index_file,
                                                  const std::vector<std::string>& secret_allowlist) {
  std::vector<zelk_ci::gates::CiNode> out;
  auto made = parser::SemanticParser::create(parser::Ecosystem::none, workdir.string(), secret_allowlist);
  if (!made) return out;
  parser::SemanticParser& p = *made;

  if (trigger == zelk_ci::model::Trigger::Pr) {
    git::Object base_obj;
    // Peeling with ^{tree} guarantees a tree object, which the cast to git_tree in the diff call
    // relies on.
    if (git_revparse_single(git::out_ptr(base_obj), repo, (base + "^{tree}").c_str()) != 0) return out;
    git::Tree head = git::head_tree(repo);
    if (!head) return out;
    git::Diff diff;
    if (git_diff_tree_to_tree(git::out_ptr(diff), repo, reinterpret_cast<git_tree*>(base_obj.get()), head.get(),
                              nullptr) != 0) {
      return out;
    }
    for (const auto& path : new_paths(diff.get())) {
      if (facts::is_skippable(path) || !extension_of(path)) continue;
      // Files of the work tree only: a link may lead anywhere.
      struct stat st {};
      if (::lstat((workdir / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      auto text = fs::read_file(workdir / path, {.follow_links = true});
      if (!text) continue;
      append_parsed(p, path, *text, out);
    }
    return out;
  }

  git::Index index;
  const int opened = index_file ? git_index_open(git::out_ptr(index), index_file->c_str())
                                : git_repository_index(git::out_ptr(index), repo);
  if (opened != 0) return out;
  // Unlike the pr branch, a null HEAD tree is accepted: libgit2 then diffs against an empty tree,
  // so before the first commit every staged file counts as new.
  git::Tree head = git::head_tree(repo);
  git::Diff diff;
  if (git_diff_tree_to_index(git::out_ptr(diff), repo, head.get(), index.get(), nullptr) != 0) return out;
  auto paths = new_paths(diff.get());
  // std::unique removes only adjacent repeats, so the sort has to come first; together they make
  // sure a file is parsed once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const auto& path : paths) {
    if (facts::is_skippable(path) || !extension_of(path)) continue;
    // Stage 0 is the ordinary entry. A path whose deletion is staged, or which is in a merge
    // conflict, has none and is skipped.
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (!entry) continue;
    git::Blob blob;
    if (git_blob_lookup(git::out_ptr(blob), repo, &entry->id) != 0) continue;
    // The view borrows the blob's memory, so parsing must finish before `blob` is released at the
    // end of this iteration.
    const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    append_parsed(p, path, text, out);
  }
  return out;
}

// Absent and empty mean different things to the caller: absent says no check took place, an empty
// list says the check ran and found no violation.
std::optional<std::vector<zelk_ci::gates::TasteFinding>> taste_fact(git_repository* repo, bool skip, double threshold,
                                                                    const std::optional<std::string>& index_file) {
  if (skip) return std::nullopt;
  auto report = taste::check_staged(repo, threshold, index_file);
  if (!report) return std::nullopt;
  std::vector<zelk_ci::gates::TasteFinding> out;
  for (const auto& v : report->violations) out.push_back({v.file_path, v.rule_statement, v.reason});
  return out;
}

std::optional<zelk_ci::gates::AlignmentFact> intent_fact(const std::filesystem::path& workdir,
                                                         zelk_ci::model::Trigger trigger) {
  // During pre-commit HEAD is still the previous commit, so a report on it would be about other
  // work.
  if (trigger == zelk_ci::model::Trigger::PreCommit) return std::nullopt;
  auto report = intent_vs_actual::run(workdir, "HEAD");
  if (!report || report->stated.empty()) return std::nullopt;
  return zelk_ci::gates::AlignmentFact{report->alignment_score, report->commit_message};
}

// Follows the chain from active task to linked goals to newest run. When several goals are linked
// to the task, only the first in the store's order is judged.
std::optional<zelk_ci::gates::GoalFact> goal_fact(const repo::Context& context, const std::filesystem::path& root) {
  const auto task = goals::active::resolve(context, root);
  if (!task) return std::nullopt;
  const auto linked = goals::store::for_task(root, task->id);
  if (linked.empty()) return std::nullopt;
  const goals::model::GoalRecord& goal = linked.front();
  zelk_ci::gates::GoalFact fact;
  fact.title = goal.text;
  fact.status = std::string(goals::model::verdict_json(goals::model::Verdict::Unknown));
  if (!goal.runs.empty()) {  // newest first
    const goals::model::GoalRun& newest = goal.runs.front();
    fact.status = std::string(goals::model::verdict_json(newest.verdict));
    fact.built = newest.ok;
    fact.total = newest.total;
  }
  return fact;
}

// The lambda holds its own copy of the context, so the runner may outlive the caller's reference.
// Nothing is verified until a gate calls it with its time budget.
zelk_ci::gates::BuildRunner build_context(const repo::Context& context) {
  return [context](std::uint64_t budget_secs) {
    const auto verified = build_verify::verify(context, budget_secs);
    zelk_ci::gates::BuildOutcome out;
    out.status = verified.status;
    for (const auto& c : verified.checks) out.checks.push_back({c.name, c.status, c.stderr_tail});
    out.duration_ms = verified.total_ms;
    return out;
  };
}

}  // namespace zelk::ci_cmd
