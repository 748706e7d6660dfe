#pragma once
// The tools: one definition each (name, handler, argument table, catalogue
// entry), listed in catalogue order by the rows of tools/table.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_query/summary.hpp"
#include "mcp/tools/table.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::session {
class SessionDerudur;
}
namespace zelk::sentinel {
class SentinelDerudur;
}

namespace zelk::mcp {

class McpServer;
struct McpContext;

// One argument of a tool's table. The table lists every argument the tool
// reads, each with the JSON type its schema gives; one with a message is one
// the call must pass, in table order, before the handler runs, and the message
// is the error text when it fails. An argument the tool reads though its
// schema does not show it is marked unlisted.
struct ArgCheck {
  enum class Kind {
    present,         // any JSON value
    text,            // a JSON string, possibly empty
    nonempty,        // a non-empty JSON string
    nonblank,        // a JSON string that is not blank after trimming
    u64,             // a non-negative JSON integer
    i64,             // any JSON integer in the signed 64-bit range
    boolean,         // a JSON boolean
    number,          // any JSON number
    array,           // a JSON array
    nonempty_array,  // a JSON array with at least one element
    object,          // a JSON object
  };
  std::string_view arg;
  Kind kind;
  std::string_view message = {};  // required: the error text when the check fails
  bool unlisted = false;          // read, though the schema does not show it
};

// Whether an argument passes its check's kind.
bool passes(const ArgCheck& check, const Json& args);

struct ToolCall;
using ToolFn = Json (*)(const ToolCall&);

// A tool: its name, its handler, its argument table and its catalogue entry
// (the JSON object of its description, input schema and annotations, which
// `tools/list` gives after the name). A tool whose service is not built yet
// runs `tool_pending` and names the service it waits for.
struct ToolDef {
  std::string_view name;
  ToolFn run = nullptr;
  std::span<const ArgCheck> args = {};
  std::string_view service = {};
  std::string_view failure = {};  // "... {}" taking "{service} is not built yet"; empty: "{tool}: {}"
  std::string_view entry = {};
};

// One tool call, with what the server built for it once: the context of its
// folder, and the session store and sentinel that act for this process
// there. The tool and the notices after it use these; neither builds its own.
struct ToolCall {
  McpServer& server;
  std::string_view name;  // as the client sent it
  const Json& args;       // JSON null when the call had none
  const ToolDef* tool;    // nullptr for a name of no tool
  const repo::Context& context;
  const session::SessionDerudur& sessions;
  const sentinel::SentinelDerudur& sentinel;

  // The argument readers. Each reads an argument of the tool's table (reading
  // any other is a fault of the tool, which an assertion catches); a value of
  // another JSON type than asked counts as absent.
  const Json* value(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  // A string that is not blank after trimming, returned as sent.
  std::optional<std::string> nonblank(std::string_view key) const;
  // The same, trimmed.
  std::optional<std::string> trimmed(std::string_view key) const;
  std::optional<std::uint64_t> u64(std::string_view key) const;
  std::optional<std::int64_t> i64(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;

 private:
  const Json& declared(std::string_view key) const;
};

// Every tool of the catalogue, in catalogue order.
std::span<const ToolDef* const> tool_defs();
// The tool of a name, by exact comparison; nullptr when there is none.
const ToolDef* find_tool(std::string_view name);
// A name with the workspace prefix that is none of the workspace tools.
Json workspace_unknown(const ToolCall& call);

// Runs the handler once the call's path arguments have passed
// `path_argument_refusal` and its arguments the required checks of the
// tool's table; a refused call gets that error result and its handler never
// runs, so nothing is read or written.
Json run_tool(const ToolDef& tool, const ToolCall& call);
// Why a call's path arguments are refused, or nullopt. The path arguments are
// the members every tool names files with (`file_path`, `file_paths`,
// `file`, `focus_file`, `patterns`, each string of `writes` and the `path` of
// each object in `files`); one holding a NUL byte, which the system's calls
// would cut short so that a check and a read see different files, or text
// that is not UTF-8, is refused. Members of another JSON type are left to
// the tool.
std::optional<std::string> path_argument_refusal(const Json& args);
// The same for one path: why it cannot name a file, or nullopt.
std::optional<std::string> path_text_refusal(std::string_view path);

// Tool results.
Json text_result(std::string text);
Json error_result(std::string text);

// Argument readers: a value of another JSON type than asked counts as absent.
const Json* arg(const Json& args, std::string_view key);
std::optional<std::string> arg_string(const Json& args, std::string_view key);
// A string that is not blank after trimming, returned as sent.
std::optional<std::string> arg_nonblank(const Json& args, std::string_view key);
// A non-negative JSON integer.
std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key);
// Any JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key);
std::optional<bool> arg_bool(const Json& args, std::string_view key);

std::string trim_copy(std::string_view s);
// "Invalid intent_type '{}'. Must be one of: {}" with the seven types.
std::string invalid_intent_type(std::string_view given);

// Why a file path is refused: it leads (through "..", an absolute path or a
// link) outside the work tree, or the working directory outside a repository.
std::optional<std::string> path_escape(const McpContext& ctx, std::string_view file_path);

// The typed rows of the intent log's last `since_hours` hours, bucketed by
// type (most rows first, then by name), each with up to `per_type` samples;
// nothing when no row of the window is typed.
std::optional<intent_query::TypedIntentSummary> typed_intent_summary(const repo::Context& context,
                                                                    std::int64_t since_hours, std::uint64_t per_type);
// The handler of the tools whose service is not built yet: once their
// arguments have passed the checks the tool documents, the result names what
// is missing.
Json tool_pending(const ToolCall& call);
// The functions of the files an intent names pushed to teammates, best effort,
// when the privacy dial shares code.
void push_intent_files(const ToolCall& call, const std::vector<std::string>& files);

}  // namespace zelk::mcp
