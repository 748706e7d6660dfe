/*
 * Signs and verifies JSON manifests with an attestation key, and records those signatures in a
 * Rekor transparency log. Signing puts an envelope under `signature`; publishing needs that
 * envelope, sends the digest material to the log, and writes a sidecar that the log check later
 * reads. The usual order is therefore sign, publish, then verify against the log. Signing,
 * publishing and checking share one canonical form of the manifest, so formatting changes made
 * when the file is rewritten do not matter.
 */
#include "identity/keys_cmd/manifest_verbs.hpp"

#include <span>

#include "cloud/rekor/rekor.hpp"
#include "identity/manifest_sig/manifest_sig.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::keys_cmd {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;
using zelk_attestation::VerifyingKey;

// A path as given, under the context's directory when relative.
stdfs::path at(const repo::Context& context, const std::string& path) {
  const stdfs::path p(path);
  // With the directory `/repo`, `m.json` becomes `/repo/m.json`, while `/tmp/m.json` is kept. An
  // empty directory leaves a relative path to the process's own working directory.
  return p.is_absolute() || context.cwd.empty() ? p : context.cwd / p;
}

// The system's reason alone: the messages of the file layer name the path,
// which the verbs name as it was given.
std::string reason(const Error& e, std::string_view verb, const stdfs::path& full) {
  // For `/repo/m.json` and the verb `read`, the head is `failed to read /repo/m.json: `, and what
  // follows it is returned. A message of another shape is passed on whole, so no detail is lost if
  // the file layer words it differently.
  const std::string head = std::string("failed to ") + std::string(verb) + " " + full.string() + ": ";
  return e.message.starts_with(head) ? e.message.substr(head.size()) : e.message;
}

// A manifest is a document a person hands in: read with the house cap.
Result<std::string> read_text(const repo::Context& context, const std::string& path, const std::string& what) {
  fs::ReadOptions options;
  options.follow_links = true;
  // The full path is used for reading and for matching the message in `reason`, but the error
  // shows the path as the user typed it.
  const stdfs::path full = at(context, path);
  auto text = fs::read_file(full, options);
  if (!text) return fail(what + path + ": " + reason(text.error(), "read", full));
  return text;
}

// Reads and parses in one step. The labels are passed in because the verbs word their errors
// differently; any JSON value is accepted, so callers check for an object where they need one.
Result<Json> read_manifest(const repo::Context& context, const std::string& path, const std::string& read_label,
                           const std::string& parse_label) {
  auto text = read_text(context, path, read_label);
  if (!text) return std::unexpected(text.error());
  auto doc = json::parse(*text);
  if (!doc) return fail(parse_label + doc.error().message);
  return doc;
}

// The one source of the local key, so signing, verifying without a given key and publishing all
// use the same file and agree on `key_id`.
Result<SigningKey> local_key(const repo::Context& context) {
  auto path = manifest_sig::default_signing_key_path(context);
  if (!path) return std::unexpected(path.error());
  auto key = zelk_attestation::keyfile::load_or_create(*path);
  if (!key) return fail("load local signing key: " + key.error().message());
  // Moves the key out of the result instead of copying it, so no second copy of the secret is made
  // here.
  return std::move(*key);
}

// Writes through a link instead of replacing it, so a manifest that is a link stays one. Missing
// directories are not created: a mistyped output path is reported as an error.
Result<void> write_json(const repo::Context& context, const std::string& path, const Json& value,
                        const std::string& label) {
  fs::WriteOptions options;
  options.follow_links = true;
  options.create_dirs = false;
  const stdfs::path full = at(context, path);
  if (auto w = fs::write_json_pretty(full, value, options); !w)
    return fail(label + path + ": " + reason(w.error(), "write", full));
  return {};
}

