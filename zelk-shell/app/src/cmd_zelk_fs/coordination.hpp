#pragma once
// The coordination files under `.zelk` that the page lists: save point files
// and wave plans. Walks enter no directory link and read only regular files.

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::coordination {

// Every non-directory entry under `.zelk/snapshots`: {"id", "file", "mtime"},
// newest first, equal times in walk order.
zelk::Json list_snapshots(const std::filesystem::path& root);

// Up to `limit` of them (0 counts as 1), older than `before_mtime` when
// given: {"entries", "has_more", "oldest_mtime"}.
zelk::Json list_snapshots_page(const std::filesystem::path& root, std::uint64_t limit,
                               std::optional<std::int64_t> before_mtime);

// One save point by its file name, found under `.zelk/snapshots` (directly,
// else depth-first): {"file_path", "content", "timestamp", "trigger",
// "agent_id", "why"}, `why` the reason the intent log holds for it.
std::expected<zelk::Json, std::string> read_snapshot(const std::filesystem::path& root, const std::string& name);

// The `.xml` wave plans of `.zelk/waves`: {"name", "path", "waves", "status",
// "mtime"}, newest first; a folder that cannot be listed is an error.
std::expected<zelk::Json, std::string> list_waves(const std::filesystem::path& root);

// The agents of the orchestration runs in `.zelk/orchestrate/*.json`, in
// directory order: {"id", "role", "current_task", "status", "progress"}.
zelk::Json read_orchestrate(const std::filesystem::path& root);

}  // namespace zelk_shell::coordination
