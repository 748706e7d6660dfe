// The settings screens: provider keys, switches and strict mode in the
// global configuration, the preferences file and the terminal profiles.

#include <cstdio>

#include <fmt/format.h>

#include "change_warm/change_warm.hpp"
#include "cmd_clips/cmd_clips.hpp"
#include "cmd_commons_app/cmd_commons_app.hpp"
#include "cmd_device/cmd_device.hpp"
#include "cmd_watcher/cmd_watcher.hpp"
#include "cmd_workspace_launch/cmd_workspace_launch.hpp"
#include "cmd_dialog/cmd_dialog.hpp"
#include "cmd_editors/cmd_editors.hpp"
#include "cmd_fallback_avatar/cmd_fallback_avatar.hpp"
#include "cmd_identity/cmd_identity.hpp"
#include "cmd_identity_avatar/cmd_identity_avatar.hpp"
#include "cmd_mobile_waitlist/cmd_mobile_waitlist.hpp"
#include "cmd_reset_files/cmd_reset_files.hpp"
#include "cmd_resources/cmd_resources.hpp"
#include "cmd_sample/cmd_sample.hpp"
#include "cmd_settings/cmd_settings.hpp"
#include "cmd_soundboard/cmd_soundboard.hpp"
#include "cmd_settings_prefs/cmd_settings_prefs.hpp"
#include "cmd_terminal_profiles/cmd_terminal_profiles.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {

using zelk::Json;

// Cuts blanks off both ends by position. For "  ab " the first kept index is 2 and the last is 3,
// so the length is 3 - 2 + 1 = 2 and the result is "ab". Blanks inside the text stay, and only the
// six ASCII characters in ws count as blank.
std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // Empty or all-blank text has to leave here: substr throws when its start is past the end, and
  // npos always is.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Turns a result without a value into a command's answer: success becomes JSON null, failure
// becomes the error's message as a JSON string. Commands that have nothing to report end in this.
Outcome done(const zelk::Result<void>& r) {
  if (!r) return std::unexpected(Json(r.error().message));
  return nullptr;
}

// A read-modify-write of the global configuration whose change cannot fail.
Outcome set_members(Call& call, std::function<void(cmd_settings::Raw&)> change) {
  // The callback always reports success, so an error answered from here comes from update_raw
  // itself. Callers pass lambdas holding references to their own locals, so the change may only
  // run before this call returns and must not be stored.
  return done(cmd_settings::update_raw(call.services.context, [&](cmd_settings::Raw& raw) -> zelk::Result<void> {
    change(raw);
    return {};
  }));
}

// The argument must decode as a boolean before the configuration is opened, so a wrong type
// changes nothing. The member is written for false as well, not erased.
Outcome set_flag(Call& call, const char* member) {
  auto enabled = Args(call).boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return set_members(call, [&](cmd_settings::Raw& raw) { raw[member] = *enabled; });
}

// A trimmed text, or the member removed when nothing is left.
void set_or_remove(cmd_settings::Raw& raw, const std::string& member, const std::string& value) {
  // Whether the value is blank is decided after trimming: "  /tmp/x " is stored as "/tmp/x", while
  // "   " erases the member just as "" does. No blank string is ever stored through this helper.
  const std::string t = trim(value);
  if (t.empty())
    raw.erase(member);
  else
    raw[member] = t;
}

}  // namespace

// The page receives what settings_view makes of the raw configuration, not the raw object itself.
Outcome settings_load(Call& call) {
  auto raw = cmd_settings::read_raw(call.services.context);
  if (!raw) return std::unexpected(Json(raw.error().message));
  return cmd_settings::settings_view(*raw);
}

Outcome settings_set_active_provider(Call& call) {
  auto provider = Args(call).text("provider");
  if (!provider) return std::unexpected(provider.error());
  // The lookup serves only as a check that the provider is known; the member name it yields is
  // dropped. An unknown provider ends here, before any update starts. The text is then stored
  // exactly as it was sent, without trimming.
  if (auto known = cmd_settings::provider_key_member(*provider); !known) return std::unexpected(Json(known.error().message));
  return set_members(call, [&](cmd_settings::Raw& raw) { raw["ai_provider"] = *provider; });
}

