#pragma once
// The editor's file operations: the folder listing of the file tree, reading
// a file for the editor or a preview, and the writes, creations, renames and
// deletions of the tree. Paths inside a work tree must stay in it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

// The paths the user changed through the editor, each with the monotonic
// time of its last stamp, so that changes made by coding agents can be told
// from the user's own. Stamps 60 seconds old or older are dropped.
class EditorWriteTracker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit EditorWriteTracker(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}
  void stamp(std::string path);
  std::optional<std::chrono::steady_clock::time_point> stamped_at(const std::string& path) const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> stamps_;
};

std::string language_for(std::string_view path);
// Names the file tree never shows: version control, editor, system and
// build-cache folders, by exact name.
bool is_always_hidden(std::string_view name);
std::string media_type_for(std::string_view path);

inline constexpr std::uint64_t kReadFileLimit = 2'000'000;
inline constexpr std::uint64_t kBase64Limit = 20'971'520;

// A folder's entries as the file tree shows them: folders first, then by
// lower-cased name, with git's status letter of each entry.
zelk::Result<zelk::Json> list_dir(std::string_view path, const std::filesystem::path& cwd);
zelk::Result<zelk::Json> read_file(std::string_view path, const std::filesystem::path& cwd);
zelk::Result<zelk::Json> read_file_base64(std::string_view path, const std::filesystem::path& cwd);
zelk::Result<void> write_file(std::string_view path, std::string_view contents, const std::filesystem::path& cwd,
                              EditorWriteTracker& tracker);
zelk::Result<void> create_file(std::string_view path, const std::filesystem::path& cwd, EditorWriteTracker& tracker);
zelk::Result<void> create_folder(std::string_view path, const std::filesystem::path& cwd);
zelk::Result<void> rename(std::string_view from, std::string_view to, const std::filesystem::path& cwd,
                          EditorWriteTracker& tracker);
zelk::Result<void> remove(std::string_view path, const std::filesystem::path& cwd, EditorWriteTracker& tracker);
zelk::Result<void> reveal_in_finder(std::string_view path, const std::filesystem::path& cwd);
zelk::Json app_bundle_location();

}  // namespace zelk_shell_lib::cmd_files
