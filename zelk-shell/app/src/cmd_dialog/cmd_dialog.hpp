#pragma once
// File and message dialogs: what the page asks for, decoded and checked
// before anything is shown. The dialogs themselves are shown by the window
// side; the page's own `dialog_pick` has no picker on this platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::cmd_dialog {

// dialog_pick's argument: an object, or an array of up to four values in this order.
struct PickArgs {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};
zelk::Result<PickArgs> read_pick_args(const zelk::Json& value);
inline constexpr std::string_view kPickUnavailable = "dialog_pick is implemented for macOS only";

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// "plugin:dialog|open" and "|save": their `options` object.
struct FileDialog {
  bool save = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool multiple = false;   // open only
  bool directory = false;  // open only
  bool can_create_directories = true;
  std::vector<Filter> filters;
};
// "plugin:dialog|message": the text, its title and kind, the button's label.
struct MessageDialog {
  std::string message;
  std::optional<std::string> title;
  enum class Kind { info, warning, error } kind = Kind::info;
  std::optional<std::string> ok_label;
};

// The command after "plugin:dialog|" with its arguments; errors read
// "invalid args `{key}` for command `plugin:dialog|{command}`: {detail}".
zelk::Result<FileDialog> read_file_dialog(std::string_view command, const zelk::Json& args);
zelk::Result<MessageDialog> read_message_dialog(const zelk::Json& args);

// The reply of a file dialog: null when dismissed, else one path, or a list
// when several could be picked.
zelk::Json file_reply(const FileDialog& dialog, const std::vector<std::string>& picked);

}  // namespace zelk_shell::cmd_dialog
