#pragma once
// Where this machine's signing key lives, and JSON documents ("manifests")
// signed with it: the signature travels in the document's top-level member
// `signature`, an envelope {algo, key_id, sig_b64, canonicalization} over the
// canonical form (RFC 8785, integers only) of the whole document with that
// member set to null. Other members of the envelope (a Rekor record) are not
// signed, so they may be added after signing.

#include <filesystem>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::manifest_sig {

// "signing.key" in the per-user data directory of zelk: $XDG_DATA_HOME/zelk
// when the context's XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/zelk with the context's home. The directory (and its
// parents) is created; the key file is not. Errors: no home directory known,
// or "mkdir data_dir: " and the system's message.
Result<std::filesystem::path> default_signing_key_path(const repo::Context& context);

inline constexpr std::string_view kAlgo = "ed25519";
inline constexpr std::string_view kCanonicalization = "jcs-rfc8785-v1";

// The canonical bytes the signature covers: the document with `signature`
// null. Error: "canonicalize: <why>" (a fractional number, text not UTF-8).
Result<std::string> signed_bytes(const Json& manifest);

// The document signed with the key; an earlier `signature` of any kind is
// replaced. Only an object (or null, taken as an empty object) can be signed.
Result<Json> sign_manifest(Json manifest, const zelk_attestation::SigningKey& key);

// Checks, in order: "no signature field", "signature field is null",
// "missing envelope field: algo" / "unsupported algo: <v>", the same for
// canonicalization ("unsupported canonicalization tag: <v>") and key_id
// ("key_id mismatch: claimed <c> supplied <s>"), "sig b64: <why>",
// "canonicalize: <why>", "verify: <why>".
Result<void> verify_manifest(const Json& manifest, const zelk_attestation::VerifyingKey& key);

}  // namespace zelk::manifest_sig
