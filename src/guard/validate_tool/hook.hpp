#pragma once
// `zelk validate-tool`: the pre-tool-use hook of coding agents. Reads one
// pending tool call as JSON, classifies it, lets the gate decide whatever can
// destroy work, prints the decision as one JSON line and announces allowed
// edits on Team Radar. It always exits 0: the decision travels in the JSON.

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

// The whole hook, for the caller's context: its `cwd` stands for the
// directory the call came from when the payload names none (and is the base
// of a relative one), its home and variables give the global configuration,
// ZELK_AGENT among its variables names the editing agent, its clock places
// the window of covering intents. A safe action prints nothing, which leaves
// the call to the agent's own permission settings; every other action prints
// the gate's decision.
HookResult run(std::string_view stdin_text, const repo::Context& context, const HookServices& services = {});

// The payload as a tool call: an object with a string "tool_name"; nothing
// for anything else.
std::optional<ToolInvocation> parse_invocation(std::string_view stdin_text);

// The repository of a payload: from `cwd` when it names an existing entry
// (else from `base`, the caller's directory, which a relative `cwd` is also
// taken against), the nearest directory upwards that holds `.git`; failing
// that the nearest holding `.zelk`; failing that the start directory. The
// result is relative only when `base` is and is needed.
std::filesystem::path resolve_repo_root(const std::optional<std::string>& cwd, const std::filesystem::path& base);

// Lower-case words a covering intent must mention for a removed file or symbols.
std::vector<std::string> delete_terms(std::string_view path, const std::vector<std::string>& symbols);
// Lower-case words a covering intent must mention for a shell command.
std::vector<std::string> command_terms(std::string_view segment);
// What the gate is told about an action other than Safe.
GateRequest gate_request_for(const Action& action);
// The one output line (compact JSON and a newline).
std::string output_line(const Verdict& verdict);

// Announces an allowed edit of a file as an "editing" event, in the name of
// the payload's agent, else of ZELK_AGENT in the context, else "claude".
void auto_emit_editing(const ToolInvocation& invocation, std::string_view decision, const repo::Context& context,
                       RadarEmitter* radar);

}  // namespace zelk::validate_tool
