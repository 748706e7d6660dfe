// The staged script sets and modules, in the order they are written.

#include <array>

#include "embedded_texts.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks {

std::string_view texts::text(std::string_view key) {
  for (const EmbeddedText& entry : embedded())
    if (entry.key == key) return entry.text;
  return {};
}

std::string_view texts::shared_post_tool_use() { return text("agent/on-post-tool-use.sh"); }

std::span<const ScriptFile> claude::scripts() {
  static const std::array<ScriptFile, 12> set = [] {
    constexpr std::array<std::string_view, 12> names{
        "should-use-structured.sh", "zelk-notify.sh",        "zelk-notify-rpc.sh",
        "build-payload.sh",         "on-session-start.sh",   "on-stop.sh",
        "on-prompt-submit.sh",      "on-permission-request.sh", "on-post-tool-use.sh",
        "on-pre-tool-use.sh",       "on-notification.sh",    "on-subagent-stop.sh",
    };
    std::array<ScriptFile, 12> out{};
    for (std::size_t i = 0; i < names.size(); ++i) {
      out[i] = ScriptFile{names[i], texts::text(std::string("claude/") + std::string(names[i]))};
    }
    return out;
  }();
  return set;
}

std::span<const ScriptFile> gemini::files() {
  static const std::array<ScriptFile, 10> set = [] {
    constexpr std::array<std::string_view, 10> names{
        "gemini-extension.json",      "hooks/hooks.json",      "scripts/should-use-structured.sh",
        "scripts/zelk-notify.sh",     "scripts/build-payload.sh", "scripts/on-session-start.sh",
        "scripts/on-stop.sh",         "scripts/on-prompt-submit.sh", "scripts/on-post-tool-use.sh",
        "scripts/on-notification.sh",
    };
    std::array<ScriptFile, 10> out{};
    for (std::size_t i = 0; i < names.size(); ++i)
      out[i] = ScriptFile{names[i], texts::text(std::string("gemini/") + std::string(names[i]))};
    return out;
  }();
  return set;
}

std::string_view opencode::plugin_module() { return texts::text("modules/zelk.js"); }

std::string_view pi::extension_module() { return texts::text("modules/zelk.ts"); }

}  // namespace zelk_hooks
