#include "mcp/manifest.hpp"

#include <system_error>


#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

// Creates the key file so that it appears complete or not at all: the key
// file layer writes the seed to a private temporary file beside it and links
// it into place, which fails when another process got there first; the loser
// then loads the winner's key.
std::optional<zelk_attestation::SigningKey> load_or_create_key(const stdfs::path& path) {
  if (auto loaded = zelk_attestation::keyfile::load_signing_key(path)) return std::move(*loaded);
  else if (!loaded.error().is_not_found()) return std::nullopt;
  auto key = zelk_attestation::SigningKey::generate();
  auto saved = zelk_attestation::keyfile::save_signing_key(key, path);
  if (saved) return key;
  if (saved.error().cause != std::errc::file_exists) return std::nullopt;
  auto winner = zelk_attestation::keyfile::load_signing_key(path);
  if (!winner) return std::nullopt;
  return std::move(*winner);
}

std::optional<stdfs::path> manifest_key_path(const McpContext& context) {
  stdfs::path data_home;
  auto xdg = context.var("XDG_DATA_HOME");
  if (xdg && stdfs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else {
    auto home = fs::home_from(context.var("HOME"), context.var("USERPROFILE"));
    if (!home) return std::nullopt;
    data_home = *home / ".local" / "share";
  }
  stdfs::path dir = data_home / "zelk";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec || !stdfs::is_directory(dir, ec)) return std::nullopt;
  return dir / "signing.key";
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
