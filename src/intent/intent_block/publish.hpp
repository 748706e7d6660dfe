#pragma once
// Publishing this machine's verifying key to the team key registry
// `.zelk/team/keys.jsonl`, so teammates can check what it signed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/repo.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::intent_block {

enum class Publication { published = 0, already_present = 1, failed = 2 };

// Appends a self-signed entry for `key` to `<root>/.zelk/team/keys.jsonl`
// unless the registry already resolves this very key (an entry with its key
// id whose self-signature verifies for it). A line that only carries the key
// id, which anyone can commit, does not count. The identity comes from the
// repository's git configuration and the context's ZELK_GITHUB_LOGIN; the
// agent id is "MCP Agent". Never fails: a failed append is `failed`.
Publication publish_self_to_registry(const repo::Context& context, const std::filesystem::path& root,
                                     const zelk_attestation::SigningKey& key,
                                     const std::optional<std::string>& human_id, std::int64_t now_unix);

}  // namespace zelk::intent_block
