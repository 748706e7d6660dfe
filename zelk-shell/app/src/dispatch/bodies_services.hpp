#pragma once
// The bodies of the desktop services and settings commands.

#define ZELK_SHELL_BODIES_SERVICES(X)                                                                 \
  X(settings_load, false)                                                                             \
  X(settings_set_active_provider, false)                                                              \
  X(settings_set_provider_key, false)                                                                 \
  X(settings_set_telemetry, false)                                                                    \
  X(settings_set_dev_mode, false)                                                                     \
  X(settings_set_local_embeddings, false)                                                             \
  X(settings_set_worktree_base, false)                                                                \
  X(settings_enable_strict_unlocked, false)                                                           \
  X(settings_disable_strict_unlocked, false)                                                          \
  X(settings_telemetry_show, true)                                                                    \
  X(settings_telemetry_clear, false)                                                                  \
  X(settings_prefs_load, true)                                                                        \
  X(settings_prefs_save, false)                                                                       \
  X(terminal_profile_list, false)                                                                     \
  X(terminal_profile_get, false)                                                                      \
  X(terminal_profile_default, false)                                                                  \
  X(terminal_profile_set_default, false)                                                              \
  X(dialog_pick, false)                                                                               \
  X(zelk_global_room_id, false)                                                                       \
  X(device_room_id, true)                                                                             \
  X(device_update, true)                                                                              \
  X(device_identity_for_repo, true)                                                                   \
  X(device_identity, true)                                                                            \
  X(git_reset_files, true)                                                                            \
  X(editors_list, false)                                                                              \
  X(editor_open, true)                                                                                \
  X(watch_repo, false)                                                                                \
  X(unwatch_repo, false)                                                                              \
  X(watch_commits, true)                                                                              \
  X(unwatch_commits, false)                                                                           \
  X(resource_snapshot, false)                                                                         \
  X(identity_avatars_get, false)                                                                      \
  X(identity_avatar_set_from_path, false)                                                             \
  X(identity_avatar_clear, false)                                                                     \
  X(fallback_avatar_cached, false)                                                                    \
  X(fallback_avatar_fetch, true)                                                                      \
  X(soundboard_upload, false)                                                                         \
  X(soundboard_list, true)                                                                            \
  X(soundboard_read, true)                                                                            \
  X(soundboard_delete, true)                                                                          \
  X(commons_app_fetch, true)                                                                          \
  X(identity_status, true)                                                                            \
  X(identity_status_all, true)
