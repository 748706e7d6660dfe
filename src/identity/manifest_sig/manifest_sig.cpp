/*
 * Signs JSON documents, checks such signatures, and works out where this machine's key file
 * belongs. Signing and checking both take their bytes from signed_bytes, which nulls the
 * `signature` member first, so both sides work on the same input whether or not an envelope is
 * present. verify_manifest reads the envelope back field by field and reaches the cryptographic
 * check last. No state is kept between calls; the file system is touched only to create the key's
 * directory.
 */
#include "identity/manifest_sig/manifest_sig.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::manifest_sig {

namespace stdfs = std::filesystem;

namespace {

// An empty or relative XDG_DATA_HOME counts as unset, so the result never hangs on the current
// directory through that variable.
Result<stdfs::path> key_path(const std::optional<std::string>& xdg, const std::optional<stdfs::path>& home) {
  stdfs::path data_home;
  if (xdg && !xdg->empty() && stdfs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else {
    if (!home || home->empty()) return fail("could not resolve the per-user directories for zelk (no home directory)");
    data_home = *home / ".local" / "share";
  }
  stdfs::path dir = data_home / "zelk";
  std::error_code ec;
  // A directory that already exists is not an error, so repeated calls succeed.
  stdfs::create_directories(dir, ec);
  if (ec) return fail("mkdir data_dir: " + ec.message());
  return dir / "signing.key";
}

}  // namespace

Result<stdfs::path> default_signing_key_path(const repo::Context& context) {
  return key_path(context.var("XDG_DATA_HOME"), context.home);
}

Result<std::string> signed_bytes(const Json& manifest) {
  Json copy = manifest;
  // Adds the member when there is none: {"a":true} is signed as {"a":true,"signature":null}. The
  // document must be an object here; both callers in this file check that first.
  copy["signature"] = nullptr;
  auto canonical = json::canonical(copy, {.integers_only = true});
  if (!canonical) return fail("canonicalize: " + canonical.error().message);
  return canonical;
}

Result<Json> sign_manifest(Json manifest, const zelk_attestation::SigningKey& key) {
  if (manifest.is_null()) manifest = Json::object();
  if (!manifest.is_object()) return fail("a manifest is a JSON object");
  auto bytes = signed_bytes(manifest);
  if (!bytes) return std::unexpected(bytes.error());
  Json envelope = Json::object();
  envelope["algo"] = kAlgo;
  envelope["key_id"] = key.key_id();
  envelope["sig_b64"] = key.sign(*bytes).to_b64();
  envelope["canonicalization"] = kCanonicalization;
  manifest["signature"] = std::move(envelope);
  return manifest;
}

Result<void> verify_manifest(const Json& manifest, const zelk_attestation::VerifyingKey& key) {
  if (!manifest.is_object() || !manifest.contains("signature")) return fail("no signature field");
  const Json& envelope = manifest["signature"];
  if (envelope.is_null()) return fail("signature field is null");
  // A field of the wrong type reads as absent, so "algo": 5 gives "missing envelope field: algo",
  // and so does an envelope that is not an object.
  auto member = [&](const char* name) -> std::optional<std::string> {
    if (!envelope.is_object()) return std::nullopt;
    auto it = envelope.find(name);
    if (it == envelope.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto missing = [](const char* name) { return fail(std::string("missing envelope field: ") + name); };
  const auto algo = member("algo");
  if (!algo) return missing("algo");
  if (*algo != kAlgo) return fail("unsupported algo: " + *algo);
  const auto canon = member("canonicalization");
  if (!canon) return missing("canonicalization");
  if (*canon != kCanonicalization) return fail("unsupported canonicalization tag: " + *canon);
  const auto key_id = member("key_id");
  if (!key_id) return missing("key_id");
  // The envelope is outside the signed bytes, so a matching id proves nothing by itself; it only
  // lets a wrong key be named before the signature is tried.
  if (*key_id != key.key_id()) return fail("key_id mismatch: claimed " + *key_id + " supplied " + key.key_id());
  const auto sig_text = member("sig_b64");
  if (!sig_text) return missing("sig_b64");
  auto sig = zelk_attestation::SignatureBytes::from_b64(*sig_text);
  if (!sig) return fail("sig b64: " + sig.error().message());
  // Recomputed from the document as it is now, so an edit outside `signature` changes the bytes
  // and fails the check below.
  auto bytes = signed_bytes(manifest);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = key.verify(*bytes, *sig); !ok) return fail("verify: " + ok.error().message());
  return {};
}

}  // namespace zelk::manifest_sig
