/*
 * Collects earlier bodies of a named symbol and tries to put one of them back. Recorded history,
 * file snapshots and git commits are each parsed down to the named node, and versions equal to the
 * current text are dropped. The dated versions are sorted before the commits are appended, because
 * commits carry no time to sort by. For a symbol that is now absent, history bodies are then given
 * a whole file to live in, and only after that are duplicates removed and the list capped. The
 * resulting list goes to apply_first, which hands its entries in turn to rewind_txn::apply_rewind.
 */
#include "rewind/rewind_search/rewind_search.hpp"

#include <git2.h>

#include <algorithm>

#include <fmt/format.h>

#include "code/parser/function_history.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/repo.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::rewind_search {

namespace stdfs = std::filesystem;

namespace {

// The parser's result has two layers, a parse failure outside and "no such symbol" inside. Both
// become nullopt here, so callers simply skip a version that cannot be read.
std::optional<parser::NodeMatch> first_node(parser::SemanticParser& p, std::string_view text, std::string_view ext,
                                            std::string_view name) {
  auto found = p.retrieve_node_source(text, ext, name);
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

// A string shorter than eight characters comes back whole, so "abc" stays "abc".
std::string short_sha(const std::string& sha) { return sha.substr(0, std::min<std::size_t>(8, sha.size())); }

// The file's path inside the repository's tree: relative, with "/".
std::string tree_path(git_repository* repo, std::string_view file) {
  stdfs::path p{std::string(file)};
  // A relative path is taken to be relative to the repository root already and is only normalized
  // below.
  if (p.is_absolute()) {
    // A repository without a working directory yields null, and the path then stays absolute.
    if (const char* wd = git_repository_workdir(repo)) {
      std::error_code ec;
      // Both sides are canonicalized before they are compared. If only one had its symbolic links
      // resolved, the relative path could climb out with ".." and match no tree entry.
      stdfs::path root = stdfs::weakly_canonical(wd, ec);
      stdfs::path abs = stdfs::weakly_canonical(p, ec);
      p = abs.lexically_relative(root);
    }
  }
  // Git tree lookups need a plain slash-separated path, so "./src//m.py" has to become "src/m.py".
  return p.lexically_normal().generic_string();
}

// Versions of the symbol in HEAD and its first parents, newest first.
std::vector<Candidate> commit_versions(parser::SemanticParser& parser, const stdfs::path& repo_dir,
                                       std::string_view file, std::string_view ext, std::string_view name,
                                       const std::optional<std::string>& current) {
  std::vector<Candidate> out;
  git::init();
  git::Repository repo;
  // NO_SEARCH means repo_dir itself must be the repository, so a subdirectory is not resolved to
  // an enclosing one. Failure to open gives an empty list, not an error.
  if (git_repository_open_ext(git::out_ptr(repo), repo_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return out;
  git::Object head;
  // In a repository that has no commits yet HEAD does not resolve, which also gives an empty list.
  if (git_revparse_single(git::out_ptr(head), repo.get(), "HEAD") != 0) return out;
  git_object* raw_commit = nullptr;
  // Peeling returns a new object that the caller must free, so the raw pointer goes straight into
  // the owning git::Commit.
  if (git_object_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0) return out;
  git::Commit commit(reinterpret_cast<git_commit*>(raw_commit));
  const std::string key = tree_path(repo.get(), file);

  // With the limit at 50, `back` runs from 0 (HEAD) to 49.
  for (std::uint64_t back = 0; back < kMaxCommits; ++back) {
    // The body is a lambda so that each early return skips just this commit. The walk to the
    // parent below still happens, and an older commit may hold the symbol even if this one does
    // not.
    [&] {
      git::Tree tree;
      if (git_commit_tree(git::out_ptr(tree), commit.get()) != 0) return;
      git::TreeEntry entry;
      if (git_tree_entry_bypath(git::out_ptr(entry), tree.get(), key.c_str()) != 0) return;
      // The same path may have been a directory or a submodule in an older commit.
      if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return;
      git::Blob blob;
      if (git_blob_lookup(git::out_ptr(blob), repo.get(), git_tree_entry_id(entry.get())) != 0) return;
      // The size is passed explicitly because a blob may contain NUL bytes.
      std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<std::size_t>(git_blob_rawsize(blob.get())));
      if (!json::is_valid_utf8(text)) return;
      auto node = first_node(parser, text, ext, name);
      // When `current` is none there is nothing to compare with, and each version that has the
      // symbol counts.
      if (!node || (current && node->text == *current)) return;
      // One byte more than the hex digits, for the terminating NUL.
      char sha[GIT_OID_HEXSZ + 1];
      git_oid_tostr(sha, sizeof sha, git_commit_id(commit.get()));
      out.push_back(Candidate{Origin{Origin::Commit{back, sha}}, std::move(node->text), std::move(text)});
    }();
    if (git_commit_parentcount(commit.get()) == 0) break;
    git::Commit parent;
    // Index 0 is the first parent, so commits that came in through the other side of a merge are
    // not visited.
    if (git_commit_parent(git::out_ptr(parent), commit.get(), 0) != 0) break;
    commit = std::move(parent);
  }
  return out;
}

// A removed symbol can only go back through a whole file: history bodies are
// grafted into the first whole file text found, and kept only when the graft
// parses back to the same body.
void give_history_a_file(parser::SemanticParser& parser, std::vector<Candidate>& list, std::string_view ext,
                         std::string_view name) {
  // The list is already in order here, so this finds the newest snapshot, or the commit nearest to
  // HEAD when there are no snapshots.
  const Candidate* with_text =
      [&]() -> const Candidate* {
        for (const Candidate& c : list)
          if (c.file_text) return &c;
        return nullptr;
      }();
  if (with_text) {
    const std::string base = *with_text->file_text;
    // The slot is the byte range the symbol occupies in that file, and it is reused for each
    // history body.
    auto slot = first_node(parser, base, ext, name);
    for (Candidate& c : list) {
      if (c.file_text || !slot || slot->start > slot->end || slot->end > base.size()) continue;
      // Only the symbol's own bytes are replaced. For "class K:\n    def add..." the slot starts
      // at byte 13, after the four spaces, so the first line keeps the file's indentation while
      // later lines bring their own.
      std::string grafted = base.substr(0, slot->start) + c.body + base.substr(slot->end);
      auto again = first_node(parser, grafted, ext, name);
      if (again && text::trim_end_ascii(again->text) == text::trim_end_ascii(c.body)) c.file_text = std::move(grafted);
    }
  }
  // When no version has a whole file, or the slot is unusable, the history entries still lack a
  // text and go here.
  std::erase_if(list, [](const Candidate& c) { return !c.file_text; });
}

}  // namespace

std::optional<std::uint64_t> Origin::time() const {
  if (auto h = std::get_if<History>(&value)) return h->recorded_at;
  if (auto s = std::get_if<Snapshot>(&value)) return s->timestamp;
  return std::nullopt;
}

std::string Origin::describe() const {
  if (auto h = std::get_if<History>(&value)) {
    if (h->recorded_by.empty()) return "Zelk's recorded history for this function";
    return fmt::format("Zelk's recorded history for this function (by {})", h->recorded_by);
  }
  if (auto s = std::get_if<Snapshot>(&value)) return fmt::format("snapshot from {} (trigger: {})", s->timestamp, s->trigger);
  // std::get would throw on another alternative, but the two checks above leave only Commit.
  const auto& c = std::get<Commit>(value);
  if (c.back == 0) return fmt::format("commit HEAD ({})", short_sha(c.sha));
  return fmt::format("commit HEAD~{} ({})", c.back, short_sha(c.sha));
}

std::string Origin::in_plain_words() const {
  if (auto h = std::get_if<History>(&value)) {
    if (h->recorded_by.empty()) return "a version Zelk recorded as you worked";
    return fmt::format("a version Zelk recorded while {} was working", h->recorded_by);
  }
  if (auto s = std::get_if<Snapshot>(&value)) {
    // The match is exact, and "pre_rewind" is the trigger apply_rewind passes when it stages its
    // copy.
    if (s->trigger == "pre_rewind") return "the copy Zelk kept just before it last brought this back";
    return "a copy Zelk saved just before an edit";
  }
  const auto& c = std::get<Commit>(value);
  if (c.back == 0) return "the most recent moment";
  if (c.back == 1) return "one moment back";
  return fmt::format("{} moments back", c.back);
}

std::optional<parser::NodeMatch> current_node(parser::SemanticParser& parser, std::string_view text,
                                              std::string_view path, std::string_view name) {
  return first_node(parser, text, rewind_txn::extension_of(path), name);
}

void order_candidates(std::vector<Candidate>& list) {
  // Two commits compare as equal in both directions, so the stable sort leaves them in place. The
  // input commit 0, history 11, commit 1, history 12 becomes history 12, history 11, commit 0,
  // commit 1.
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    auto ta = a.origin.time();
    auto tb = b.origin.time();
    if (ta && tb) return *ta > *tb;
    return ta.has_value() && !tb.has_value();
  });
}

