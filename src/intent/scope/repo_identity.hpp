#pragma once
// Repository identity and checkout id. The repository id ("rid-" and 16 hex
// digits) is derived once from the history's first commit (or a random UUID
// when there is none) and kept in `.zelk/identity.json`, which is never
// rewritten; the checkout id ("wtr-" and 12 hex digits) is the digest of the
// working tree's canonical path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/git.hpp"

namespace zelk::scope {

// Error reasons of repo_identity.
inline constexpr Reason kNotFound = Reason::not_found;      // no `.zelk` directory
inline constexpr Reason kInvalidData = Reason::invalid_data;  // the file does not parse

struct RepoIdentity {
  std::string repo_id;
  std::string derived_from;  // "root-commit" or "random"
  std::optional<std::string> root_commit;
  std::uint64_t created_at = 0;

  Json to_json() const;
  friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

// `.zelk/identity.json` under a checkout root.
std::filesystem::path identity_path(const std::filesystem::path& root);

// Whether the checkout at root has opted into zelk: `zelk init` or `zelk
// enable` wrote `.zelk/.gitignore` there (a clone of an opted-in repository
// carries it), or it holds what only an opted-in checkout has, its identity
// or its intent log (as repositories set up by earlier versions do). A bare
// `.zelk` directory does not count: quarantine records and the MCP server's
// per-call session and claim files live there in any checkout.
bool opted_in(const std::filesystem::path& root);

// Reads the identity file, or creates it in a checkout that has opted in
// (`opted_in`) with `now` (the caller's time, seconds since the epoch) as its
// created_at. Creation is exclusive: when two processes race, both return the
// file that won.
Result<RepoIdentity> repo_identity(const std::filesystem::path& root, std::uint64_t now);

// "wtr-" and the first 12 hex digits of SHA-256 of the canonical path (the
// path as given when it cannot be canonicalised).
std::string checkout_id(const std::filesystem::path& path);

// The first n (at most 64) lowercase hex digits of SHA-256 of the bytes.
std::string short_hex(std::string_view bytes, std::size_t n);

// The working-tree root of the repository found from dir upwards; nothing
// outside a repository and for a bare one.
std::optional<std::filesystem::path> discover_root(const std::filesystem::path& dir);

// The repository found from dir upwards as discover_root finds it, opened
// once for every question a request asks of it.
struct OpenedRepository {
  std::filesystem::path root;  // its working tree; empty for a bare repository
  zelk::git::Repository repo;
};
std::optional<OpenedRepository> open_repository(const std::filesystem::path& dir);

// open_repository for a caller that asks again and again from one directory
// (the MCP server logs every intent from its working directory): the calling
// thread keeps the last repository open and hands it out again while `dir`
// still finds it, that is while its git directory is the same file and no
// directory from `dir` up to the working tree has gained a `.git` of its own.
// The handle stays the thread's; it is valid until the thread's next call.
const OpenedRepository* open_repository_reused(const std::filesystem::path& dir);

}  // namespace zelk::scope
