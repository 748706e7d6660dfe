#pragma once
// The answers of the workspace API as `zelk workspace` prints them: the
// answer as pretty JSON, or a short text per kind of answer. A field that is
// missing or of another type counts as absent; no renderer fails. Texts of
// the service are shown with their control characters replaced.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zelk/json.hpp"

namespace zelk::workspace_api::output {

using Renderer = std::function<std::string(const Json&)>;

// The answer as pretty JSON with --json, else the renderer's text; one line end after either.
void emit(std::ostream& out, bool json, const Json& answer, const Renderer& render);

// "  <label padded to 10> <value>\n" when `value` is a string member; else nothing.
void opt_line(std::string& text, std::string_view label, const Json& object, std::string_view key);

std::string render_workspace(const Json& answer);
std::string render_workspace_list(const Json& answer);
std::string render_prompt_ack(const Json& answer);
std::string render_messages(const Json& answer);
std::string render_models(const Json& answer);
std::string render_whoami(const Json& answer);

}  // namespace zelk::workspace_api::output
