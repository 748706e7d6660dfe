#pragma once
// `zelk validate-tool`: the pre-tool-use hook of coding agents. Reads one
// pending tool call as JSON, classifies it, lets the gate decide whatever can
// destroy work, prints the decision as one JSON line and announces allowed
// edits on Team Radar. It always exits 0: the decision travels in the JSON.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/validate_tool/classify.hpp"
#include "guard/validate_tool/gate.hpp"
#include "guard/validate_tool/services.hpp"
#include "zelk/repo.hpp"

namespace zelk::validate_tool {

struct HookServices {
  GateServices gate;
  RadarEmitter* radar = nullptr;  // null: no editing event is sent
};

struct HookResult {
  std::string stdout_text;
  int exit_code = 0;
};

// The services of the hook as its program entry runs it: the global
// configuration of the caller's context (its home and variables).
HookServices hook_services(const repo::Context& context);

// The whole hook, for the caller's context: its `cwd` stands for the
// directory the call came from when the payload names none (and is the base
// of a relative one), its home and variables give the global configuration,
// ZELK_AGENT among its variables names the editing agent, its clock places
// the window of covering intents. A safe action prints nothing, which leaves
// the call to the agent's own permission settings; every other action prints
// the gate's decision. Outside any repository (`resolve_repo_root` finds
// none) every path the call writes lies outside.
HookResult run(std::string_view stdin_text, const repo::Context& context, const HookServices& services = {});

// The payload as a tool call: an object with a string "tool_name"; nothing
// for anything else.
std::optional<ToolInvocation> parse_invocation(std::string_view stdin_text);

// The directory a payload's call runs in: `cwd` when it names an existing
// entry (a relative one taken against `base`, the caller's directory), else
// `base`. Relative only when `base` is and is needed.
std::filesystem::path call_directory(const std::optional<std::string>& cwd, const std::filesystem::path& base);

// The repository of a payload: from its call directory, the nearest
// directory upwards that holds `.git`; failing that the nearest holding
// `.zelk`, except `home`'s own (that one holds the user's global
// configuration, and makes no repository of the home). None when there is
// neither, or the call directory is relative (it is not known).
std::optional<std::filesystem::path> resolve_repo_root(const std::optional<std::string>& cwd,
                                                       const std::filesystem::path& base,
                                                       const std::optional<std::filesystem::path>& home = {});

// Symbols shorter than this are told apart from other words only by their
// exact name beside their file's name.
inline constexpr std::size_t kShortSymbol = 3;

// Lower-case words a covering intent must mention for a removed file or
// symbols: the file's name, its stem and its directories' names, and the
// symbols of kShortSymbol characters or more.
std::vector<std::string> delete_terms(std::string_view path, const std::vector<std::string>& symbols);
// Lower-case words a covering intent must mention for a shell command (one
// segment, its program first): the operands and the values of `name=value`
// words, with the last component of each path. Never the program's name,
// which an intent names for whatever it does.
std::vector<std::string> command_terms(std::string_view segment);
// What the gate is told about an action other than Safe. A file's terms are
// drawn from its path below `repo_root` when it is written under it: the
// directories that hold the work tree are no words of the change.
GateRequest gate_request_for(const Action& action, const std::filesystem::path& repo_root = {});
// The one output line (compact JSON and a newline).
std::string output_line(const Verdict& verdict);

// Announces an allowed edit of a file as an "editing" event, in the name of
// the payload's agent, else of ZELK_AGENT in the context, else "claude".
void auto_emit_editing(const ToolInvocation& invocation, std::string_view decision, const repo::Context& context,
                       RadarEmitter* radar);

}  // namespace zelk::validate_tool
