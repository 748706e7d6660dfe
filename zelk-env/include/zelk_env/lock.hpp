#pragma once
// The signed lock `.zelk/env.lock.json`: a declared environment sealed with
// its digest, the time and an Ed25519 signature, and the verdict on a
// checkout's declaration against it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_env/spec.hpp"

namespace zelk_env::lock {

inline constexpr std::string_view kSchema = "zelk.env/v1";
inline constexpr std::string_view kAlgo = "ed25519";
inline constexpr std::string_view kCanon = "jcs-rfc8785-v1";
inline constexpr std::string_view kLockName = ".zelk/env.lock.json";

struct SigEnvelope {
  std::string algo;
  std::string key_id;
  std::string pub_b64;  // URL-safe base64, no padding
  std::string sig_b64;  // standard base64, no padding
  std::string canonicalization;
  friend bool operator==(const SigEnvelope&, const SigEnvelope&) = default;
};

struct SignedSpec {
  std::string schema;
  std::string digest;
  spec::EnvSpec spec;
  std::int64_t signed_at = 0;
  SigEnvelope signature;
  friend bool operator==(const SignedSpec&, const SignedSpec&) = default;
};

struct LockError {
  enum class Kind {
    NotFound,
    Io,
    Malformed,
    UnsupportedSchema,
    UnsupportedAlgo,
    UnsupportedCanon,
    BadKey,
    KeyIdMismatch,
    DigestMismatch,
    BadSignature,
    Canonicalize
  };
  Kind kind = Kind::Io;
  std::string text;   // the single field of the one-field variants
  std::string first;  // KeyIdMismatch: claimed; DigestMismatch: sealed
  std::string second; // KeyIdMismatch: derived; DigestMismatch: actual

  static LockError of(Kind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
  std::string display() const;
  // The variant and its fields, e.g. `KeyIdMismatch { claimed: "...", derived: "..." }`.
  std::string debug() const;
  friend bool operator==(const LockError&, const LockError&) = default;
};

template <class T>
using LockResult = std::expected<T, LockError>;

struct Verified {
  std::string key_id;
  std::optional<std::string> signer;
  friend bool operator==(const Verified&, const Verified&) = default;
};
struct SelfSigned {
  std::string key_id;
  friend bool operator==(const SelfSigned&, const SelfSigned&) = default;
};
struct Unsigned {
  friend bool operator==(const Unsigned&, const Unsigned&) = default;
};
struct Stale {
  std::string sealed;
  std::string actual;
  friend bool operator==(const Stale&, const Stale&) = default;
};
struct Invalid {
  std::string detail;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

struct TrustState {
  std::variant<Verified, SelfSigned, Unsigned, Stale, Invalid> state = Unsigned{};

  // "verified", "self_signed", "unsigned", "stale" or "invalid".
  std::string_view name() const;
  // The one line for people.
  std::string describe() const;
  // Stale and invalid seals are not applied unless forced.
  bool may_apply() const;
  // Unsigned and self-signed specs run commands no teammate has vouched
  // for: they are applied only with the person's consent.
  bool needs_consent() const;
  zelk::Json to_json() const;
  // Compact JSON appended to `out`.
  void write_compact(std::string& out) const;
  friend bool operator==(const TrustState&, const TrustState&) = default;
};

// The digest with every leading "sha256:" removed, cut to 12 characters.
std::string short_digest(std::string_view digest);

// The bytes the signature covers: {schema, digest, spec, signed_at,
// signature: null} in canonical form.
LockResult<std::string> canonical_bytes(std::string_view schema, std::string_view digest, const spec::EnvSpec& spec,
                                        std::int64_t signed_at);
LockResult<SignedSpec> sign_spec(const spec::EnvSpec& spec, const zelk_attestation::SigningKey& key,
                                 std::int64_t signed_at);

zelk::Json to_json(const SigEnvelope& v);
zelk::Json to_json(const SignedSpec& v);
// The lock file's text: pretty JSON, two-space indent, one final newline.
std::string lock_text(const SignedSpec& v);
zelk::Result<SigEnvelope> read_envelope(const zelk::json::Node& node);
zelk::Result<SignedSpec> read_signed_spec(std::string_view text);

// Writes `<root>/.zelk/env.lock.json` through a temporary file and a rename;
// gives the path written.
LockResult<std::filesystem::path> write_lock(const std::filesystem::path& root, const SignedSpec& signed_spec);
LockResult<SignedSpec> read_lock(const std::filesystem::path& root);
// Checks the lock by itself; gives the key that signed it.
LockResult<zelk_attestation::VerifyingKey> verify_lock(const SignedSpec& lock);
// The verdict on `current` against a lock (none: unsigned) and the team key
// registry (none: a valid seal is self-signed).
TrustState verdict(const std::optional<SignedSpec>& lock, const spec::EnvSpec& current,
                   const std::optional<std::filesystem::path>& registry);
// Why the repository must carry a lock, when it must: a commit reachable
// from HEAD holds `.zelk/env.lock.json`, or the settings ask for the seal
// (`[env] require_seal`). Deleting the lock then breaks the seal instead of
// turning the declared environment into an unsealed one.
std::optional<std::string> seal_required(const std::filesystem::path& root);
// Whether a commit reachable from HEAD holds `.zelk/env.lock.json`.
bool lock_in_history(const std::filesystem::path& root);
// read_lock, then verdict with `<root>/.zelk/team/keys.jsonl`; a missing
// lock is invalid where `seal_required` says why it must be there.
TrustState trust(const std::filesystem::path& root, const spec::EnvSpec& current);

}  // namespace zelk_env::lock
