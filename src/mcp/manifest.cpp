#include "mcp/manifest.hpp"

#include <nlohmann/json.hpp>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "mcp/server.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

// The key layer creates the file so that it appears complete or not at all;
// a creator that loses the race loads the winner's key.
std::optional<zelk_attestation::SigningKey> load_or_create_key(const stdfs::path& path) {
  auto key = zelk_attestation::keyfile::load_or_create(path);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// The one per-user key path of every signer on this machine.
std::optional<stdfs::path> manifest_key_path(const McpContext& context) {
  auto path = manifest_sig::default_signing_key_path(context.repo_context());
  if (!path) return std::nullopt;
  return std::move(*path);
}

Json build_manifest(const McpContext& context, Json tools) {
  // The hash covers the bytes a client receives: compact, members in order.
  std::string hash_input;
  if (auto reparsed = json::parse(json::dump(tools))) hash_input = json::dump(*reparsed);
  Json env = Json::object();
  env["protocolVersion"] = "2024-11-05";
  Json info = Json::object();
  info["name"] = "zelk-semantic-vcs";
  info["version"] = "1.0.0";
  env["serverInfo"] = std::move(info);
  env["tools"] = std::move(tools);
  env["canonical_hash_sha256"] = crypto::sha256_hex(hash_input);
  env["algorithm"] = "jcs-rfc8785-v1+ed25519";
  env["signature"] = nullptr;
  env["signingNote"] =
      "Signed under JCS RFC 8785 + ed25519. Verify the 4-field envelope {algo,key_id,sig_b64,canonicalization} "
      "against key_id's pubkey.";

  auto path = manifest_key_path(context);
  if (!path) return env;
  auto key = load_or_create_key(*path);
  if (!key) return env;
  // A manifest holding text that is not UTF-8 has no canonical form; it goes
  // out unsigned rather than signed over bytes nobody can reproduce.
  auto canonical = json::canonical(env);
  if (!canonical) return env;
  auto sig = key->sign(*canonical);
  Json s = Json::object();
  s["algo"] = "ed25519";
  s["key_id"] = key->key_id();
  s["sig_b64"] = sig.to_b64();
  s["canonicalization"] = "jcs-rfc8785-v1";
  env["signature"] = std::move(s);
  return env;
}

}  // namespace zelk::mcp
