/*
 * Adds, finds and removes zelk's hook entry in the agent's JSON settings file. Both changing calls
 * take the repository's lock, load the document, edit it in memory and write it back whole; the
 * lock is held until they return. is_wired only reads and takes no lock. All of them recognise an
 * entry through is_ours, and a call that finds nothing to change returns without writing.
 */
#include "setup/tool_gate/agent_hook.hpp"

#include <fmt/format.h>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::tool_gate {

namespace stdfs = std::filesystem;

namespace {

stdfs::path settings_path(const stdfs::path& root) { return root / ".claude" / "settings.json"; }

// Looks for the command as a substring, so "/usr/local/bin/zelk validate-tool" counts as ours too.
// The file may hold any JSON, hence the type checks before each access; an entry of another shape
// is simply not ours.
bool is_ours(const Json& entry) {
  if (!entry.is_object() || !entry.contains("hooks") || !entry["hooks"].is_array()) return false;
  for (const auto& h : entry["hooks"]) {
    if (h.is_object() && h.contains("command") && h["command"].is_string() &&
        h["command"].get<std::string>().find(kCommand) != std::string::npos)
      return true;
  }
  return false;
}

// Removes `key` by moving the object's last member into its place.
void swap_remove(Json& obj, const std::string& key) {
  // Taking PreToolUse out of {PreToolUse, Stop, PostToolUse} gives {PostToolUse, Stop}. The key
  // must be present: without it the last member would be skipped below and never put back. Both
  // calls in remove pass a key that is there.
  Json rebuilt = Json::object();
  std::string last;
  for (auto it = obj.begin(); it != obj.end(); ++it) last = it.key();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // The last member is skipped at its old position because it is written where the removed key
    // stood. When the removed key is itself the last, nothing moves.
    if (it.key() == last && last != key) continue;
    if (it.key() == key) {
      if (last != key) rebuilt[last] = obj[last];
      continue;
    }
    rebuilt[it.key()] = it.value();
  }
  obj = std::move(rebuilt);
}

Result<void> write(const stdfs::path& path, const Json& doc, bool create_dirs) {
  fs::WriteOptions opts;
  opts.create_dirs = create_dirs;
  return fs::write_bytes(path, json::dump_pretty(doc) + "\n", opts);
}

}  // namespace

Result<Json> load_settings(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) {
    // Only a missing file counts as empty settings. Any other read error is passed on, or ensure
    // would replace a file it could not read.
    if (text.error().reason == Reason::not_found) return Json::object();
    return std::unexpected(text.error());
  }
  if (text::trim(*text).empty()) return Json::object();
  auto doc = json::parse(*text);
  if (!doc)
    return std::unexpected(Error{
        fmt::format("{} is not valid JSON ({}); refusing to overwrite", path.string(), doc.error().message),
        Reason::invalid_data});
  return *doc;
}

Json our_entry() {
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = std::string(kCommand);
  Json entry = Json::object();
  entry["matcher"] = std::string(kMatcher);
  entry["hooks"] = Json::array({hook});
  return entry;
}

// The settings are shared with the agent and with every other zelk process
// of the repository: each change is read, made and written under the
// repository's lock of the agents' files, so two of ours never write over
// each other and no lock file of ours stands beside the user's.
namespace {
Result<fs::FileLock> lock_settings(const stdfs::path& root) {
  return fs::FileLock::acquire(repo::Layout(root).agent_files_lock());
}
}  // namespace

// Looks no further than the first entry of ours. If its matcher equals kMatcher the file stays
// untouched, even when the command has a path in front; otherwise the entry is replaced. With no
// entry of ours, one is appended after the user's.
Result<HookWiring> ensure(const stdfs::path& root) {
  const auto path = settings_path(root);
  auto lock = lock_settings(root);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_settings(path);
  if (!loaded) return std::unexpected(loaded.error());
  Json doc = std::move(*loaded);
  // Valid JSON of the wrong shape is replaced level by level: a top-level `[1]` becomes an empty
  // object, as does a `hooks` that is no object, and a `PreToolUse` that is no array becomes an
  // empty one.
  if (!doc.is_object()) doc = Json::object();
  if (!doc.contains("hooks") || !doc["hooks"].is_object()) doc["hooks"] = Json::object();
  Json& hooks = doc["hooks"];
  if (!hooks.contains("PreToolUse") || !hooks["PreToolUse"].is_array()) hooks["PreToolUse"] = Json::array();
  Json& pre = hooks["PreToolUse"];
  HookWiring outcome = HookWiring::Added;
  bool placed = false;
  for (auto& entry : pre) {
    if (!is_ours(entry)) continue;
    if (entry.contains("matcher") && entry["matcher"].is_string() && entry["matcher"].get<std::string>() == kMatcher)
      return HookWiring::AlreadyWired;
    // Assigning through the reference keeps the entry's place in the array, so the order of the
    // user's entries around it does not change.
    entry = our_entry();
    outcome = HookWiring::Refreshed;
    placed = true;
    break;
  }
  if (!placed) pre.push_back(our_entry());
  if (auto w = write(path, doc, true); !w) return std::unexpected(w.error());
  return outcome;
}

Result<bool> remove(const stdfs::path& root) {
  const auto path = settings_path(root);
  std::error_code ec;
  // Checked before locking, so a repository without the file needs no lock. symlink_status looks
  // at a link itself, so a dangling link counts as present here.
  if (!stdfs::exists(stdfs::symlink_status(path, ec))) return false;
  auto lock = lock_settings(root);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_settings(path);
  if (!loaded) return std::unexpected(loaded.error());
  Json doc = std::move(*loaded);
  if (!doc.is_object() || !doc.contains("hooks") || !doc["hooks"].is_object()) return false;
  Json& hooks = doc["hooks"];
  if (!hooks.contains("PreToolUse") || !hooks["PreToolUse"].is_array()) return false;
  Json kept = Json::array();
  bool dropped = false;
  for (const auto& entry : hooks["PreToolUse"]) {
    if (is_ours(entry)) dropped = true;
    else kept.push_back(entry);
  }
  // Returning here keeps the user's own formatting, which a rewrite would replace with the
  // pretty-printed form.
  if (!dropped) return false;
  hooks["PreToolUse"] = std::move(kept);
  // Containers left empty go too, from the inside out: removing the sole entry that ensure put
  // into a new file leaves `{}`.
  if (hooks["PreToolUse"].empty()) swap_remove(hooks, "PreToolUse");
  if (hooks.empty()) swap_remove(doc, "hooks");
  if (auto w = write(path, doc, false); !w) return std::unexpected(w.error());
  return true;
}

// A file that cannot be read or parsed counts as not wired. The matcher is not looked at, so an
// outdated entry that ensure would refresh still gives true.
bool is_wired(const stdfs::path& root) {
  auto doc = load_settings(settings_path(root));
  if (!doc || !doc->is_object() || !doc->contains("hooks") || !(*doc)["hooks"].is_object()) return false;
  const Json& hooks = (*doc)["hooks"];
  if (!hooks.contains("PreToolUse") || !hooks["PreToolUse"].is_array()) return false;
  for (const auto& e : hooks["PreToolUse"])
    if (is_ours(e)) return true;
  return false;
}

}  // namespace zelk::tool_gate