Outcome settings_set_provider_key(Call& call) {
  Args a(call);
  auto provider = a.text("provider");
  if (!provider) return std::unexpected(provider.error());
  auto key = a.text("key");
  if (!key) return std::unexpected(key.error());
  auto member = cmd_settings::provider_key_member(*provider);
  if (!member) return std::unexpected(Json(member.error().message));
  // The provider picks which member is written, and a blank key removes that member, which is how
  // a stored key is cleared. The choice in ai_provider is left as it was, even when the key
  // removed belongs to that provider.
  return set_members(call, [&](cmd_settings::Raw& raw) { set_or_remove(raw, *member, *key); });
}

Outcome settings_set_telemetry(Call& call) {
  auto enabled = Args(call).boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return set_members(call, [&](cmd_settings::Raw& raw) {
    raw["telemetry_enabled"] = *enabled;
    // Either answer counts as a decision: enabled = false stores false above and true here. Both
    // members are set in the same update, so the choice and the mark that it was made are handed
    // over together.
    raw["telemetry_consent_decided"] = true;
  });
}

Outcome settings_set_dev_mode(Call& call) { return set_flag(call, "dev_mode"); }
Outcome settings_set_local_embeddings(Call& call) { return set_flag(call, "use_local_embeddings"); }

Outcome settings_set_worktree_base(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  // A blank path removes the member. The path is not looked up on disk here, so one that does not
  // exist is accepted.
  return set_members(call, [&](cmd_settings::Raw& raw) { set_or_remove(raw, "worktree_base_path", *path); });
}

// Turning the mode on does not look at the passcode hash; only turning it off does.
Outcome settings_enable_strict_unlocked(Call& call) {
  return set_members(call, [](cmd_settings::Raw& raw) { raw["strict_gatekeeper_mode"] = true; });
}

Outcome settings_disable_strict_unlocked(Call& call) {
  return done(cmd_settings::update_raw(call.services.context, [](cmd_settings::Raw& raw) -> zelk::Result<void> {
    // The test sits inside the update so that it reads the same raw object the next step changes.
    // Testing a separate earlier read could miss a passcode set in between. The mere presence of
    // the hash refuses the change; no passcode is asked for or compared here.
    if (cmd_settings::str_field(raw, "strict_mode_passcode_hash"))
      return zelk::fail("strict mode is passcode-locked; disable from `zelk config reset-passcode`");
    raw["strict_gatekeeper_mode"] = false;
    return {};
  }));
}

Outcome settings_telemetry_show(Call& call) {
  auto view = cmd_settings::telemetry_view(call.services.context);
  if (!view) return std::unexpected(Json(view.error().message));
  // The value sits inside a local result object, so returning it plainly would copy the whole JSON
  // tree. The explicit move avoids that, here and in the other bodies that return this way.
  return std::move(*view);
}

Outcome settings_telemetry_clear(Call& call) { return done(cmd_settings::telemetry_clear(call.services.context)); }

Outcome settings_prefs_load(Call& call) {
  auto stored = cmd_settings_prefs::load_stored(call.services.context);
  if (!stored) return std::unexpected(Json(stored.error().message));
  // There are two layers to unwrap: the outer result says whether the read worked, the inner one
  // whether anything was stored. Nothing stored is answered with null, so the page can tell it
  // from a failed read.
  if (!*stored) return nullptr;
  return cmd_settings_prefs::to_json(**stored);
}

Outcome settings_prefs_save(Call& call) {
  auto value = Args(call).json("settings");
  if (!value) return std::unexpected(value.error());
  // Decoding comes before the update, so malformed settings are reported as a bad argument and the
  // stored ones are never opened.
  auto incoming = cmd_settings_prefs::from_json(*value);
  if (!incoming) return std::unexpected(Json(invalid_args_text("settings", call.entry.name, incoming.error().message)));
  return done(cmd_settings_prefs::update_app_settings(call.services.context,
                                                      [&](cmd_settings_prefs::AppSettings& stored) -> zelk::Result<void> {
                                                        // The incoming settings are merged into the stored
                                                        // object in place rather than assigned over it.
                                                        // Which stored values survive is decided by
                                                        // merge_for_save, so a new preference may need
                                                        // handling there too.
                                                        cmd_settings_prefs::merge_for_save(stored, *incoming);
                                                        return {};
                                                      }));
}

Outcome terminal_profile_list(Call& call) {
  auto list = cmd_terminal_profiles::terminal_profile_list(call.services.context);
  if (!list) return std::unexpected(Json(list.error().message));
  // Starting from an explicit array makes an empty list answer [] instead of null. The profiles
  // are encoded by the preferences module, whose to_json also serves the single-profile command
  // below.
  Json out = Json::array();
  for (const auto& p : *list) out.push_back(cmd_settings_prefs::to_json(p));
  return out;
}

