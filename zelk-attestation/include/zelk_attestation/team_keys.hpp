#pragma once
// The team key registry: one JSON line per teammate's key in
// `.zelk/team/keys.jsonl`, each signed by the very key it announces.
// Nothing is kept in memory; every lookup reads the file afresh.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk_attestation::team_keys {

struct TeamKeyEntry {
  std::string key_id;
  std::string pub_b64;  // URL-safe base64, no padding
  std::optional<std::string> human_id;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> github_login;
  std::optional<std::string> agent_id;  // not covered by self_sig
  std::int64_t first_seen_unix = 0;
  std::string self_sig;  // standard base64, no padding

  // The key decoded from pub_b64; nullopt when it is not a valid key text.
  std::optional<VerifyingKey> verifying_key() const;
  // True when pub_b64 decodes, its key id is key_id and self_sig verifies
  // over the signing text with that key.
  bool verify_self_sig() const;
  // The eight lines covered by self_sig.
  std::string signing_text() const;

  // One compact JSON line (without the line feed); absent optional members left out.
  std::string to_json_line() const;
  // One line of the file; members in any order or the nine values as an array.
  static std::optional<TeamKeyEntry> parse_line(std::string_view line);

  friend bool operator==(const TeamKeyEntry&, const TeamKeyEntry&) = default;
};

struct SelfIdentity {
  std::optional<std::string> human_id;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> github_login;
  std::optional<std::string> agent_id;
};

// `.zelk/team/keys.jsonl`, relative to the current directory.
std::filesystem::path registry_path();
// Every readable entry in file order; a missing or unreadable file gives none.
std::vector<TeamKeyEntry> load_all(const std::filesystem::path& registry);
// True when the registry resolves `key`'s id to this very key (an entry with
// its key id whose self-signature verifies). A line that only carries the key
// id does not count.
bool is_published(const std::filesystem::path& registry, const SigningKey& key);
// Appends a self-signed entry for `key` unless the registry already resolves
// it (is_published). Identity text that is not UTF-8 is made valid (U+FFFD)
// before it is signed, so the line stored is the line signed. The line goes
// through the locked JSON-lines append of the file layer.
// Gives true when the key was already published (nothing written).
zelk::Result<bool> publish_self(const std::filesystem::path& registry, const SigningKey& key,
                                              const SelfIdentity& identity, std::int64_t now_unix);
// The key of the first entry with this key id whose self-signature verifies.
std::optional<VerifyingKey> resolve(const std::filesystem::path& registry, std::string_view key_id);
// That same entry, whole.
std::optional<TeamKeyEntry> entry_for(const std::filesystem::path& registry, std::string_view key_id);

}  // namespace zelk_attestation::team_keys
