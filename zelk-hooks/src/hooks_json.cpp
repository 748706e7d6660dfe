// Merging of the system's hook groups into an agent's JSON hooks file.

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::hooks_json {

namespace {

// A group is ours when every hook in its non-empty "hooks" array runs a
// command inside our scripts directory; mixed groups belong to the user.
bool is_own_group(const zelk::Json& group, std::string_view marker) {
  if (!group.is_object()) return false;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array() || hooks->empty()) return false;
  for (const auto& hook : *hooks) {
    if (!hook.is_object()) return false;
    auto command = hook.find("command");
    if (command == hook.end() || !command->is_string()) return false;
    if (command->get_ref<const std::string&>().find(marker) == std::string::npos) return false;
  }
  return true;
}

zelk::Json group_for(const Stamp& stamp) {
  zelk::Json hook = zelk::Json::object();
  hook["type"] = "command";
  hook["command"] = stamp.command;
  zelk::Json group = zelk::Json::object();
  group["hooks"] = zelk::Json::array({hook});
  if (stamp.matcher) group["matcher"] = *stamp.matcher;
  return group;
}

}  // namespace

// Returns false with the document unchanged when the root or its `hooks` value is not an object.
// Otherwise a stamped event's array ends up with its current group: `[user, old ours]` becomes
// `[user, new ours]`, and a second run gives the same result.
bool merge(zelk::Json& root, std::span<const Stamp> stamps, std::string_view marker) {
  if (!root.is_object()) return false;
  auto found = root.find("hooks");
  if (found == root.end()) {
    root["hooks"] = zelk::Json::object();
  } else if (!found->is_object()) {
    return false;
  }
  zelk::Json& hooks = root["hooks"];

  for (const Stamp& stamp : stamps) {
    const zelk::Json group = group_for(stamp);
    if (!hooks.contains(stamp.event)) hooks[stamp.event] = zelk::Json::array();
    zelk::Json& groups = hooks[stamp.event];
    // An event the user has given another shape is left as it is.
    if (!groups.is_array()) continue;

    zelk::Json kept = zelk::Json::array();
    bool present = false;
    for (auto& existing : groups) {
      const bool same = detail::json_equal(existing, group);
      // Drops our group from an earlier command or matcher; a group equal to the new one is kept,
      // so its place among the user's groups does not change.
      if (is_own_group(existing, marker) && !same) continue;
      present = present || same;
      kept.push_back(std::move(existing));
    }
    if (!present) kept.push_back(group);
    groups = std::move(kept);
  }

  // Events with an empty array are removed, also those that were empty before the call. `erase`
  // returns the next iterator, so the loop advances by itself just in the other branch.
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (it.value().is_array() && it.value().empty())
      it = hooks.erase(it);
    else
      ++it;
  }
  return true;
}

// Creates missing parent directories first; if that fails it returns false before the file is
// touched.
bool merge_file(const stdfs::path& path, std::span<const Stamp> stamps, std::string_view marker) {
  std::error_code ec;
  if (path.has_parent_path()) {
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return false;
  }
  return detail::update_json_object(path, [&](zelk::Json& doc) { return merge(doc, stamps, marker); });
}

}  // namespace zelk_hooks::hooks_json