// Looks up one text field of the signature envelope. A missing or non-object `signature` and a
// missing or non-text field all give nullopt, so callers have a single case to report.
std::optional<std::string> envelope_text(const Json& manifest, const char* key) {
  auto sig = manifest.find("signature");
  if (sig == manifest.end() || !sig->is_object()) return std::nullopt;
  auto it = sig->find(key);
  if (it == sig->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Signs the parsed document with the local key. The output is written only after signing
// succeeded, so a failure there leaves the manifest on disk unchanged.
Result<void> sigstore_sign(const repo::Context& context, const std::string& manifest,
                           const std::optional<std::string>& out_path, std::ostream& out) {
  auto doc = read_manifest(context, manifest, "read ", "parse manifest json: ");
  if (!doc) return std::unexpected(doc.error());
  auto key = local_key(context);
  if (!key) return std::unexpected(key.error());
  auto signed_doc = manifest_sig::sign_manifest(std::move(*doc), *key);
  if (!signed_doc) return fail("sign: " + signed_doc.error().message);
  // Without an output path the manifest is signed in place, overwriting the input.
  const std::string target = out_path.value_or(manifest);
  if (auto w = write_json(context, target, *signed_doc, "write "); !w) return w;
  out << "✓ manifest signed\n  key_id: " << key->key_id() << "\n  out:    " << target << "\n";
  return {};
}

// Checks the signature against a key the caller chose or the local one, not against whatever key
// the manifest claims; a manifest signed elsewhere therefore needs that signer's public key passed
// in.
Result<void> sigstore_verify(const repo::Context& context, const std::string& manifest,
                             const std::optional<std::string>& pubkey_b64, std::ostream& out) {
  auto doc = read_manifest(context, manifest, "read ", "parse manifest json: ");
  if (!doc) return std::unexpected(doc.error());
  std::optional<VerifyingKey> key;
  if (pubkey_b64) {
    // Standard base64 with its padding: a text cut short of it is refused.
    const std::string_view given = text::trim(*pubkey_b64);
    // A 32-byte key takes 44 characters, the last being `=`. Without it 43 remain, and 43 % 4 = 3,
    // so the text is refused before decoding. Trimming comes first so that a trailing newline does
    // not upset the count.
    if (given.size() % 4 != 0) return fail("decode --pubkey-b64: invalid input length (padding required)");
    auto raw = crypto::base64_decode(given);
    if (!raw) return fail("decode --pubkey-b64: " + raw.error().message);
    // The length of the text alone is not enough: 44 characters without padding decode to 33 bytes
    // and are stopped here.
    if (raw->size() != 32) return fail("pubkey must be 32 bytes, got " + std::to_string(raw->size()));
    auto vk = VerifyingKey::from_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
    if (!vk) return fail("bad pubkey: " + vk.error().message());
    key = *vk;
  } else {
    auto local = local_key(context);
    if (!local) return std::unexpected(local.error());
    key = local->verifying_key();
  }
  if (auto ok = manifest_sig::verify_manifest(*doc, *key); !ok) return fail("verify failed: " + ok.error().message);
  out << "✓ manifest signature verified\n  key_id:           " << key->key_id()
      << "\n  canonicalization: " << manifest_sig::kCanonicalization << "\n  algo:             "
      << manifest_sig::kAlgo << "\n";
  return {};
}

// Publishes an existing signature and does not make a new one. The checks on the envelope and the
// key run before the upload, since an entry in a public log cannot be taken back.
Result<void> rekor_publish(const repo::Context& context, const std::string& manifest, const std::string& rekor_url,
                           const std::optional<std::string>& sidecar, std::ostream& out) {
  auto doc = read_manifest(context, manifest, "read ", "parse manifest json: ");
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object() || !doc->contains("signature")) return fail("manifest has no signature field — sign first");
  const auto sig = envelope_text(*doc, "sig_b64");
  if (!sig) return fail("manifest signature missing sig_b64");
  const auto claimed = envelope_text(*doc, "key_id");
  if (!claimed) return fail("manifest signature missing key_id");
  auto key = local_key(context);
  if (!key) return std::unexpected(key.error());
  // The entry is sent with the local public key, so the signature must come from that same key;
  // otherwise the log would be given a key that does not match the signature.
  if (key->key_id() != *claimed)
    return fail("local key_id " + key->key_id() + " does not match manifest signature key_id " + *claimed);
  // Taken before the `rekor` record is added below. As `rekor_verify` recomputes these bytes from
  // the rewritten manifest, they must not depend on that record, or the digests would differ.
  auto bytes = manifest_sig::signed_bytes(*doc);
  // Cuts the leading `canonicalize: ` so the word does not appear twice. The array size is 15 with
  // its terminating zero, hence the minus one for 14 characters; this relies on messages of
  // `signed_bytes` starting with that prefix.
  if (!bytes) return fail("canonicalize for rekor: " + bytes.error().message.substr(sizeof("canonicalize: ") - 1));
  auto entry = rekor::publish_hashedrekord(rekor_url, *bytes, *sig, key->public_key());
  if (!entry) return fail("rekor publish: " + entry.error().message());
  // The suffix is added to the whole name, so `m.json` gives `m.json.rekor.json`. `rekor_verify`
  // builds the same default, and the two must stay alike.
  const std::string side = sidecar.value_or(manifest + ".rekor.json");
  // Written before the manifest, because the log check needs the sidecar: if the rewrite below
  // fails, the published entry can still be verified.
  if (auto w = write_json(context, side, entry->to_json(), "write sidecar "); !w) return w;
  // A short pointer for readers of the manifest; `rekor_verify` takes its data from the sidecar
  // and does not read this record.
  Json record = Json::object();
  record["uuid"] = entry->uuid;
  record["log_index"] = entry->log_index;
  record["rekor_url"] = entry->rekor_url;
  (*doc)["signature"]["rekor"] = std::move(record);
  if (auto w = write_json(context, manifest, *doc, "rewrite manifest "); !w) return w;
  out << "✓ published to rekor\n  uuid:       " << entry->uuid << "\n  log_index:  " << entry->log_index
      << "\n  rekor_url:  " << entry->rekor_url << "\n  sidecar:    " << side << "\n";
  return {};
}

// Two links must hold: the manifest still hashes to the digest in the sidecar, and the entry is
// included in the log with the manifest's signature. The local key is not needed, so this also
// works on a machine that did not sign.
Result<void> rekor_verify(const repo::Context& context, const std::string& manifest,
                          const std::optional<std::string>& sidecar, std::ostream& out) {
  const std::string side = sidecar.value_or(manifest + ".rekor.json");
  auto side_text = read_text(context, side, "read sidecar ");
  if (!side_text) return std::unexpected(side_text.error());
  auto entry = rekor::read_entry_ref(*side_text);
  if (!entry) return fail("parse sidecar: " + entry.error().message);
  auto doc = read_manifest(context, manifest, "read manifest ", "parse manifest: ");
  if (!doc) return std::unexpected(doc.error());
  // A document that is not an object is treated like one without a signature and gets the same
  // message.
  const auto sig = doc->is_object() ? envelope_text(*doc, "sig_b64") : std::nullopt;
  if (!sig) return fail("manifest signature missing sig_b64");
  // The log ties only a digest and a signature text to the entry; the file
  // must still hash to that digest, or an edited manifest would pass.
  auto bytes = manifest_sig::signed_bytes(*doc);
  if (!bytes) return fail("rekor verify: " + bytes.error().message);
  const std::string digest = rekor::sha256_hex(*bytes);
  // Compared before the inclusion check, so an edited manifest gets a message naming both digests
  // instead of a general log failure.
  if (digest != entry->sha256_hex)
    return fail("rekor verify: the manifest's canonical sha256 " + digest + " != the sidecar's " + entry->sha256_hex +
                " — the manifest changed after publishing");
  // The signature text comes from the manifest, not the sidecar, so an envelope exchanged after
  // publishing is also held against the entry.
  if (auto ok = rekor::verify_inclusion(*entry, *sig); !ok) return fail("rekor verify: " + ok.error().message());
  out << "✓ rekor entry verified\n  uuid:       " << entry->uuid << "\n  log_index:  " << entry->log_index
      << "\n  sha256:     " << entry->sha256_hex << "\n";
  return {};
}

}  // namespace zelk::keys_cmd
