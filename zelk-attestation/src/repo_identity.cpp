/*
 * Creates, stores and checks a small JSON manifest that ties a repository's uuid and room to the
 * key that signed them. sign_new fills the members, signs the text of signing_payload and keeps
 * the result in sig; write puts the JSON under the repository root. On the other side read loads
 * and parses it without judging the signature, so a caller must still call verify, which rebuilds
 * the same text from the members and returns the embedded key.
 */
#include "zelk_attestation/repo_identity.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_attestation {
namespace {

namespace stdfs = std::filesystem;

// Domain label of the signing payload: no other signed text of the system
// starts with it, so a manifest signature is valid for nothing else.
constexpr std::string_view kPayloadLabel = "zelk-repo-id";
static_assert(kPayloadLabel.size() == 12);

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

RepoIdentityError error(RepoIdentityError::Kind kind, std::string detail = {}, std::string derived = {}) {
  return RepoIdentityError{kind, std::move(detail), std::move(derived)};
}

}  // namespace

std::string RepoIdentityError::message() const {
  switch (kind) {
    case Kind::Unsigned: return "manifest carries no signed repo_uuid (legacy room_id-only override)";
    case Kind::BadPubkey: return fmt::format("embedded pubkey is not valid base64url / not 32 bytes: {}", detail);
    case Kind::KeyIdMismatch:
      return fmt::format("signer key_id {} does not match the embedded pubkey {}", detail, derived);
    case Kind::BadSignature: return fmt::format("signature is malformed: {}", detail);
    case Kind::InvalidSignature: return "signature does not verify against the signed payload";
    case Kind::Io: return fmt::format("io: {}", detail);
    case Kind::Json: return fmt::format("json: {}", detail);
  }
  return detail;
}

stdfs::path repo_identity_path(const stdfs::path& repo_root) { return zelk::repo::Layout(repo_root).repo_identity(); }

RepoIdentityManifest RepoIdentityManifest::sign_new(std::string repo_uuid, std::string room_id,
                                                    std::string created_at, const SigningKey& key) {
  RepoIdentityManifest m;
  m.room_id = std::move(room_id);
  m.schema_version = 1;
  m.repo_uuid = std::move(repo_uuid);
  m.signer = key.key_id();
  const auto& pk = key.public_key();
  // The key is stored in the URL alphabet while sig uses to_b64, so verify needs a different
  // decoder for each.
  m.pubkey = zelk::crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  m.created_at = std::move(created_at);
  // Signing comes last because the payload reads schema_version, repo_uuid, room_id and
  // created_at; changing one of these afterwards makes verify fail.
  m.sig = key.sign(m.signing_payload()).to_b64();
  return m;
}

std::string RepoIdentityManifest::signing_payload() const {
  // With schema 1, uuid u1, room r1 and time t1 the text is five lines: zelk-repo-id, v1, u1, r1,
  // t1. Signer and pubkey are not in it; verify ties them in by deriving the id from the key and
  // checking sig with that key. A change to the order or the separators invalidates existing
  // signatures.
  return fmt::format("{}\nv{}\n{}\n{}\n{}", kPayloadLabel, schema_version, repo_uuid, room_id, created_at);
}

std::string RepoIdentityManifest::to_json_pretty() const {
  zelk::Json j = zelk::Json::object();
  j["room_id"] = room_id;
  j["schema_version"] = schema_version;
  // Empty members are left out, so an unsigned manifest shows no blank signature fields; parse
  // starts from empty strings for them.
  if (!repo_uuid.empty()) j["repo_uuid"] = repo_uuid;
  if (!signer.empty()) j["signer"] = signer;
  if (!pubkey.empty()) j["pubkey"] = pubkey;
  if (!sig.empty()) j["sig"] = sig;
  if (!created_at.empty()) j["created_at"] = created_at;
  return zelk::json::dump_pretty(j);
}

