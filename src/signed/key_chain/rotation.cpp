/*
 * Replaces the local signing key and leaves proof of the change: a block that names both keys and
 * is signed by the outgoing one. The command loads the old key, generates a new one, persists the
 * signed block, overwrites the key file and then offers the block to the cloud. That order carries
 * the guarantees, since a failure before the overwrite leaves the old key in use and a failure
 * after it can no longer undo the rotation. Cloud trouble is therefore reported inside the result
 * and does not fail the command.
 */
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "zelk/repo.hpp"
#include "signed/key_chain/cloud_target.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;
using zelk_blocks::block::Block;

// Uses the URL-safe base64 alphabet on the raw key bytes, unlike the canonical block in the cloud
// record, which goes through base64_encode. Whoever decodes the record must keep the two apart.
std::string pub_b64(const zelk_attestation::SigningKey& key) {
  const auto& bytes = key.public_key();
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Floors instead of truncating toward zero, so 1.9 s gives 1 and -0.5 s gives -1.
std::int64_t unix_seconds(const zelk_blocks::block::Timestamp& t) {
  return std::chrono::floor<std::chrono::seconds>(t.to_time_point()).time_since_epoch().count();
}

// Builds the block unsigned; sign_and_persist adds the signature. One instant feeds the body's
// unix_ts and created_at, and the push derives its own unix_ts from created_at, so splitting them
// could make the record disagree with the signed body.
Block rotation_block(const std::string& old_id, const std::string& new_id, const std::string& old_pub,
                     const std::string& new_pub, const zelk_blocks::block::Timestamp& now) {
  Json body = Json::object();
  body["agent_id"] = std::string(kRotationAgentId);
  body["old_key_id"] = old_id;
  body["new_key_id"] = new_id;
  body["old_key_pub_b64"] = old_pub;
  body["new_key_pub_b64"] = new_pub;
  body["unix_ts"] = unix_seconds(now);

  Block block;
  block.id = zelk_blocks::block::BlockId::new_id();
  block.schema_version = zelk_blocks::block::SchemaVersion{1, 0, 0};
  block.kind = zelk_blocks::BlockKind::SentinelEvent;
  block.anchor = zelk_blocks::block::AnchorRef{};
  // The summary shortens both ids to 16 for display; the detail text and the body carry them in
  // full.
  block.intent.summary = "rotate signing key " + intent_block::truncate_summary(old_id, 16) + " \u2192 " +
                         intent_block::truncate_summary(new_id, 16);
  block.intent.detail = "Rotated sigstore signing identity. Block is signed by the OLD key (" + old_id +
                        "); subsequent intents are signed by the NEW key (" + new_id + ").";
  zelk_blocks::SentinelPayload payload;
  // The drift comparison recognises local rotations by this event type, so a changed string would
  // drop new blocks from its count.
  payload.event_type = "key_rotation";
  payload.body = std::move(body);
  block.payload = std::move(payload);
  block.state = zelk_blocks::block::BlockState::Completed;
  block.provenance.actor = "did:zelk:agent/" + intent_block::sanitize_agent_id(kRotationAgentId);
  block.provenance.origin_host = "local";
  block.created_at = now;
  block.updated_at = now;
  return block;
}

// Gives an empty string for an absent key or a value of another type. The presence test comes
// first because a const object cannot gain the key on lookup.
std::string text_of(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

// Reports each outcome as JSON with a status: "pushed", "error", or whatever the target lookup
// returned, such as "skipped" with reason "no_cloud_url" when no address is configured. The caller
// copies this object into its own result.
Json push_rotation_to_cloud(const CloudSetup& cloud, const std::string& rotation_block_id,
                            const std::string& old_key_id, const std::string& new_key_id,
                            const std::string& old_pub_b64, const std::string& new_pub_b64,
                            const std::string& block_path) {
  auto to = detail::target(cloud);
  if (!to) return to.error();
  auto failed = [](std::string text) {
    Json j = Json::object();
    j["status"] = "error";
    j["pushed"] = false;
    j["error"] = std::move(text);
    return j;
  };
  // Reads the block back from disk, so the canonical bytes and the signature sent are those of the
  // persisted file and not of an in-memory copy.
  auto block = intent_block::load_signed_block(block_path);
  if (!block) return failed("re-read block: " + block.error().message());
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
  if (!canon) return failed("canonicalize: " + canon.error().message());
  // The signature is optional in the block type and is dereferenced below, so its absence has to
  // end the push here.
  if (!block->provenance.signature) return failed("block has no signature");

  Json record = Json::object();
  record["agent_id"] = std::string(kRotationAgentId);
  record["rotation_block_id"] = rotation_block_id;
  record["old_key_id"] = old_key_id;
  record["new_key_id"] = new_key_id;
  record["old_key_pub_b64"] = old_pub_b64;
  record["new_key_pub_b64"] = new_pub_b64;
  // The signing form and the signature travel as separate fields; a pulling machine puts the
  // signature back into the block's provenance.
  record["block_canon_b64"] = crypto::base64_encode(zelk_blocks::canonicalization::to_string(*canon));
  record["sig_b64"] = block->provenance.signature->sig_b64;
  record["unix_ts"] = unix_seconds(block->created_at);

  http::Request request;
  request.method = "POST";
  request.url = to->origin + "/api/v2/key-rotations";
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = json::dump(record);
  auto response = detail::send(cloud, *to, std::move(request));
  if (!response) return failed("network: " + response.error().message);
  // Redirects count as failures too: 302 yields "HTTP 302".
  if (response->status < 200 || response->status > 299) return failed(fmt::format("HTTP {}", response->status));
  // A 2xx status is not enough. With a 200 and a body that is not JSON the outcome is "error",
  // even though the server may have stored the record.
  auto doc = json::parse(response->body);
  if (!doc) return failed("parse: " + doc.error().message);
  Json out = Json::object();
  out["status"] = "pushed";
  out["pushed"] = true;
  const bool deduped = doc->is_object() && doc->contains("deduped") && (*doc)["deduped"].is_boolean() &&
                       (*doc)["deduped"].get<bool>();
  out["deduped"] = deduped;
  // The id is passed on with whatever JSON type the server chose, and is null when the reply has
  // none.
  out["id"] = doc->is_object() && doc->contains("id") ? (*doc)["id"] : Json(nullptr);
  return out;
}

// Returns an error only while the old key is still the one on disk. Once the file is replaced the
// call succeeds, and a failed push shows up under "cloud".
TextResult rotate_signing_key_cli(bool json, const CloudSetup& cloud, std::ostream& out) {
  auto key_path = manifest_sig::default_signing_key_path(cloud.context);
  if (!key_path) return std::unexpected(key_path.error().message);
  // Loads without creating, so a missing key file is an error here and no key or block is written.
  auto old_key = zelk_attestation::keyfile::load_signing_key(*key_path);
  if (!old_key) return std::unexpected("rotate_key: " + old_key.error().message());
  const zelk_attestation::SigningKey new_key = zelk_attestation::SigningKey::generate();

  const std::string old_id = old_key->key_id();
  const std::string new_id = new_key.key_id();
  const std::string old_pub = pub_b64(*old_key);
  const std::string new_pub = pub_b64(new_key);
  const auto now = zelk_blocks::block::Timestamp::from_utc(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(cloud.context.now()));

  // The link first: the rotation block, signed by the old key, exists before
  // the old key is gone, so no key is ever lost without it.
  auto persisted = intent_block::sign_and_persist(rotation_block(old_id, new_id, old_pub, new_pub, now), *old_key,
                                                  repo::Layout(cloud.context.cwd).blocks());
  if (!persisted) return std::unexpected("sign_and_persist: " + persisted.error().message());

  fs::WriteOptions options;
  // The file holds the raw private seed, hence owner-only access. The directory need not be
  // created, since the old key was just read from it.
  options.mode = 0600;
  options.create_dirs = false;
  const auto& seed = new_key.seed();
  auto replaced =
      fs::write_bytes(*key_path, std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()), options);
  if (!replaced) {
    // The old key still signs: the rotation block that announced the new one
    // goes, and when it cannot, the error says it is still there.
    std::string error = "rotate_key: " + replaced.error().message;
    if (auto removed = fs::remove_file(persisted->path); !removed)
      error += fmt::format("; the rotation block {} was left behind: {}", persisted->path.string(),
                           removed.error().message);
    return std::unexpected(error);
  }

  const std::string block_path = json::utf8_lossy(persisted->path.string());
  // Runs after the replacement, so the cloud is not told of a rotation that was rolled back.
  Json outcome = push_rotation_to_cloud(cloud, persisted->id, old_id, new_id, old_pub, new_pub, block_path);

  Json result = Json::object();
  result["rotation_block_id"] = persisted->id;
  result["old_key_id"] = old_id;
  result["new_key_id"] = new_id;
  result["block_path"] = block_path;
  result["cloud"] = outcome;
  // A skipped push has no "pushed" field, so "cloud_pushed" is then absent and not false.
  if (outcome.contains("pushed") && outcome["pushed"].is_boolean()) result["cloud_pushed"] = outcome["pushed"];

  if (json) {
    out << json::dump_pretty(result) << "\n";
    return {};
  }
  out << "\u2713 rotated sigstore signing key\n";
  out << "  rotation_block_id: " << text_of(result, "rotation_block_id") << "\n";
  out << "  old_key_id:        " << text_of(result, "old_key_id") << "\n";
  out << "  new_key_id:        " << text_of(result, "new_key_id") << "\n";
  out << "  block_path:        " << text_of(result, "block_path") << "\n";
  // A status other than the three below prints no cloud line.
  const std::string status = text_of(outcome, "status");
  if (status == "error") {
    const std::string e = outcome.contains("error") && outcome["error"].is_string() ? text_of(outcome, "error") : "?";
    out << "  cloud:             error \u2014 " << e << "\n";
  } else if (status == "skipped") {
    out << "  cloud:             skipped (" << text_of(outcome, "reason") << ")\n";
  } else if (status == "pushed") {
    const bool deduped = outcome.contains("deduped") && outcome["deduped"].is_boolean() && outcome["deduped"].get<bool>();
    out << "  cloud:             pushed" << (deduped ? " (deduped)" : "") << "\n";
  }
  return {};
}

}  // namespace zelk::key_chain
