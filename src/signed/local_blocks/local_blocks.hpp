#pragma once
// The unsigned blocks the command line records in the local block store
// `<cwd>/.zelk/blocks/store.db`: a command block for every `zelk save` and a
// message block for every team message sent; `zelk blocks list` reads them
// back, newest first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::local_blocks {

using TextResult = Result<std::string>;

// HOSTNAME, else HOST, else "unknown" (set but empty counts as set).
std::string origin_host(const repo::Context& context);
// "did:zelk:user/" + USER, else LOGNAME, else "unknown".
std::string current_user_did(const repo::Context& context);
// The message between double quotes with \", \\, \n, \r, \t and \u{...}
// for other control characters.
std::string quoted(std::string_view text);

Result<std::vector<zelk_blocks::block::Block>> list_recent(
    const repo::Context& context, std::optional<zelk_blocks::BlockKind> kind, std::uint32_t limit);
// The new block's id.
TextResult emit_save_command(const repo::Context& context, std::string_view message,
                             const std::vector<std::string>& modified_files);
TextResult emit_message_block(const repo::Context& context, std::string_view message,
                              const std::optional<std::string>& to, const std::optional<std::string>& channel);

}  // namespace zelk::local_blocks
