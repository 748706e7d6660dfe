#include "intent/intent_block/intent_sealer.hpp"

#include <chrono>
#include <string>

#include "identity/dev_identity/dev_identity.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "intent/intent_block/rekor_publish.hpp"
#include "identity/manifest_sig/manifest_sig.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/team_keys.hpp"

namespace zelk::intent_block {

namespace stdfs = std::filesystem;

namespace {

// Values from the environment go into signed records: bytes that are not
// UTF-8 become U+FFFD before they enter one, so the bytes signed are the
// bytes stored.

// The variable's value when it holds more than white space.
std::optional<std::string> non_blank_env(const zelk::repo::Context& context, std::string_view name) {
  auto value = context.var(name);
  if (!value || zelk::text::trim(*value).empty()) return std::nullopt;
  return zelk::json::utf8_lossy(*value);
}

std::string origin_host(const zelk::repo::Context& context) {
  if (auto host = context.var("HOSTNAME")) return zelk::json::utf8_lossy(*host);
  if (auto host = context.var("HOST")) return zelk::json::utf8_lossy(*host);
  return "unknown";
}

// Adds this machine's key to the team registry under `root` unless its key id
// is there already; the outcome does not change the seal.
void publish_key(const stdfs::path& root, const zelk_attestation::SigningKey& key,
                 const std::optional<std::string>& human_id, const std::optional<std::string>& github_login,
                 std::int64_t now_unix) {
  const dev_identity::DevIdentity developer = dev_identity::dev_identity(root);
  zelk_attestation::team_keys::SelfIdentity identity;
  identity.human_id = human_id;
  if (!developer.name.empty()) identity.display_name = zelk::json::utf8_lossy(developer.name);
  if (!developer.email.empty()) identity.email = zelk::json::utf8_lossy(developer.email);
  identity.github_login = github_login;
  identity.agent_id = "MCP Agent";
  // Ignored: the registry entry only lets teammates name the key; the block
  // is signed and stored either way, and the next sealing publishes again.
  (void)zelk_attestation::team_keys::publish_self(root / zelk_attestation::team_keys::registry_path(), key, identity,
                                                  now_unix);
}

}  // namespace

std::optional<intent_seams::SealedBlock> BlockSealer::seal(const stdfs::path& root,
                                                           const intent_seams::SealRequest& request) {
  try {
    auto key = zelk_attestation::keyfile::load_or_create(key_path_);
    if (!key) return std::nullopt;
    const zelk::repo::Context& context = context_;

    const std::optional<std::string> human_id = non_blank_env(context, "ZELK_HUMAN_ID");
    const auto now = zelk_blocks::block::Timestamp::from_utc(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(context.now()));
    // The log row stores these texts with U+FFFD in place of bytes that are
    // not UTF-8; the block carries the same text, so its signature covers
    // what is stored.
    auto block = build_intent_block(zelk::json::utf8_lossy(request.intent), zelk::json::utf8_lossy(request.agent_id),
                                    human_id, origin_host(context), now, request.intent_type);
    for (const auto& path : request.writes_paths) {
      block.declared_impacts.writes_paths.push_back(zelk::json::utf8_lossy(path));
    }
    auto persisted = sign_and_persist(std::move(block), *key, zelk::repo::Layout(root).blocks());
    if (!persisted) return std::nullopt;

    // Ignored: the mirror is a copy of the stored block, made again by the
    // next rewrite of it; the sealing itself succeeded.
    (void)mirror_block_to_attest(persisted->id, root);
    const auto now_unix = std::chrono::floor<std::chrono::seconds>(now.to_time_point()).time_since_epoch().count();
    publish_key(root, *key, human_id, non_blank_env(context, "ZELK_GITHUB_LOGIN"),
                static_cast<std::int64_t>(now_unix));

    intent_seams::SealedBlock sealed;
    sealed.block_id = persisted->id;
    sealed.key_id = key->key_id();
    // The transparency log only when asked for; a refused entry leaves the
    // block sealed without it.
    if (auto rekor_url = context.var("ZELK_REKOR_URL"); rekor_url && !rekor_url->empty()) {
      if (auto entry = publish_signed_block_to_rekor(persisted->path, *rekor_url, key->public_key())) {
        sealed.rekor = intent_seams::RekorEntry{entry->uuid, entry->log_index, entry->rekor_url};
      }
    }
    return sealed;
  } catch (const std::exception&) {
    // A library that throws on the way leaves the intent unsealed, never unlogged.
    return std::nullopt;
  }
}

}  // namespace zelk::intent_block
