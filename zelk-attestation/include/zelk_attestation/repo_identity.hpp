#pragma once
// The signed identity of a repository, kept as `.zelk/repo.json` so that every
// clone derives the same repository UUID and room id.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk_attestation/keys.hpp"

namespace zelk_attestation {

struct RepoIdentityError {
  enum class Kind { Unsigned, BadPubkey, KeyIdMismatch, BadSignature, InvalidSignature, Io, Json };

  Kind kind = Kind::Unsigned;
  // BadPubkey, BadSignature: the detail; Io, Json: the underlying error's text;
  // KeyIdMismatch: the claimed signer.
  std::string detail;
  // KeyIdMismatch: the key id derived from the embedded public key.
  std::string derived;

  std::string message() const;
};

struct RepoIdentityManifest {
  std::string room_id;
  std::uint32_t schema_version = 0;
  std::string repo_uuid;
  std::string signer;
  std::string pubkey;  // URL-safe base64, no padding, of the 32-byte public key
  std::string sig;     // standard base64, no padding, of the 64-byte signature
  std::string created_at;

  // A complete manifest with schema_version 1, signed by `key`.
  static RepoIdentityManifest sign_new(std::string repo_uuid, std::string room_id, std::string created_at,
                                       const SigningKey& key);

  // The bytes covered by "sig": a fixed label, then the schema version,
  // repo_uuid, room_id and created_at, one per line, no final line feed.
  std::string signing_payload() const;

  // `<root>/.zelk/repo.json`; nullopt when the file does not exist.
  static std::expected<std::optional<RepoIdentityManifest>, RepoIdentityError> read(
      const std::filesystem::path& repo_root);
  // Writes `<root>/.zelk/repo.json` (pretty JSON and a line feed).
  std::expected<void, RepoIdentityError> write(const std::filesystem::path& repo_root) const;
  // Checks the manifest against its own embedded key; gives that key.
  std::expected<VerifyingKey, RepoIdentityError> verify() const;

  // The JSON text written to the file (without the final line feed).
  std::string to_json_pretty() const;
  // Parses manifest text; every key optional, a repeated key an error.
  static std::expected<RepoIdentityManifest, RepoIdentityError> parse(std::string_view text);

  friend bool operator==(const RepoIdentityManifest&, const RepoIdentityManifest&) = default;
};

// The path of the manifest under a repository root.
std::filesystem::path repo_identity_path(const std::filesystem::path& repo_root);

}  // namespace zelk_attestation
