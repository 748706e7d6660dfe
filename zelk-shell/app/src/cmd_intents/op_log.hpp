#pragma once
// The repository's operation log `.zelk/op_log.jsonl`: one entry per edit of
// the semantic history made from the page, with what undoing it needs.
// Recording is best effort for its callers: they do their work first and
// ignore a failure here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zelk/json.hpp"

namespace zelk_shell::intents {

inline constexpr std::string_view kShellAgent = "zelk-shell";

// Appends {op_id, ts, kind, summary, agent_id, undo_payload, undone_at: null}
// as one line; the new entry's id, or the failure's text.
std::expected<std::string, std::string> record_op(const std::filesystem::path& root, std::string_view kind,
                                                  std::string_view summary, std::string_view agent_id,
                                                  const zelk::Json& undo_payload, std::uint64_t now);

}  // namespace zelk_shell::intents
