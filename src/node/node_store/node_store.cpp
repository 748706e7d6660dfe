/*
 * Maps repository ids to bare repositories under one root directory and works on them through
 * libgit2. The per-repository methods go through repo_path, which refuses a bad id before the disk
 * is touched. HEAD repair and ref snapshots open the repository anew on each call, so no git
 * handle outlives a method. Two results of snapshot_refs, one from before a change and one from
 * after, are what diff_ref_snapshots compares.
 */
#include "node/node_store/node_store.hpp"

#include <git2.h>

#include <algorithm>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"

namespace zelk::node_store {

namespace stdfs = std::filesystem;

// A given data_dir is used as it stands, even when relative; only home is checked. A home of
// "/home/u" gives "/home/u/.zelk/node/repos", while a missing, empty or non-UTF-8 one falls back
// to the working directory.
stdfs::path resolve_data_dir(const std::optional<std::string>& data_dir, const std::optional<std::string>& home) {
  if (data_dir) return stdfs::path(*data_dir);
  stdfs::path base = home && !home->empty() && json::is_valid_utf8(*home) ? stdfs::path(*home) : stdfs::path(".");
  return base / ".zelk" / "node" / "repos";
}

// With '.' and '/' both refused, an id can neither climb out of the root nor name a dot file there
// such as ".node-key". The test goes byte by byte, so a non-ASCII letter fails at its first byte.
bool valid_repo_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The first pass finds refs that are new or have moved, the second those that are gone. A ref with
// the same id on both sides yields nothing, so each name gives at most one change.
std::vector<RefChange> diff_ref_snapshots(const RefSnapshot& before, const RefSnapshot& after) {
  std::vector<RefChange> out;
  for (const auto& [name, id] : after) {
    auto it = before.find(name);
    if (it == before.end()) out.push_back({name, std::string(kZeroId), id});
    else if (it->second != id) out.push_back({name, it->second, id});
  }
  for (const auto& [name, id] : before)
    if (!after.contains(name)) out.push_back({name, id, std::string(kZeroId)});
  // Deletions were appended after everything else; sorting puts them in their place by name.
  std::stable_sort(out.begin(), out.end(), [](const RefChange& a, const RefChange& b) { return a.ref_name < b.ref_name; });
  return out;
}

// Only builds the path. A value here means the id is well formed, not that a repository exists.
std::optional<stdfs::path> NodeStore::repo_path(std::string_view id) const {
  if (!valid_repo_id(id)) return std::nullopt;
  return root_ / (std::string(id) + ".git");
}

bool NodeStore::exists(std::string_view id) const {
  auto path = repo_path(id);
  // The error code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  return path && stdfs::is_directory(*path, ec);
}

std::vector<std::string> NodeStore::list() const {
  std::vector<std::string> out;
  std::error_code ec;
  stdfs::directory_iterator it(root_, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    // A failure part way ends the walk, but the names found so far are still returned.
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code dir_ec;
    // A size of 4 is the bare name ".git", which would leave an empty id. The stem is not held to
    // valid_repo_id: "a.b.git" is listed as "a.b", which repo_path then refuses, so callers must
    // check its result.
    if (!name.ends_with(".git") || name.size() == 4 || !json::is_valid_utf8(name)) continue;
    // Follows links, so a link to a directory is listed too. The separate error code keeps one bad
    // entry from ending the walk.
    if (!stdfs::is_directory(it->path(), dir_ec)) continue;
    out.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
std::string invalid_id(std::string_view id) { return "invalid repo id '" + std::string(id) + "'"; }

Result<git::Repository> open_bare(const stdfs::path& path) {
  git::init();
  git::Repository repo;
  if (git_repository_open_bare(git::out_ptr(repo), path.c_str()) != 0)
    return fail("open " + path.string() + ": " + git::last_error_text("cannot open"));
  return repo;
}
}  // namespace

Result<stdfs::path> NodeStore::open_or_init(std::string_view id) const {
  auto path = repo_path(id);
  if (!path) return fail(invalid_id(id), Reason::invalid_input);
  std::error_code ec;
  // Whatever stands at the path is returned untouched, so the config edit below is made only for a
  // repository created by this same call.
  if (stdfs::exists(*path, ec)) return *path;
  git::init();
  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  // MKPATH also creates missing parent directories, so the root need not exist before the first
  // repository.
  opts.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
               GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  git::Repository repo;
  if (git_repository_init_ext(git::out_ptr(repo), path->c_str(), &opts) != 0)
    return fail("init bare repo " + path->string() + ": " + git::last_error_text("init failed"));
  // The setting goes into the repository's own config file as a section of
  // its own; git reads a repeated section as one.
  stdfs::path config_file = *path / "config";
  auto current = fs::read_file(config_file);
  if (!current) return fail("enable http.receivepack on " + path->string() + ": " + current.error().message);
  std::string text = *current;
  // Without this newline the section header would run on from the last line of the config.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "[http]\n\treceivepack = true\n";
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto w = fs::write_bytes(config_file, text, options); !w)
    return fail("enable http.receivepack on " + path->string() + ": " + w.error().message);
  return *path;
}

Result<void> NodeStore::fixup_head(std::string_view id) const {
  auto path = repo_path(id);
  if (!path) return fail(invalid_id(id), Reason::invalid_input);
  auto opened = open_bare(*path);
  if (!opened) return std::unexpected(opened.error());
  git::Repository repo = std::move(*opened);
  git::Reference head;
  // A HEAD that resolves is kept, even when it names another branch than main. Only an unborn or
  // broken one goes on.
  if (git_repository_head(git::out_ptr(head), repo.get()) == 0) return {};
  auto has = [&](const char* name) {
    git::Reference r;
    return git_reference_lookup(git::out_ptr(r), repo.get(), name) == 0;
  };
  std::string branch;
  if (has("refs/heads/main")) branch = "main";
  else if (has("refs/heads/master")) branch = "master";
  else {
    git_branch_iterator* iter = nullptr;
    // When the branches cannot be listed, HEAD is left alone and the call still succeeds.
    if (git_branch_iterator_new(&iter, repo.get(), GIT_BRANCH_LOCAL) != 0) return {};
    git_reference* ref = nullptr;
    git_branch_t type;
    while (git_branch_next(&ref, &type, iter) == 0) {
      const char* name = nullptr;
      bool ok = git_branch_name(&name, ref) == 0 && name && json::is_valid_utf8(name);
      // The name points into memory owned by the reference, so it is copied before the reference
      // is freed.
      std::string found = ok ? name : "";
      git_reference_free(ref);
      if (ok) {
        branch = found;
        break;
      }
    }
    git_branch_iterator_free(iter);
    // No usable branch, as in a repository nobody has pushed to yet, is a success with HEAD
    // unchanged.
    if (branch.empty()) return {};
  }
  std::string target = "refs/heads/" + branch;
  if (git_repository_set_head(repo.get(), target.c_str()) != 0)
    return fail("set HEAD to " + branch + ": " + git::last_error_text("set head failed"));
  return {};
}

Result<RefSnapshot> NodeStore::snapshot_refs(std::string_view id) const {
  auto path = repo_path(id);
  if (!path) return fail(invalid_id(id), Reason::invalid_input);
  auto opened = open_bare(*path);
  if (!opened) return std::unexpected(opened.error());
  git::Repository repo = std::move(*opened);
  git_reference_iterator* iter = nullptr;
  if (git_reference_iterator_new(&iter, repo.get()) != 0)
    return fail("references: " + git::last_error_text("iterator failed"));
  RefSnapshot out;
  git_reference* ref = nullptr;
  while (true) {
    int rc = git_reference_next(&ref, iter);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) continue;  // an unreadable reference is skipped
    const char* name = git_reference_name(ref);
    // A symbolic ref holds another ref's name, not an object id, and git_reference_target gives
    // null for it, so only direct refs may reach the formatting below.
    if (name && json::is_valid_utf8(name) && std::string_view(name).starts_with("refs/") &&
        git_reference_type(ref) == GIT_REFERENCE_DIRECT) {
      char hex[GIT_OID_HEXSZ + 1] = {};
      git_oid_tostr(hex, sizeof hex, git_reference_target(ref));
      out.emplace(name, hex);
    }
    git_reference_free(ref);
  }
  git_reference_iterator_free(iter);
  return out;
}

Result<zelk_attestation::SigningKey> NodeStore::node_signing_key() const {
  // A held key wins and the disk is not read. Otherwise each call goes to the file, since the
  // loaded key is not stored in the object.
  if (key_) return *key_;
  auto key = zelk_attestation::keyfile::load_or_create(root_ / ".node-key");
  if (!key) return fail("node identity key: " + key.error().message());
  return *key;
}

}  // namespace zelk::node_store