std::expected<RepoIdentityManifest, RepoIdentityError> RepoIdentityManifest::parse(std::string_view text) {
  using zelk::json::Fields;
  using zelk::json::Node;
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(error(RepoIdentityError::Kind::Json, node.error().message));
  auto fields = Fields::of(*node, "struct RepoIdentityManifest");
  if (!fields) return std::unexpected(error(RepoIdentityError::Kind::Json, fields.error().message));

  RepoIdentityManifest m;
  std::string failure;
  auto take = [&](std::string_view key, std::string& out) {
    // The first failure stays and later calls do nothing, so the reported error is the earliest in
    // reading order.
    if (!failure.empty()) return;
    auto v = fields->field_or(key, zelk::json::as_text, std::string());
    if (!v) {
      failure = v.error().message;
      return;
    }
    out = std::move(*v);
  };
  take("room_id", m.room_id);
  if (failure.empty()) {
    auto v = fields->field_or("schema_version", zelk::json::as_u32, std::uint32_t{0});
    if (!v)
      failure = v.error().message;
    else
      m.schema_version = *v;
  }
  take("repo_uuid", m.repo_uuid);
  take("signer", m.signer);
  take("pubkey", m.pubkey);
  take("sig", m.sig);
  take("created_at", m.created_at);
  if (!failure.empty()) return std::unexpected(error(RepoIdentityError::Kind::Json, std::move(failure)));
  return m;
}

std::expected<std::optional<RepoIdentityManifest>, RepoIdentityError> RepoIdentityManifest::read(
    const stdfs::path& repo_root) {
  // The manifest comes with clones: no link under `.zelk` is followed, only a
  // regular file of manifest size is read, and a FIFO is never waited on.
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxManifestBytes;
  auto text = zelk::fs::read_file(repo_identity_path(repo_root), options);
  if (!text) {
    // No manifest is a normal state and gives an empty optional; other read failures stay errors
    // so they are not mistaken for absence.
    if (text.error().reason == zelk::Reason::not_found) return std::nullopt;
    return std::unexpected(error(RepoIdentityError::Kind::Io, text.error().message));
  }
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<RepoIdentityManifest>(std::move(*parsed));
}

std::expected<void, RepoIdentityError> RepoIdentityManifest::write(const stdfs::path& repo_root) const {
  // A temporary file renamed over the name: a link planted there is replaced,
  // never written through, and no directory on the way from `.zelk` may be a
  // link.
  if (auto w = zelk::fs::write_bytes(repo_identity_path(repo_root), to_json_pretty() + "\n"); !w)
    return std::unexpected(error(RepoIdentityError::Kind::Io, w.error().message));
  return {};
}

std::expected<VerifyingKey, RepoIdentityError> RepoIdentityManifest::verify() const {
  using Kind = RepoIdentityError::Kind;
  // An empty signer is not tested here: the derived id is never empty, so that case ends as
  // KeyIdMismatch below.
  if (repo_uuid.empty() || sig.empty() || pubkey.empty()) return std::unexpected(error(Kind::Unsigned));

  auto raw = zelk::crypto::base64url_decode_strict(pubkey);
  if (!raw) return std::unexpected(error(Kind::BadPubkey, raw.error().message));
  if (raw->size() != 32) return std::unexpected(error(Kind::BadPubkey, fmt::format("{} bytes, expected 32", raw->size())));
  auto key = VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key) return std::unexpected(error(Kind::BadPubkey, key.error().message()));

  std::string derived = key->key_id();
  // The signature is checked with the embedded key alone, so without this comparison signer could
  // name some other key.
  if (derived != signer) return std::unexpected(error(Kind::KeyIdMismatch, signer, std::move(derived)));

  auto signature = SignatureBytes::from_b64(sig);
  if (!signature) return std::unexpected(error(Kind::BadSignature, signature.error().message()));

  // The text is rebuilt from the current members, so an edit to created_at, for one, ends here.
  if (!key->verify(signing_payload(), *signature)) return std::unexpected(error(Kind::InvalidSignature));
  // Success shows that the holder of the embedded key signed these members; whether that key is
  // the expected one is left to the caller.
  return *key;
}

}  // namespace zelk_attestation
