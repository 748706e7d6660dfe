#pragma once
// Plugin bundles: a directory holding the manifest `zelk.plugin.json` and the
// plugin's files. A publisher signs one SHA-256 value over the manifest
// (without its signature) and every visible file; the signature travels in the
// manifest; a user trusts publishers by their public keys.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk_plugin_sign {

inline constexpr std::string_view kManifestName = "zelk.plugin.json";
// Opens every digest stream; the same in every program that signs or checks.
inline constexpr std::string_view kDigestLabel = "zelk-plugin-bundle-v1";
static_assert(kDigestLabel.size() == 21);

using Digest = std::array<std::uint8_t, 32>;

// ---- canonical JSON ------------------------------------------------------
// No whitespace, object keys sorted by their UTF-8 bytes, the minimal string
// escapes, floats in shortest round-trip form with a signed exponent outside
// 1e-5 .. 1e15 (100.0, 1e+16, 1e-6).
void write_canonical(const zelk::Json& value, std::string& out);
// Two-space indentation with ": ", scalars written as the canonical writer does.
std::string write_pretty(const zelk::Json& value);

// ---- the digest ----------------------------------------------------------
struct BundleFile {
  std::string relative;  // components joined by "/"
  std::filesystem::path full;
};
// Every regular file under the root, hidden names and links skipped, the root
// manifest left out; sorted by relative path bytes.
zelk::Result<std::vector<BundleFile>> collect_files(const std::filesystem::path& root);
zelk::Result<Digest> bundle_digest(const std::filesystem::path& root);

// ---- the trust store -----------------------------------------------------
struct TrustedKey {
  std::string key_id;
  std::string publisher;
  std::string public_key_b64;
};

struct TrustStore {
  std::vector<TrustedKey> keys;

  // `~/.zelk/plugin-trust.json` of the given home; none without a home. A
  // store under the working directory would let a cloned repository carry
  // keys that vouch for its own bundles, so there is no such fallback.
  static std::optional<std::filesystem::path> default_path(const std::optional<std::filesystem::path>& home);
  // A missing file is an empty store; another read failure is that error;
  // content that is not a store is "<path>: <parse error>" (invalid_data).
  static zelk::Result<TrustStore> load(const std::filesystem::path& path);
  // Pretty JSON with the one member "keys", through the atomic writer.
  zelk::Result<void> save(const std::filesystem::path& path) const;

  struct Found {
    zelk_attestation::VerifyingKey key;
    std::string publisher;
  };
  // The first entry with the key id, when its key decodes to a valid point.
  std::optional<Found> find(std::string_view key_id) const;
  // Adds the key, or updates the entry of its key id in place.
  TrustedKey add_key(const zelk_attestation::VerifyingKey& key, std::string publisher);
  // add_key on the store at the path, read and written back under the
  // store's side-file lock, so additions made at the same time all stay.
  static zelk::Result<TrustedKey> add_to(const std::filesystem::path& path, const zelk_attestation::VerifyingKey& key,
                                         std::string publisher);
};

// ---- signing and checking ------------------------------------------------
struct SignatureStatus {
  enum class Kind { Unsigned, Verified, UnknownPublisher, Invalid };
  Kind kind = Kind::Unsigned;
  std::string key_id;     // Verified, UnknownPublisher
  std::string publisher;  // Verified
  std::string reason;     // Invalid
};

struct SignError {
  enum class Kind { Io, Manifest };
  Kind kind = Kind::Io;
  std::string detail;
  std::string message() const { return (kind == Kind::Io ? "io: " : "manifest: ") + detail; }
};

// Rewrites the manifest with a fresh signature member, last among the others.
std::expected<SignatureStatus, SignError> sign_bundle(const std::filesystem::path& root,
                                                      const zelk_attestation::SigningKey& key);
// Never fails: every problem is Unsigned, UnknownPublisher or Invalid.
SignatureStatus verify_bundle(const std::filesystem::path& root, const TrustStore& store);

}  // namespace zelk_plugin_sign
