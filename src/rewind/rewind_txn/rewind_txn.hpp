#pragma once
// The writing half of a rewind: plan the new text of a file with one symbol
// put back, check it, save the file's state as a "pre_rewind" snapshot and
// replace the file in one rename.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::parser {
class SemanticParser;
}

namespace zelk::rewind_txn {

// A byte range [start, end) of a text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// A rewind that went through.
struct RewindApplied {
  std::string snapshot;  // name of the pre-rewind snapshot in the snapshot store
};

// Everything a rewind of one symbol needs besides the version put back.
struct RewindContext {
  std::string file_path;   // the file read and replaced
  std::string parse_path;  // chooses the parser's language
  std::string name;        // the symbol
  std::string analysed;    // the file's text as the caller read and analysed it
  std::optional<ByteRange> current_range;  // the symbol in `analysed`; absent when it is not there
  std::string snapshot_key;  // the file's key in the snapshot store
  std::string agent_label;   // "zelk-rewind" for the command line, "MCP Agent" for the tool
  // The checkout the file path is relative to, whose snapshot store is used;
  // required (an empty one is refused before anything is planned or written).
  std::filesystem::path root;
};

// Error reasons that tell a failed write apart from a version that does not fit.
inline constexpr Reason kSnapshotFailed = Reason::snapshot_failed;
inline constexpr Reason kWriteFailed = Reason::write_failed;

// The extension of a path without its dot ("" when it has none).
std::string extension_of(std::string_view path);

// The complete new text of the file with `body` in place of the symbol (or,
// when the symbol is absent, spliced back from `file_text`), verified by a
// fresh parse. Writes nothing. The file is re-read at `root`/`file_path`.
Result<std::string> plan_rewind(parser::SemanticParser& parser, std::string_view file_path,
                                std::string_view parse_path, std::string_view name, std::string_view analysed,
                                std::optional<ByteRange> current_range, std::string_view body,
                                const std::optional<std::string>& file_text, const std::filesystem::path& root = {});

// Plans, saves the file's current state as a "pre_rewind" snapshot and
// replaces the file atomically. When the write fails the snapshot is taken
// back, so the store is left as it was (reason kWriteFailed); a failed
// snapshot has reason kSnapshotFailed.
Result<RewindApplied> apply_rewind(parser::SemanticParser& parser, const RewindContext& context,
                                   std::string_view body, const std::optional<std::string>& file_text);

// Replaces `file` with `text` through a temporary file in its directory and a
// rename, keeping its permission bits. A symbolic link is followed: its
// target is what gets replaced. The error message is the system's text.
Result<void> write_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace zelk::rewind_txn