Outcome terminal_profile_get(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto profile = cmd_terminal_profiles::terminal_profile_get(call.services.context, *id);
  if (!profile) return std::unexpected(Json(profile.error().message));
  // A lookup that works but finds no profile answers null, not an error.
  if (!*profile) return nullptr;
  return cmd_settings_prefs::to_json(**profile);
}

Outcome terminal_profile_default(Call& call) {
  auto id = cmd_terminal_profiles::terminal_profile_default(call.services.context);
  if (!id) return std::unexpected(Json(id.error().message));
  // No default profile is a normal state and answers null. The first dereference opens the result,
  // the second the optional id inside it.
  if (!*id) return nullptr;
  return **id;
}

Outcome terminal_profile_set_default(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  return done(cmd_terminal_profiles::terminal_profile_set_default(call.services.context, *id));
}

// No picker on this platform: the argument is checked, then the fixed answer.
Outcome dialog_pick(Call& call) {
  auto value = Args(call).json("args");
  if (!value) return std::unexpected(value.error());
  // Only a failure matters here; the decoded arguments are not used. Malformed arguments thus get
  // their own text, while well-formed ones fall through to the fixed answer.
  if (auto read = cmd_dialog::read_pick_args(*value); !read)
    return std::unexpected(Json(invalid_args_text("args", call.entry.name, read.error().message)));
  return std::unexpected(Json(std::string(cmd_dialog::kPickUnavailable)));
}

Outcome zelk_global_room_id(Call&) { return Json(std::string(cmd_device::kGlobalRoomId)); }

