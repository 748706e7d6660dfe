#pragma once
// Outside code editors: the known ones, which are installed (their launcher
// found on the search path), and opening a path in one without waiting.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_editors {

struct EditorSpec {
  std::string_view id;
  std::string_view label;
  std::array<std::string_view, 2> commands;  // in order of preference; "" ends the list
};
extern const std::array<EditorSpec, 14> kEditors;

// $PATH's folders, then /usr/local/bin, /opt/homebrew/bin and /usr/bin when
// not there yet, then the user's own launcher folders.
std::vector<std::filesystem::path> search_path(const zelk::repo::Context& context);
// The first regular file of that name on the search path.
std::optional<std::filesystem::path> which(const zelk::repo::Context& context, std::string_view command);

// Starts the program and lets it go: it is neither waited for nor left as a
// zombie. The error is the start failure's text.
zelk::Result<void> run_detached(const std::string& program, const std::vector<std::string>& args);

// [{id, name, available}] of the installed editors, then the system default.
zelk::Json editors_list(const zelk::repo::Context& context);
// "path does not exist: {}", "unknown editor: {}", "{} is not installed".
zelk::Result<void> editor_open(const zelk::repo::Context& context, const std::string& path, const std::string& editor_id);

}  // namespace zelk_shell::cmd_editors
