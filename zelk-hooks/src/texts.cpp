// The staged script sets and modules, in the order they are written.

#include <array>
#include <string>

#include "embedded_texts.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks {

std::string_view texts::text(std::string_view key) {
  for (const EmbeddedText& entry : embedded())
    if (entry.key == key) return entry.text;
  return {};
}

std::string_view texts::shared_post_tool_use() { return text("agent/on-post-tool-use.sh"); }

namespace {

// The scripts every agent's hook set carries alike live once under agent/;
// build-payload.sh names the agent its payloads come from.
constexpr std::array<std::string_view, 2> kShared{"should-use-structured.sh", "zelk-notify.sh"};
constexpr std::string_view kPayload = "build-payload.sh";
constexpr std::string_view kAgentMark = "@AGENT@";

std::string payload_script(std::string_view agent) {
  std::string out(texts::text(std::string("agent/") + std::string(kPayload)));
  if (const auto at = out.find(kAgentMark); at != std::string::npos) out.replace(at, kAgentMark.size(), agent);
  return out;
}

// The staged text of one script: `dir` is the agent's own folder of texts,
// `file` the script's name within its set.
std::string_view script_text(std::string_view dir, std::string_view file, const std::string& payload) {
  std::string_view base = file.substr(file.rfind('/') + 1);
  if (base == kPayload) return payload;
  for (std::string_view shared : kShared)
    if (base == shared) return texts::text(std::string("agent/") + std::string(shared));
  return texts::text(std::string(dir) + std::string(file));
}

}  // namespace

std::span<const ScriptFile> claude::scripts() {
  static const std::array<ScriptFile, 12> set = [] {
    constexpr std::array<std::string_view, 12> names{
        "should-use-structured.sh", "zelk-notify.sh",        "zelk-notify-rpc.sh",
        "build-payload.sh",         "on-session-start.sh",   "on-stop.sh",
        "on-prompt-submit.sh",      "on-permission-request.sh", "on-post-tool-use.sh",
        "on-pre-tool-use.sh",       "on-notification.sh",    "on-subagent-stop.sh",
    };
    static const std::string payload = payload_script("claude");
    std::array<ScriptFile, 12> out{};
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = ScriptFile{names[i], script_text("claude/", names[i], payload)};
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
    static const std::string payload = payload_script("gemini");
    std::array<ScriptFile, 10> out{};
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = ScriptFile{names[i], script_text("gemini/", names[i], payload)};
    return out;
  }();
  return set;
}

std::string_view opencode::plugin_module() { return texts::text("modules/zelk.js"); }

std::string_view pi::extension_module() { return texts::text("modules/zelk.ts"); }

}  // namespace zelk_hooks
