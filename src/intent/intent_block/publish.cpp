#include "intent/intent_block/publish.hpp"

#include "identity/dev_identity/dev_identity.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/team_keys.hpp"

namespace zelk::intent_block {

namespace team_keys = zelk_attestation::team_keys;

namespace {

bool resolves_to(const std::filesystem::path& registry, const zelk_attestation::SigningKey& key) {
  auto found = team_keys::resolve(registry, key.key_id());
  return found && *found == key.verifying_key();
}

}  // namespace

Publication publish_self_to_registry(const repo::Context& context, const std::filesystem::path& root,
                                     const zelk_attestation::SigningKey& key,
                                     const std::optional<std::string>& human_id, std::int64_t now_unix) {
  try {
    const std::filesystem::path registry = root / team_keys::registry_path();
    if (resolves_to(registry, key)) return Publication::already_present;

    const dev_identity::DevIdentity developer = dev_identity::dev_identity(root);
    team_keys::TeamKeyEntry entry;
    entry.key_id = key.key_id();
    const auto& pk = key.public_key();
    entry.pub_b64 = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
    entry.human_id = human_id;
    if (!developer.name.empty()) entry.display_name = developer.name;
    if (!developer.email.empty()) entry.email = developer.email;
    if (auto login = context.var("ZELK_GITHUB_LOGIN"); login && !text::trim(*login).empty()) entry.github_login = login;
    entry.agent_id = "MCP Agent";
    entry.first_seen_unix = now_unix;
    entry.self_sig = key.sign(entry.signing_text()).to_b64();

    // The registry comes with the repository: the append follows no link.
    if (!fs::append_line(registry, entry.to_json_line())) return Publication::failed;
    return Publication::published;
  } catch (const std::exception&) {
    return Publication::failed;
  }
}

}  // namespace zelk::intent_block
