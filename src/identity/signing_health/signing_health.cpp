/*
 * Reports whether the signing key can be used, without minting one. probe works out the path,
 * looks for a file and tries to load it, stopping at the first step that fails; the status records
 * which step that was. signing_status_cli prints that one report as JSON or as text and turns its
 * status into an exit code.
 */
#include "identity/signing_health/signing_health.hpp"

#include <system_error>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "zelk/json.hpp"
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
  // Ends the probe before any load, so an absent file is told apart from one that exists but does
  // not parse.
  if (ec) {
    j["status"] = "missing";
    j["key_path"] = path->string();
    j["hint"] = "No signing key on disk yet. The next zelk_log_intent or manifest sign will mint one.";
    return j;
  }
  // Uses the plain loader, which leaves the key as it is; the load_or_create variant would turn a
  // status check into a key creation.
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

int signing_status_cli(const repo::Context& context, bool json, std::ostream& out, std::ostream& err) {
  const Json report = probe(context);
  // A field that is absent or not a string reads as empty, so the fields of all statuses can be
  // fetched in one go below.
  auto text = [&](const char* key) {
    auto it = report.find(key);
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string status = text("status");
  // JSON goes to out whatever the status, even for the failures whose text form goes to err; the
  // exit code still tells them apart.
  if (json) {
    out << json::dump_pretty(report) << "\n";
    return status == "ok" ? 0 : 1;
  }
  const std::string path = text("key_path"), hint = text("hint"), error = text("error");
  const bool has_hint = report.contains("hint");
  if (status == "ok") {
    out << "✓ signing key healthy\n  key_id:   " << text("key_id") << "\n  key_path: " << path << "\n";
    return 0;
  }
  if (status == "missing") {
    out << "ℹ no signing key on disk yet\n  key_path: " << path << "\n";
    if (has_hint) out << "  hint:     " << hint << "\n";
  } else if (status == "unreadable") {
    err << "✗ signing key unreadable\n  key_path: " << path << "\n  error:    " << error << "\n";
    if (has_hint) err << "  hint:     " << hint << "\n";
  } else if (status == "no_path") {
    err << "✗ signing key path unresolved\n  error: " << error << "\n";
    if (has_hint) err << "  hint:  " << hint << "\n";
  } else {
    err << "✗ unexpected signing_health status: " << status << "\n";
  }
  return 1;
}

}  // namespace zelk::signing_health
