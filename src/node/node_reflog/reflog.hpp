#pragma once
// `zelk-reflog.jsonl` in a hosted repository: one signed entry per changed
// ref, each naming the hash of the one before it, so a holder of the log can
// check without trusting the node that no entry was altered, dropped from the
// middle or reordered.
//
// Appends to one log must not overlap (both would take the same seq and
// prev, and the log would fail verification for ever): every writer holds
// `lock(repo_dir)` from before it reads the refs it records until the append
// is on disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"
#include "zelk/fs.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::node_reflog {

// The first line of every entry's signed text.
inline constexpr std::string_view kDomain = "zelk-reflog";

struct SignedRefEntry {
  std::uint64_t seq = 0;
  std::uint32_t schema_version = 0;
  std::string prev;
  std::string repo_id;
  std::string ref;
  std::string old_id;
  std::string new_id;
  std::int64_t ts = 0;
  std::string signer;
  std::string pubkey;
  std::string sig;

  // The nine lines the signature covers, joined by '\n'.
  std::string signed_text() const;
  // SHA-256 of the signed text, 64 lowercase hex digits.
  std::string entry_hash() const;
};

struct ChainSummary {
  std::string head;
  std::vector<std::string> signers;
  std::vector<std::pair<std::string, std::string>> refs;
  std::uint64_t count = 0;
};

std::string to_json_line(const SignedRefEntry& entry);
Result<std::vector<SignedRefEntry>> parse_ndjson(std::string_view text);
std::filesystem::path log_path(const std::filesystem::path& repo_dir);
Result<std::vector<SignedRefEntry>> read_entries(const std::filesystem::path& repo_dir);
Result<ChainSummary> verify_chain(const std::vector<SignedRefEntry>& entries,
                                  const std::optional<std::string>& expected_repo = std::nullopt);

// The per-repository writer lock (`zelk-reflog.lock` in the repository).
Result<fs::FileLock> lock(const std::filesystem::path& repo_dir);

// Appends one entry per change and syncs the file before returning. The
// caller holds lock(repo_dir).
Result<std::vector<SignedRefEntry>> append_changes(const std::filesystem::path& repo_dir, std::string_view repo_id,
                                                   const std::vector<node_store::RefChange>& changes, std::int64_t ts,
                                                   const zelk_attestation::SigningKey& key);

}  // namespace zelk::node_reflog
