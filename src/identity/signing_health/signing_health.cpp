#include "identity/signing_health/signing_health.hpp"

#include <system_error>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "zelk_attestation/keyfile.hpp"

namespace zelk::signing_health {

Json probe(const repo::Context& context) {
  Json j = Json::object();
  auto path = manifest_sig::default_signing_key_path(context);
  if (!path) {
    j["status"] = "no_path";
    j["error"] = path.error().message;
    j["hint"] = "Set $HOME or pass --key-path explicitly to sign-bearing commands.";
    return j;
  }
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  if (ec) {
    j["status"] = "missing";
    j["key_path"] = path->string();
    j["hint"] = "No signing key on disk yet. The next zelk_log_intent or manifest sign will mint one.";
    return j;
  }
  auto key = zelk_attestation::keyfile::load_signing_key(*path);
  if (!key) {
    j["status"] = "unreadable";
    j["key_path"] = path->string();
    j["error"] = key.error().message();
    j["hint"] = "Keyfile exists but can't be parsed. Inspect permissions or rotate via `zelk keys sigstore-rotate`.";
    return j;
  }
  j["status"] = "ok";
  j["key_id"] = key->key_id();
  j["key_path"] = path->string();
  return j;
}

}  // namespace zelk::signing_health
