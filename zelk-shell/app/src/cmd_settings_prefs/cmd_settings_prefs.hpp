#pragma once
// The desktop program's preferences, one record kept in settings.toml
// ($ZELK_HOME/settings.toml, else ~/.zelk/settings.toml) and handed to the
// page whole as JSON. The same reading rules hold for the file and for the
// page: missing keys default, undeclared keys are ignored, a record may be an
// array of its values in order, and a value of the wrong type or out of
// range fails the whole read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_settings_prefs {

struct TerminalProfile {
  std::string id;
  std::string name;
  std::string path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> icon;
  bool use_shell_integration = true;
  bool operator==(const TerminalProfile&) const = default;
};

struct Appearance {
  std::string theme = "dark";
  std::string variant = "amber";
  std::uint16_t font_size = 13;
  bool operator==(const Appearance&) const = default;
};
struct EditorPrefs {
  bool vim = false;
  bool minimap = true;
  bool sticky_scroll = true;
  bool indent_guides = true;
  bool operator==(const EditorPrefs&) const = default;
};
struct TerminalPrefs {
  bool bell = false;
  bool cursor_blink = true;
  std::uint32_t scrollback = 5000;
  std::optional<std::uint32_t> font_size;
  std::optional<std::string> default_profile;
  bool shell_integration = true;
  std::vector<TerminalProfile> profiles;
  bool operator==(const TerminalPrefs&) const = default;
};
struct FlagPrefs {
  bool intent_inspector = false;
  bool provenance_replay = false;
  bool derudur_worktrees = false;
  bool show_token_savings = true;
  bool show_message_tokens = false;
  bool operator==(const FlagPrefs&) const = default;
};
struct HudPrefs {
  bool enabled = true;
  std::string mode = "capsule";
  float opacity = 1.0F;
  float sidebar_width = 320.0F;
  float sidebar_height = 520.0F;
  bool pet = true;
  bool operator==(const HudPrefs&) const = default;
};
struct WorkspacePrefs {
  std::string open_in = "code";
  bool operator==(const WorkspacePrefs&) const = default;
};
struct AppSettings {
  Appearance appearance;
  EditorPrefs editor;
  TerminalPrefs terminal;
  FlagPrefs flags;
  HudPrefs hud;
  WorkspacePrefs workspace;
  bool operator==(const AppSettings&) const = default;
};

// Readers: the record, or the reader's message (with line and column for TOML).
zelk::Result<AppSettings> from_toml(std::string_view text);
zelk::Result<AppSettings> from_json(const zelk::Json& value);
// Writers: every declared key in order; TOML leaves absent optional values
// out, JSON writes them as null.
std::string to_toml(const AppSettings& settings);
zelk::Json to_json(const AppSettings& settings);
zelk::Json to_json(const TerminalProfile& profile);

// $ZELK_HOME/settings.toml, else <home>/.zelk/settings.toml; "no HOME / USERPROFILE".
zelk::Result<std::filesystem::path> settings_path(const zelk::repo::Context& context);

// The stored record as the page's load sees it: none when nothing is at the
// path; "read {}: {}" and "parse {}: {}" for a file that does not read.
zelk::Result<std::optional<AppSettings>> load_stored(const zelk::repo::Context& context);
// The stored record, or the defaults on any failure.
AppSettings load_app_settings(const zelk::repo::Context& context);

// Replaces the file whole: "no HOME / USERPROFILE", "mkdir {}: {}",
// "write {}: {}" (the temporary file), "rename into {}: {}".
zelk::Result<void> write_settings_atomic(const zelk::repo::Context& context, const AppSettings& settings);

// The one lock of every read-modify-write of the file in this process.
std::mutex& settings_lock();

// Under settings_lock: the stored record (defaults without a file), the
// change, the write. A file that is there but does not read is kept: its read
// or parse error is the result, so a save never replaces the user's profiles
// with defaults. The change may refuse (its error is the result, nothing written).
zelk::Result<void> update_app_settings(const zelk::repo::Context& context,
                                       const std::function<zelk::Result<void>(AppSettings&)>& change);

// The page's save: every group from `incoming` except the terminal's profile
// list, default profile and shell-integration switch, which stay as stored.
void merge_for_save(AppSettings& stored, const AppSettings& incoming);

}  // namespace zelk_shell::cmd_settings_prefs