Outcome device_room_id(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // A signed override that does not verify is told on the program's error stream.
  return cmd_device::room_id_for_repo(call.services.context, *root,
                                      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

// Changes only the fields that were sent, then answers with the device as saved. Both arguments
// are decoded before the device is loaded, so a wrongly typed email cannot leave a new display
// name saved on its own.
Outcome device_update(Call& call) {
  Args a(call);
  auto name = a.opt_text("displayName");
  if (!name) return std::unexpected(name.error());
  auto email = a.opt_text("email");
  if (!email) return std::unexpected(email.error());
  auto d = cmd_device::load_or_create_device(call.services.context);
  if (!d) return std::unexpected(Json(d.error().message));
  // An absent or blank value keeps the stored one, unlike set_or_remove, where blank means remove;
  // a field therefore cannot be emptied through this command. With displayName "  Desk 1 " and no
  // email, the name becomes "Desk 1" and the email stays as loaded.
  if (*name && !trim(**name).empty()) d->display_name = trim(**name);
  if (*email && !trim(**email).empty()) d->email = trim(**email);
  // The save runs even when neither field changed. On failure the caller gets the error and not
  // the edited device.
  if (auto saved = cmd_device::save_device(call.services.context, *d); !saved)
    return std::unexpected(Json(saved.error().message));
  return cmd_device::to_json(*d);
}

Outcome device_identity_for_repo(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto d = cmd_device::effective_identity(call.services.context, *root);
  if (!d) return std::unexpected(Json(d.error().message));
  return cmd_device::to_json(*d);
}

Outcome device_identity(Call& call) {
  auto d = cmd_device::load_or_create_device(call.services.context);
  if (!d) return std::unexpected(Json(d.error().message));
  return cmd_device::to_json(*d);
}

Outcome git_reset_files(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto count = cmd_reset_files::reset_files(*root);
  if (!count) return std::unexpected(Json(count.error().message));
  return *count;
}

Outcome editors_list(Call& call) { return cmd_editors::editors_list(call.services.context); }

Outcome editor_open(Call& call) {
  Args a(call);
  auto path = a.text("path");
  if (!path) return std::unexpected(path.error());
  auto id = a.text("editorId");
  if (!id) return std::unexpected(id.error());
  return done(cmd_editors::editor_open(call.services.context, *path, *id));
}

Outcome watch_repo(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // The registry is found by its type in the shared state, and unwatch_repo must look up the same
  // type to reach the watches started here. It can be missing, so it is tested before use.
  auto registry = call.services.state.get<cmd_watcher::WatcherRegistry>();
  if (!registry) return std::unexpected(Json(state_not_managed("registry", call.entry.name)));
  return done(registry->watch(*root, call.services.events));
}

Outcome unwatch_repo(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto registry = call.services.state.get<cmd_watcher::WatcherRegistry>();
  if (!registry) return std::unexpected(Json(state_not_managed("registry", call.entry.name)));
  // Nothing comes back from unwatch, so the answer is null whether or not this repository was
  // being watched.
  registry->unwatch(*root);
  return nullptr;
}

Outcome watch_commits(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // Commit watches live in a registry of their own, apart from the one watch_repo uses. Stopping
  // one kind of watch for a repository leaves the other running, so a caller that started both
  // must stop both.
  auto registry = call.services.state.get<change_warm::CommitWatchRegistry>();
  if (!registry) return std::unexpected(Json(state_not_managed("registry", call.entry.name)));
  return done(registry->watch(*root));
}

Outcome unwatch_commits(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto registry = call.services.state.get<change_warm::CommitWatchRegistry>();
  if (!registry) return std::unexpected(Json(state_not_managed("registry", call.entry.name)));
  registry->unwatch(*root);
  return nullptr;
}

Outcome resource_snapshot(Call& call) {
  auto root = Args(call).opt_text("root");
  if (!root) return std::unexpected(root.error());
  // An absent root is not an error: the empty optional is passed on and resource_snapshot settles
  // what it means.
  return cmd_resources::resource_snapshot(call.services.context, *root);
}

Outcome identity_avatars_get(Call& call) {
  return cmd_identity_avatar::map_json(cmd_identity_avatar::read_map(call.services.context));
}

Outcome identity_avatar_set_from_path(Call& call) {
  Args a(call);
  auto email = a.text("email");
  if (!email) return std::unexpected(email.error());
  auto path = a.text("path");
  if (!path) return std::unexpected(path.error());
  auto url = cmd_identity_avatar::identity_avatar_set_from_path(call.services.context, *email, *path);
  if (!url) return std::unexpected(Json(url.error().message));
  return *url;
}

Outcome identity_avatar_clear(Call& call) {
  auto email = Args(call).text("email");
  if (!email) return std::unexpected(email.error());
  return done(cmd_identity_avatar::identity_avatar_clear(call.services.context, *email));
}

Outcome fallback_avatar_cached(Call& call) {
  auto keys = Args(call).list("keys");
  if (!keys) return std::unexpected(keys.error());
  std::vector<std::string> texts;
  // All keys are checked and copied before the cache is asked, so the command is all or nothing:
  // ["a", 3] fails at the second element and "a" is never looked up. The error names the argument
  // as a whole, not the position.
  for (const Json& k : *keys) {
    if (!k.is_string())
      return std::unexpected(Json(invalid_args_text("keys", call.entry.name, "invalid type: expected a string")));
    texts.push_back(k.get<std::string>());
  }
  return cmd_fallback_avatar::fallback_avatar_cached(call.services.context, texts);
}

Outcome fallback_avatar_fetch(Call& call) {
  auto key = Args(call).text("key");
  if (!key) return std::unexpected(key.error());
  // Lines the fetch reports along the way go to the error stream through the callback; the page
  // sees only the resulting text or the final error.
  auto url = cmd_fallback_avatar::fallback_avatar_fetch(
      call.services.context, *key, cmd_fallback_avatar::service_origin(),
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (!url) return std::unexpected(Json(url.error().message));
  return *url;
}

Outcome soundboard_upload(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  auto ext = a.text("ext");
  if (!ext) return std::unexpected(ext.error());
  auto array = a.json("bytes");
  if (!array) return std::unexpected(array.error());
  // Bytes that do not decode are reported as a bad argument, while a refusal by upload passes on
  // its own message. Decoding first means upload only ever gets a complete byte sequence.
  auto bytes = cmd_soundboard::json_bytes(*array);
  if (!bytes) return std::unexpected(Json(invalid_args_text("bytes", call.entry.name, bytes.error().message)));
  auto clip = cmd_soundboard::upload(call.services.context, *root, *name, *ext, *bytes);
  if (!clip) return std::unexpected(Json(clip.error().message));
  return cmd_soundboard::to_json(*clip);
}

Outcome soundboard_list(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto clips = cmd_soundboard::list(call.services.context, *root);
  if (!clips) return std::unexpected(Json(clips.error().message));
  Json out = Json::array();
  for (const auto& c : *clips) out.push_back(cmd_soundboard::to_json(c));
  return out;
}

Outcome soundboard_read(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto id = a.text("clipId");
  if (!id) return std::unexpected(id.error());
  auto bytes = cmd_soundboard::read(call.services.context, *root, *id);
  if (!bytes) return std::unexpected(Json(bytes.error().message));
  // The bytes travel back as JSON built by the same module that decodes them in soundboard_upload,
  // so a change to either form has to consider both.
  return cmd_soundboard::bytes_json(*bytes);
}

Outcome soundboard_delete(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto id = a.text("clipId");
  if (!id) return std::unexpected(id.error());
  return done(cmd_soundboard::remove(call.services.context, *root, *id));
}

Outcome commons_app_fetch(Call& call) {
  Args a(call);
  auto app = a.text("app");
  if (!app) return std::unexpected(app.error());
  auto url = a.text("url");
  if (!url) return std::unexpected(url.error());
  auto reply = cmd_commons_app::commons_app_fetch(*app, *url);
  if (!reply) return std::unexpected(Json(reply.error().message));
  return std::move(*reply);
}

namespace {
// The team roster is not built in this program yet: every repository's
// identity answers that, and the page shows it.
cmd_identity::TeamIdentityFn roster_seam(const Call& call) {
  // The text is built now and captured by value, because the returned function outlives this one
  // and must not reach back into the call. It carries the name of the command being run, so
  // identity_status and identity_status_all give different texts.
  const std::string text = fmt::format("command {} is not built yet ({})", call.entry.name, owner_name(76));
  return [text](const std::string&) -> zelk::Result<cmd_identity::TeamIdentity> { return zelk::fail(text); };
}
}  // namespace

Outcome identity_status(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto status = cmd_identity::identity_status(*root, roster_seam(call));
  if (!status) return std::unexpected(Json(status.error().message));
  return std::move(*status);
}

// Two kinds of failure are treated differently. An element that is not a string ends the whole
// command and drops the entries gathered so far.
Outcome identity_status_all(Call& call) {
  auto roots = Args(call).list("repoRoots");
  if (!roots) return std::unexpected(roots.error());
  Json out = Json::array();
  for (const Json& r : *roots) {
    if (!r.is_string())
      return std::unexpected(Json(invalid_args_text("repoRoots", call.entry.name, "invalid type: expected a string")));
    // A repository whose status fails is left out without a word. Three roots with a failing
    // second one give two entries, so the page cannot match answers to roots by position.
    if (auto status = cmd_identity::identity_status(r.get<std::string>(), roster_seam(call))) out.push_back(std::move(*status));
  }
  return out;
}

// The program's own version, as its built-in configuration names it.
constexpr const char* kAppVersion = "0.19.55";

Outcome mobile_waitlist_join(Call& call) {
  Args a(call);
  auto email = a.text("email");
  if (!email) return std::unexpected(email.error());
  auto name = a.opt_text("name");
  if (!name) return std::unexpected(name.error());
  auto platform_value = a.json("platform");
  if (!platform_value) return std::unexpected(platform_value.error());
  // The platform is mapped to its typed value before join is called, so an unknown one is reported
  // as a bad argument and nothing is sent on.
  auto platform = cmd_mobile_waitlist::platform_of(*platform_value);
  if (!platform)
    return std::unexpected(Json(invalid_args_text("platform", call.entry.name,
                                                  "unknown variant, expected one of `ios`, `android`, `both`")));
  auto state = cmd_mobile_waitlist::join(call.services.context, cmd_mobile_waitlist::service_origin(), *email, *name,
                                         *platform, kAppVersion);
  if (!state) return std::unexpected(Json(state.error().message));
  return std::move(*state);
}

Outcome mobile_waitlist_status(Call& call) {
  auto state = cmd_mobile_waitlist::mobile_waitlist_status(call.services.context);
  if (!state) return std::unexpected(Json(state.error().message));
  return std::move(*state);
}

Outcome workspace_launch(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto branch = a.text("branch");
  if (!branch) return std::unexpected(branch.error());
  auto start = a.text("startRaw");
  if (!start) return std::unexpected(start.error());
  auto agents_value = a.json("agents");
  if (!agents_value) return std::unexpected(agents_value.error());
  auto agents = cmd_workspace_launch::read_specs(*agents_value);
  if (!agents) return std::unexpected(Json(invalid_args_text("agents", call.entry.name, agents.error().message)));
  // Columns first, then rows, in the same order as keys below; the loop pairs them by index. These
  // defaults hold for a size that is absent or null.
  std::uint16_t size[2] = {120, 32};
  const char* keys[2] = {"cols", "rows"};
  for (int i = 0; i < 2; ++i) {
    auto v = a.opt_json(keys[i]);
    if (!v) return std::unexpected(v.error());
    if (!*v || (*v)->is_null()) continue;
    // The type test must come first, since it rules out negatives, fractions and texts before the
    // value is read. Reading 64 bits lets the range be checked before narrowing: 65535 passes and
    // 65536 is refused, where a bare cast would have turned it into 0. Zero is accepted.
    if (!(*v)->is_number_unsigned() || (*v)->get<std::uint64_t>() > 65535)
      return std::unexpected(Json(invalid_args_text(keys[i], call.entry.name, "invalid value, expected u16")));
    size[i] = static_cast<std::uint16_t>((*v)->get<std::uint64_t>());
  }
  // Agent terminals are not built in this program yet: each agent is listed
  // in the manifest's errors with that text.
  const std::string not_built = fmt::format("command agent_pty_open is not built yet ({})", owner_name(53));
  // The opener holds not_built by reference, so it may only be called while this launch runs. It
  // fails for each request with the same text, whatever the request holds.
  auto manifest = cmd_workspace_launch::workspace_launch(
      call.services.context, *root, *branch, *start, *agents, size[0], size[1],
      [&](const cmd_workspace_launch::OpenRequest&) -> zelk::Result<Json> { return zelk::fail(not_built); });
  if (!manifest) return std::unexpected(Json(manifest.error().message));
  return std::move(*manifest);
}

Outcome seed_sample_project(Call& call) {
  const std::filesystem::path resources = cmd_sample::resource_dir();
  // The zelk program shipped beside this one, else the one on the search path.
  const std::filesystem::path sibling = resources.parent_path() / "zelk";
  std::error_code ec;
  // The form taking an error code does not throw. A path that cannot be examined counts as
  // missing, and the bare name is used instead.
  const std::string zelk = std::filesystem::exists(sibling, ec) ? sibling.string() : "zelk";
  auto seeded = cmd_sample::seed_sample_project(call.services.context, resources, zelk);
  if (!seeded) return std::unexpected(Json(seeded.error().message));
  return std::move(*seeded);
}

namespace {
// The counterpart of done for results that carry JSON: the value is passed through and a failure
// becomes its message. Taking the result by value lets the JSON be moved out.
Outcome answer(zelk::Result<Json> r) {
  if (!r) return std::unexpected(Json(r.error().message));
  return std::move(*r);
}
}  // namespace

Outcome clips_list(Call& call) { return answer(cmd_clips::list(call.services.context)); }

Outcome clips_save_image(Call& call) {
  Args a(call);
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  auto data = a.text("dataB64");
  if (!data) return std::unexpected(data.error());
  // The image data is handed on as the text it arrived in; nothing is decoded here, so a decoding
  // failure would come back as an error from save_image.
  return answer(cmd_clips::save_image(call.services.context, *name, *data));
}

Outcome clips_save_file(Call& call) {
  auto path = Args(call).text("origPath");
  if (!path) return std::unexpected(path.error());
  // A relative path is taken from the program's own folder, as the page means it.
  std::filesystem::path source(*path);
  // With a working folder of /work, "img/a.png" becomes /work/img/a.png; an absolute path is used
  // as sent.
  if (source.is_relative()) source = call.services.context.cwd / source;
  return answer(cmd_clips::import_external_file(call.services.context, source));
}

Outcome clips_remove(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  return done(cmd_clips::remove(call.services.context, *id));
}

Outcome clips_clear(Call& call) { return done(cmd_clips::clear(call.services.context)); }

Outcome clips_read_dataurl(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto url = cmd_clips::read_dataurl(call.services.context, *id);
  if (!url) return std::unexpected(Json(url.error().message));
  return *url;
}

Outcome clips_copy_image_to_os(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  // The clip is read before the clipboard is looked at, so a clip that cannot be read is reported
  // as such even where there is no display.
  auto bytes = cmd_clips::read_image_clip(call.services.context, *id);
  if (!bytes) return std::unexpected(Json(bytes.error().message));
  if (!call.services.clipboard) return std::unexpected(Json("decode: there is no display to copy the image to"));
  // The sense is reversed compared with the results above: set_image gives back something only
  // when it failed, and that is the error text. An empty return means the image was set.
  if (auto failed = call.services.clipboard->set_image(*bytes)) return std::unexpected(Json("decode: " + *failed));
  return nullptr;
}

// The pointer is tested first, so without a clipboard the answer is false and has_image is not
// called. The page gets a plain boolean either way, never an error.
Outcome clipboard_has_image(Call& call) { return call.services.clipboard && call.services.clipboard->has_image(); }

}  // namespace zelk_shell::dispatch::bodies
