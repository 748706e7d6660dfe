/*
 * Holds the one list from which both the declarations of the command bodies and their lookup table
 * are made. The list takes a macro X and applies it to each row, a command name and a flag. Here
 * it is expanded once into function declarations; bodies.cpp expands it again into the table that
 * find_body searches. The groups named at the end of the list are macros too and must be defined
 * before the first expansion, so the includes have to stay above it.
 */
#pragma once
// The command bodies this program builds, each named as its command.

#include <filesystem>

#include "dispatch/bodies_files.hpp"
#include "dispatch/bodies_history.hpp"
#include "dispatch/bodies_zelkrun.hpp"
#include "dispatch/bodies_overlays.hpp"
#include "dispatch/bodies_services.hpp"
#include "dispatch/bodies_terminals.hpp"
#include "dispatch/bodies_timeline.hpp"
#include "dispatch/call.hpp"

namespace zelk_shell::dispatch::bodies {

// The framework's text for a state object that was never registered.
std::string state_not_managed(std::string_view key, std::string_view command);

// The block store's place: $HOME/.zelk/store.db, or .zelk/store.db without HOME.
std::filesystem::path default_db_path(const zelk::repo::Context& context);
// Takes the bare context instead of a Call, so it can run without a dispatched command. It is not
// in the list below and therefore cannot be called by name itself.
zelk::Json zelk_status_of(const zelk::repo::Context& context);

// The stored number of a HUD mode: sidebar 1, minimal 2, ambient 3, else 0.
int hud_mode_number(std::string_view mode);

// To add a command, add a row here or in one of the group lists and define a function of that name
// in this namespace, taking a Call& and returning an Outcome. The table takes each function's
// address, so a row without a definition fails at link time, and so does a definition with other
// parameters, which would be just an overload. A name listed twice still compiles, since a
// declaration may be repeated, but find_body only ever returns the first row. Every row except the
// last needs its trailing backslash, and a line comment inside the list would swallow all the rows
// after it.
#define ZELK_SHELL_BODIES(X)                                                                          \
  X(agent_discover, false)                                                                            \
  X(agent_send, false)                                                                                \
  X(agent_send_streaming, false)                                                                      \
  X(agents_installs_get, true)                                                                        \
  X(agents_list, false)                                                                               \
  X(agents_reload, false)                                                                             \
  X(agents_versions_get, false)                                                                       \
  X(settings_agents_toml_list, false)                                                                 \
  X(settings_agents_toml_remove, false)                                                               \
  X(settings_agents_toml_upsert, false)                                                               \
  X(current_dir, false)                                                                               \
  X(home_dir, false)                                                                                  \
  X(os_notify, false)                                                                                 \
  X(os_notify_available, false)                                                                       \
  X(zelk_status, true)                                                                                \
  X(telemetry_consent_get, false)                                                                     \
  X(telemetry_set_consent, true)                                                                      \
  X(telemetry_track, false)                                                                           \
  X(telemetry_track_once, false)                                                                      \
  X(deep_link_take, false)                                                                            \
  X(zelk_crash_reports_list, false)                                                                   \
  X(zelk_crash_report_read, false)                                                                    \
  X(zelk_crash_reports_clear, false)                                                                  \
  X(hud_agents_menu, false)                                                                           \
  X(hud_hide, false)                                                                                  \
  X(hud_menu, false)                                                                                  \
  X(hud_set_enabled, false)                                                                           \
  X(hud_show, false)                                                                                  \
  X(hud_toggle, false)                                                                                \
  X(hud_workspace_menu, false)                                                                        \
  X(hud_resize, false)                                                                                \
  X(hud_set_mode, false)                                                                              \
  X(hud_set_opacity, false)                                                                           \
  X(open_system_emoji_picker, false)                                                                  \
  X(window_set_traffic_light_position, false)                                                         \
  X(window_set_traffic_lights_hidden, false)                                                          \
  X(window_start_drag, false)                                                                         \
  X(mcp_servers_discover_agents, false)                                                               \
  X(mcp_servers_import_discovered, false)                                                             \
  X(integrations_jira_auto_mirror_disable, false)                                                     \
  ZELK_SHELL_BODIES_TERMINALS(X)                                                                      \
  ZELK_SHELL_BODIES_FILES(X)                                                                          \
  ZELK_SHELL_BODIES_SERVICES(X)                                                                       \
  ZELK_SHELL_BODIES_HISTORY(X)                                                                        \
  ZELK_SHELL_BODIES_ZELKRUN(X)                                                                        \
  ZELK_SHELL_BODIES_OVERLAYS(X)                                                                       \
  ZELK_SHELL_BODIES_TIMELINE(X)

// For the row X(agents_list, false) this gives: Outcome agents_list(Call& call); The flag is
// unused here and matters only to the table, so changing it leaves the declarations as they are.
#define ZELK_SHELL_DECLARE(name, blocking) Outcome name(Call& call);
// No semicolon follows because each expanded row brings its own. The helper macro is dropped right
// after, which keeps it out of the files that include this header; the list macro itself must stay
// defined for bodies.cpp.
ZELK_SHELL_BODIES(ZELK_SHELL_DECLARE)
#undef ZELK_SHELL_DECLARE

}  // namespace zelk_shell::dispatch::bodies
