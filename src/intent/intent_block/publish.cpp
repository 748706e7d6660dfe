/*
 * Enters this machine's key in a repository's team registry and reports the outcome as one of
 * three values. The registry is checked first, and the developer's identity is gathered only when
 * an entry is needed. Exceptions end as a failed publication.
 */
#include "intent/intent_block/publish.hpp"

#include "identity/dev_identity/dev_identity.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/team_keys.hpp"

namespace zelk::intent_block {

namespace team_keys = zelk_attestation::team_keys;

Publication publish_self_to_registry(const repo::Context& context, const std::filesystem::path& root,
                                     const zelk_attestation::SigningKey& key,
                                     const std::optional<std::string>& human_id, std::int64_t now_unix) {
  try {
    const std::filesystem::path registry = root / team_keys::registry_path();
    if (team_keys::is_published(registry, key)) return Publication::already_present;

    const dev_identity::DevIdentity developer = dev_identity::dev_identity(root);
    team_keys::SelfIdentity identity;
    identity.human_id = human_id;
    if (!developer.name.empty()) identity.display_name = developer.name;
    if (!developer.email.empty()) identity.email = developer.email;
    // A blank login counts as unset; any other is passed on untrimmed.
    if (auto login = context.var("ZELK_GITHUB_LOGIN"); login && !text::trim(*login).empty()) identity.github_login = login;
    identity.agent_id = "MCP Agent";
    auto published = team_keys::publish_self(registry, key, identity, now_unix);
    if (!published) return Publication::failed;
    // The flag returned by the append is true when the key was already there, so true does not
    // mean a new entry.
    return *published ? Publication::already_present : Publication::published;
  } catch (const std::exception&) {
    return Publication::failed;
  }
}

}  // namespace zelk::intent_block
