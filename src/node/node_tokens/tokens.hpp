#pragma once
// The token ledger `<data dir>/.node-tokens.json`: one record per minted
// token, keyed by a one-way id of its text (the text itself is never
// stored). Every read-change-write holds the lock of the side file
// `.node-tokens.lock` from the load to the rename, so a use recorded by the
// server can never write back a token that `revoke` has just revoked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/node_auth/auth.hpp"
#include "zelk/error.hpp"

namespace zelk::node_tokens {

struct TokenRecord {
  std::uint32_t schema_version = 0;
  std::string id;
  std::string label;
  std::string scope;  // "push" or "fetch"
  std::optional<std::string> repo;  // none: every repository
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> last_used_at;
  bool revoked = false;
};

struct Ledger {
  std::uint32_t schema_version = 1;
  std::vector<TokenRecord> tokens;
};

// 16 hex digits of SHA-256("zelk-node-token-id/v1\n" + trimmed text).
std::string token_id(std::string_view token_text);

std::filesystem::path ledger_path(const std::filesystem::path& data_dir);
Result<Ledger> load(const std::filesystem::path& data_dir);
// Writes the ledger; callers that changed what they loaded hold the lock.
Result<void> save(const std::filesystem::path& data_dir, const Ledger& ledger);
Result<std::string> record_issue(const std::filesystem::path& data_dir, std::string_view token_text,
                                 std::string_view label, const node_auth::CapabilityToken& token);
Result<TokenRecord> revoke(const std::filesystem::path& data_dir, std::string_view id);
// Whether the ledger lists the token with this id as revoked; false for one it does not list.
Result<bool> is_revoked(const std::filesystem::path& data_dir, std::string_view id);
// Stamps the last use, at most once a minute; never fails.
void touch_used(const std::filesystem::path& data_dir, std::string_view id, std::int64_t now);

}  // namespace zelk::node_tokens
