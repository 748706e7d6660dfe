#pragma once
// The repository's Ed25519 signing key: the raw 32-byte secret in
// `.zelk/awareness/identity.key` of the repository's main checkout, which
// every linked worktree shares (for a bare repository, under the git
// directory itself). One loader for every caller that signs for the
// repository: ref endorsements, quorum policies, grants, bundles, the
// repository record and memory entries.
//
// The file is opened without following a link and must be a regular file: a
// FIFO or device planted at the name is an error at once, never waited on.

#include <filesystem>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::repo_key {

// `<root>/.zelk/awareness/identity.key`. Pure.
std::filesystem::path key_path_at(const std::filesystem::path& root);

// The root the key belongs to: the main checkout's working tree of the git
// repository around `context.cwd` (the git directory of a bare one); outside
// git, the context's root, else its directory.
std::filesystem::path key_root(const repo::Context& context);
// key_path_at(key_root(context)). Reads and creates nothing.
std::filesystem::path key_path(const repo::Context& context);

// Loads the key; never creates anything. Errors:
// - no file (reason "not_found"): "no signing identity at <path> — run
//   `zelk identity` in this repo to create one (it also signs your radar
//   events); `zelk refs sign` never generates keys silently";
// - anything else (reason `read`): "signing identity at <path> is
//   unreadable: <why>", e.g. a length other than 32 bytes, a link, a FIFO.
Result<zelk_attestation::SigningKey> load_at(const std::filesystem::path& path);
Result<zelk_attestation::SigningKey> load(const repo::Context& context);

// Loads the key, or creates it (mode 0600, with its directories) when no file
// stands at the name. The file appears whole or not at all; of several
// processes creating at once one wins and every other loads the winner's key.
// Only the callers that own the identity's creation use this (memory signing
// and `zelk repo-id init`); every other caller uses `load`.
Result<zelk_attestation::SigningKey> load_or_create_at(const std::filesystem::path& path);
Result<zelk_attestation::SigningKey> load_or_create(const repo::Context& context);

}  // namespace zelk::repo_key
