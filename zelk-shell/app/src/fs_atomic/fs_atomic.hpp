#pragma once
// Whole-file replacement for the desktop program's own documents: a reader
// sees the old contents or the new, never a part. Each write goes to a fresh
// temporary file beside the target (".tmp" and six random letters or digits,
// created exclusively, mode 0600), which is flushed to disk and renamed over
// the target; the directory is flushed after the rename, so a power cut
// leaves one whole version too. A failed write leaves no temporary file.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::fs_atomic {

// Where a write stopped; callers with texts of their own pick by it.
enum class Step { no_parent, mkdir, tempfile, write, persist };
struct Failure {
  Step step;
  std::string path;    // the parent, the temporary file or the target, as the step concerns it
  std::string detail;  // the system's text
};

// The replacement itself, with the temporary file's mode (before the umask).
std::expected<void, Failure> replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// As replace, failing with the texts callers pass on to the page:
// "atomic write target {} has no parent", "mkdir {}: {}", "tempfile in {}: {}",
// "write tempfile: {}", "persist {}: {}".
zelk::Result<void> write_bytes(const std::filesystem::path& target, std::string_view bytes);

// The value indented by two spaces, no newline at the end, through write_bytes.
zelk::Result<void> write_json_pretty(const std::filesystem::path& target, const zelk::Json& value);

}  // namespace zelk_shell::fs_atomic