std::vector<Candidate> candidates(parser::SemanticParser& parser, const std::optional<stdfs::path>& repo_dir,
                                  const function_history::FunctionHistory& history, const stdfs::path& snapshot_root,
                                  std::string_view file, std::string_view parse_path, std::string_view name,
                                  const std::optional<std::string>& current) {
  const std::string ext = rewind_txn::extension_of(parse_path);
  std::vector<Candidate> list;

  for (const auto& entry : history.differing(file, name, current)) {
    auto node = first_node(parser, entry.body, ext, name);
    // The comparison is repeated on the parsed node, whose text may equal `current` even where the
    // stored body did not.
    if (!node || (current && node->text == *current)) continue;
    list.push_back(Candidate{Origin{Origin::History{entry.recorded_at, entry.recorded_by}}, std::move(node->text),
                             std::nullopt});
  }
  for (auto& snap : snapshot::SnapshotStore::snapshots_for_file_at(snapshot_root, file)) {
    auto node = first_node(parser, snap.content, ext, name);
    if (!node || (current && node->text == *current)) continue;
    list.push_back(Candidate{Origin{Origin::Snapshot{snap.timestamp, std::move(snap.trigger)}},
                             std::move(node->text), std::move(snap.content)});
  }
  order_candidates(list);

  if (repo_dir)
    for (Candidate& c : commit_versions(parser, *repo_dir, file, ext, name, current)) list.push_back(std::move(c));

  // A symbol that is still present is replaced by its byte range and needs no whole file. An
  // absent one does, since plan_rewind refuses it without file_text.
  if (!current) give_history_a_file(parser, list, ext, name);

  std::vector<Candidate> kept;
  std::vector<std::string> seen;
  // Duplicates are removed after the grafting, so a history body that could not be grafted does
  // not hide a commit with the same body and a usable file. The earliest entry in the list wins.
  for (Candidate& c : list) {
    if (kept.size() >= kMaxCandidates) break;
    // Surrounding whitespace is ignored for the comparison only, and the kept body stays
    // untrimmed.
    std::string key(text::trim_ascii(c.body));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    kept.push_back(std::move(c));
  }
  return kept;
}

std::vector<Candidate> candidates_here(parser::SemanticParser& parser, const repo::Context& context,
                                       std::string_view file, std::string_view parse_path, std::string_view name,
                                       const std::optional<std::string>& current) {
  // Outside a repository the stores are looked up under the current directory, while the empty
  // context.root passed on below turns the commit search off.
  const repo::Layout layout(context.root.value_or(context.cwd));
  const function_history::FunctionHistory history(layout.function_history());
  return candidates(parser, context.root, history, layout.root(), file, parse_path, name, current);
}

Result<AppliedCandidate> apply_first(const std::vector<Candidate>& list, parser::SemanticParser& parser,
                                     const rewind_txn::RewindContext& context) {
  // This initial error is what an empty list returns, and each failed attempt overwrites it.
  Error last{"there was nothing to put back", Reason::none};
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto applied = rewind_txn::apply_rewind(parser, context, list[i].body, list[i].file_text);
    if (applied) return AppliedCandidate{i, std::move(*applied)};
    last = applied.error();
    if (last.reason == rewind_txn::kWriteFailed || last.reason == rewind_txn::kSnapshotFailed) break;
  }
  return std::unexpected(std::move(last));
}

}  // namespace zelk::rewind_search
