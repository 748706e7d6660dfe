// The baseline checkpoint: the parsed nodes of every tracked source file, as
// the working tree holds it, attached to HEAD as one checkpoint note.

#include <git2.h>

#include <chrono>
#include <fmt/format.h>

#include "code/parser/semantic_parser.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "env/ecosystem/ecosystem.hpp"
#include "intent/scope/scope.hpp"
#include "code/checkpoint/store.hpp"
#include "setup/init_wizard/init_wizard.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/uuid.hpp"

namespace zelk::init_wizard {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kAgent = "Zelk Initializer";

// Drops the four dashes of the UUID text, leaving 32 hex digits.
std::string hex_id() {
  std::string id;
  for (char c : uuid::v4())
    if (c != '-') id.push_back(c);
  return id;
}

}  // namespace

// Parses the tracked files into one checkpoint, fills in its identity, time and scope, then stages
// and commits it to the store. Returns the new checkpoint's id. Files that cannot be used are
// passed over, while a failure of the parser, repository, clock or store ends the run with an
// error.
Result<std::string> record_baseline(const stdfs::path& cwd, const repo::Context& context, std::ostream& out) {
  out << fmt::format("  {} Establishing Merkle-Graph baseline (Force Mode)...\n", term::cyan("\U0001f9e0"));
  out.flush();
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());

  // libgit2 must be initialized before its first call.
  git::init();
  git_repository* raw_repo = nullptr;
  // With the no-search flag, `cwd` itself has to be the repository's top folder; a subfolder is
  // refused instead of resolving to a parent.
  if (git_repository_open_ext(&raw_repo, cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
    return std::unexpected(git::last_error("cannot open the repository"));
  // The wrapper takes over the raw handle, so the early returns below release it. The index
  // wrapper is declared later and is therefore released before the repository.
  git::Repository repo(raw_repo);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, raw_repo) < 0) return std::unexpected(git::last_error("cannot read the index"));
  git::Index index(raw_index);

  checkpoint::CheckpointData cp;
  // The index decides which files take part, so untracked files are left out, while the content is
  // read from the working tree and includes unstaged edits.
  const std::size_t count = git_index_entrycount(raw_index);
  for (std::size_t i = 0; i < count; ++i) {
    // The entry belongs to the index and must not be freed here.
    const git_index_entry* e = git_index_get_byindex(raw_index, i);
    if (e == nullptr || e->path == nullptr) continue;
    const std::string path = json::utf8_lossy(e->path);
    const std::string lang = worktree_scan::detect_lang_ext(path);
    if (lang.empty()) continue;
    fs::ReadOptions ro;
    ro.follow_links = true;
    auto text = fs::read_file(cwd / path, ro);
    // A tracked file that was deleted from disk, or that is not valid UTF-8, is skipped without
    // failing the baseline.
    if (!text || !json::is_valid_utf8(*text)) continue;
    git_oid oid;
    // Computes the blob id of the text just read without storing an object in the repository.
    if (git_odb_hash(&oid, text->data(), text->size(), GIT_OBJECT_BLOB) < 0) continue;
    auto nodes = parser->parse_file_with_path(*text, lang, path);
    // Skipping here, before anything is recorded, keeps nodes and ids in step: a file that fails
    // to parse adds neither.
    if (!nodes) continue;
    for (auto& n : *nodes) cp.ast_nodes.push_back(std::move(n));
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &oid);
    // The stored value is "v3:" followed by the hex blob id.
    cp.file_oids[path] = fmt::format("v{}:{}", 3, hex);
  }

  cp.id = hex_id();
  cp.agent_id = std::string(kAgent);
  cp.intent = "[Zelk Baseline] Initialized Merkle-Graph for existing codebase.";
  const auto since = context.now().time_since_epoch();
  // A negative time would wrap to a huge value in the unsigned timestamp.
  if (since.count() < 0) return std::unexpected(Error{"the clock is before 1970", Reason::clock});
  cp.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  cp.env_fingerprint = ecosystem::Ecosystem::fingerprint(cwd);
  // A bare repository has no working directory, and the scope is then left unset.
  if (const char* workdir = git_repository_workdir(raw_repo))
    cp.scope = scope::scope_value(workdir, kAgent, std::nullopt, context);

  auto store = checkpoint::CheckpointStore::open(cwd);
  if (!store) return std::unexpected(store.error());
  // Staging has to come first, as `commit_staged` takes no checkpoint and works on what was
  // staged.
  if (auto staged = store->stage_checkpoint(cp); !staged) return std::unexpected(staged.error());
  if (auto attached = store->commit_staged(); !attached) {
    // A repository without a commit has nothing to attach the note to, so this case gets a message
    // saying what to do; other errors pass through unchanged.
    if (attached.error().reason == Reason::no_commit)
      return std::unexpected(Error{
          "the baseline needs a first commit to attach to: commit once, then run `zelk init --force-baseline` again",
          Reason::no_commit});
    return std::unexpected(attached.error());
  }
  out << fmt::format("    {} Baseline established successfully (ID: {}).\n", term::green("\u2713"), term::cyan(cp.id));
  return cp.id;
}

}  // namespace zelk::init_wizard
