#pragma once
// The intent log as a file: `.zelk/intent_log.jsonl` under a repository root,
// one JSON object per line. Appenders write each row whole, with one write,
// under the log's advisory lock; a rewrite replaces the log under that lock
// and picks up rows appended meanwhile, so no writer loses another's row.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_intent_log {

// A line longer than this is no row anyone wrote; readers drop it.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

std::filesystem::path log_path(const std::filesystem::path& root);

// Appends the row as one compact line and its newline in a single write
// (directory and file created when missing, mode 0666 before the umask).
// No symbolic link is followed inside `.zelk`; a rewrite that renamed a new
// log over the old one while this waited for the lock gets the row.
zelk::Result<void> append(const std::filesystem::path& root, const zelk::Json& row);

// Calls `on_lines` with runs of complete lines (each with its "\n", the last
// line of the file maybe without) and the offset where each run starts,
// reading the file a piece at a time. A regular file only, reached through
// no link under `.zelk`. False when it cannot be opened or read.
bool for_each_lines(const std::filesystem::path& log_file,
                    const std::function<void(std::string_view, std::uint64_t)>& on_lines);
// The same one line at a time, without its "\n".
bool for_each_line(const std::filesystem::path& log_file, const std::function<void(std::string_view)>& on_line);

// Replaces the log's lines under its lock: `transform` maps complete lines
// to the lines written in their place, and is called again for lines that
// were appended meanwhile. A missing log stays missing (false).
using LineTransform = std::function<std::vector<std::string>(const std::vector<std::string>& lines)>;
zelk::Result<bool> rewrite_log(const std::filesystem::path& log_file, const LineTransform& transform);

}  // namespace zelk_intent_log
