// Signing a bundle and checking its signature against the trust store.

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk_plugin_sign {

namespace stdfs = std::filesystem;

namespace {

// Signing and checking both read the manifest with these options, so they share one limit: 16 <<
// 20 is 16777216 bytes, or 16 MiB.
zelk::fs::ReadOptions manifest_read() {
  zelk::fs::ReadOptions options;
  options.follow_links = true;
  options.max_bytes = std::size_t{16} << 20;
  return options;
}

SignatureStatus invalid(std::string reason) {
  SignatureStatus s;
  s.kind = SignatureStatus::Kind::Invalid;
  s.reason = std::move(reason);
  return s;
}

// Missing members, wrong types and a non-object all give empty text, so verify_bundle has one
// thing to test for. A signature given as a plain string ends there as an unsupported algorithm.
std::string text_member(const zelk::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::expected<SignatureStatus, SignError> sign_bundle(const stdfs::path& root,
                                                      const zelk_attestation::SigningKey& key) {
  const stdfs::path manifest_path = root / kManifestName;
  auto text = zelk::fs::read_file(manifest_path, manifest_read());
  if (!text) return std::unexpected(SignError{SignError::Kind::Manifest, text.error().message});
  if (!zelk::json::is_valid_utf8(*text))
    return std::unexpected(
        SignError{SignError::Kind::Manifest, manifest_path.string() + ": stream did not contain valid UTF-8"});
  auto manifest = zelk::json::parse(*text);
  if (!manifest) return std::unexpected(SignError{SignError::Kind::Manifest, manifest.error().message});
  if (!manifest->is_object())
    return std::unexpected(SignError{SignError::Kind::Manifest, "zelk.plugin.json must be a JSON object"});

  // The removed member's place goes to the one that stood last, so the
  // fresh signature lands after all the others.
  zelk::Json rest = zelk::Json::object();
  {
    std::vector<std::pair<std::string, zelk::Json>> members;
    std::size_t removed_at = std::string::npos;
    for (auto& [k, v] : manifest->items()) {
      if (k == "signature") {
        removed_at = members.size();
        continue;
      }
      members.emplace_back(k, v);
    }
    // With members a, signature, b, c the list is a, b, c and removed_at is 1, so c moves to give
    // a, c, b. When the signature stood last, removed_at equals the size and nothing moves.
    if (removed_at != std::string::npos && removed_at < members.size()) {
      auto last = std::move(members.back());
      members.pop_back();
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(removed_at), std::move(last));
    }
    for (auto& [k, v] : members) rest[k] = std::move(v);
  }

  // bundle_digest reads the manifest from disk again and drops any signature in it, so signing a
  // second time covers the same value. A failure up to this point leaves the manifest as it was.
  auto digest = bundle_digest(root);
  if (!digest) return std::unexpected(SignError{SignError::Kind::Io, digest.error().message});
  const auto signature =
      key.sign(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size())).to_b64();
  zelk::Json sig = zelk::Json::object();
  sig["algorithm"] = "ed25519";
  sig["publisher_key_id"] = key.key_id();
  sig["signature"] = signature;
  rest["signature"] = std::move(sig);

  zelk::fs::WriteOptions write;
  write.follow_links = true;
  write.create_dirs = false;
  // Writing after the digest is taken does not spoil it: the digest leaves out the signature and
  // uses the canonical form, which does not depend on indentation, the final newline or member
  // order.
  if (auto w = zelk::fs::write_bytes(manifest_path, write_pretty(rest) + "\n", write); !w)
    return std::unexpected(SignError{SignError::Kind::Io, w.error().message});
  SignatureStatus done;
  done.kind = SignatureStatus::Kind::Verified;
  done.key_id = key.key_id();
  done.publisher = "(self)";
  return done;
}

SignatureStatus verify_bundle(const stdfs::path& root, const TrustStore& store) {
  auto text = zelk::fs::read_file(root / kManifestName, manifest_read());
  if (!text) {
    // Only a manifest that is not there counts as unsigned at this point; one that exists but
    // cannot be read is invalid.
    if (text.error().reason == zelk::Reason::not_found) return SignatureStatus{};
    return invalid("read manifest: " + text.error().message);
  }
  if (!zelk::json::is_valid_utf8(*text)) return invalid("read manifest: stream did not contain valid UTF-8");
  auto manifest = zelk::json::parse(*text);
  if (!manifest) return invalid("parse manifest: " + manifest.error().message);
  // The test is for presence, not type: a null signature passes on and is reported as invalid by
  // the algorithm check, not as unsigned.
  if (!manifest->is_object() || !manifest->contains("signature")) return SignatureStatus{};
  const zelk::Json& sig = (*manifest)["signature"];
  const std::string algorithm = text_member(sig, "algorithm");
  const std::string key_id = text_member(sig, "publisher_key_id");
  const std::string signature = text_member(sig, "signature");
  if (algorithm != "ed25519") return invalid("unsupported signature algorithm `" + algorithm + "`");
  if (key_id.empty() || signature.empty())
    return invalid("signature object is missing publisher_key_id or signature");
  // find also returns nothing when the stored key does not decode, so that case is reported as an
  // unknown publisher too, before the signature text is decoded.
  auto found = store.find(key_id);
  if (!found) {
    SignatureStatus s;
    s.kind = SignatureStatus::Kind::UnknownPublisher;
    s.key_id = key_id;
    return s;
  }
  auto bytes = zelk_attestation::SignatureBytes::from_b64(signature);
  if (!bytes) return invalid("signature encoding: " + bytes.error().message());
  // Hashing the whole bundle comes last: every cheap check has passed.
  auto digest = bundle_digest(root);
  if (!digest) return invalid("digest: " + digest.error().message);
  // The message is the 32 raw digest bytes, not their hex form, and has to stay the same here and
  // in sign_bundle or no signature would match.
  if (!found->key.verify(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()), *bytes))
    return invalid("bundle contents do not match the publisher signature");
  SignatureStatus s;
  s.kind = SignatureStatus::Kind::Verified;
  s.key_id = key_id;
  s.publisher = found->publisher;
  return s;
}

}  // namespace zelk_plugin_sign
