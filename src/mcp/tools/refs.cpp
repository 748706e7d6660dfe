// zelk_refs: the references of a symbol through the stack-graph program, and
// the query handler it shares with zelk_defs.
//
// The program runs as a child for each call. The query goes to its standard
// input while its output is read, so a program that answers before it has
// read everything cannot block; the wait is bounded, and a cancelled call (or
// the end of the server's input) kills the program's group at once.

#include "mcp/tools/stackgraph.hpp"

#include <fmt/format.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::mcp {

namespace {

// Sends one symbol and a set of source files to an external stack-graph program and returns its
// answer as the tool's reply. The kind of query is a parameter of the shared handler, so a tool
// built on it is a thin wrapper, as the one here that passes "refs". The handler checks the file
// entries, packs the query as JSON, runs the child under a time limit and the server's cancel
// flag, and then sorts the outcome: start or wait failure, cancellation, timeout, bad exit, or
// output to hand back.
constexpr std::string_view kProgram = "zelk-stackgraph";

// Takes the variable if its whole text is a positive decimal number that fits 32 bits. "90" gives
// 90 s, while "90s", "0", "-5" and "5000000000" fall back to the default instead of failing the
// call.
std::chrono::seconds stackgraph_timeout(const McpContext& ctx) {
  auto v = ctx.var_nonblank("ZELK_STACKGRAPH_TIMEOUT_SECS");
  if (!v) return kStackgraphTimeout;
  std::uint32_t secs = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), secs);
  if (ec != std::errc() || end != v->data() + v->size() || secs == 0) return kStackgraphTimeout;
  return std::chrono::seconds(secs);
}

// The row's check asks for no more than a non-empty array, so the paths are tested here. A missing
// `source` is not noticed: such an entry goes on to the program as it is.
bool entries_have_paths(const Json& files) {
  for (const Json& entry : files) {
    const Json* path = arg(entry, "path");
    if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) return false;
  }
  return true;
}

// The operating system's part of a start failure ("failed to start P: why").
std::string underlying(const std::string& message, const std::string& program) {
  // A message without this prefix is kept whole, so its detail still reaches the reply.
  const std::string prefix = fmt::format("failed to start {}: ", program);
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// A negative exit code is read as an end by signal, which is then named instead of the code; a
// code of 2 gives "exit status: 2".
std::string exit_wording(const proc::Output& out) {
  if (out.exit_code < 0) return fmt::format("signal: {}", out.signal);
  return fmt::format("exit status: {}", out.exit_code);
}

}  // namespace

Json tool_stackgraph_query(const ToolCall& call, std::string_view kind) {
  // Both dereferences rest on the argument checks of the calling tool's row: a tool that uses this
  // handler must declare `symbol` as nonblank and `files` as a non-empty array.
  const std::string symbol = *call.nonblank("symbol");
  const Json& files = *call.value("files");
  if (!entries_have_paths(files)) return error_result("each file entry must include a non-empty `path`");

  Json query = Json::object();
  query["symbol"] = symbol;
  query["kind"] = kind;
  query["files"] = files;

  const McpContext& ctx = call.server.context();
  proc::Command cmd;
  cmd.program = ctx.var("ZELK_STACKGRAPH_BIN").value_or(std::string(kProgram));
  cmd.args = {"query"};
  cmd.stdin_data = json::dump(query);
  const std::chrono::seconds bound = stackgraph_timeout(ctx);
  cmd.timeout = bound;
  cmd.cancel = call.server.cancel_flag();

  auto ran = proc::run(cmd);
  if (!ran) {
    const std::string& why = ran.error().message;
    // Start and wait failures arrive as the same kind of error, so the message text tells them
    // apart. If that wording changes in the process code, a wait failure will be answered as a
    // missing binary.
    const std::string waiting = fmt::format("failed to wait for {}: ", cmd.program);
    if (why.starts_with(waiting))
      return error_result(fmt::format("{} wait failed: {}", kProgram, why.substr(waiting.size())));
    return error_result(fmt::format(
        "{} binary not found ({}). Install via `apt-get install zelk-stackgraph` or set ZELK_STACKGRAPH_BIN. "
        "Underlying: {}",
        kProgram, cmd.program, underlying(why, cmd.program)));
  }
  // Cancellation and timeout are tested before the exit code, since a child killed for either
  // reason can also carry a failing status and would be reported as a plain bad exit.
  if (ran->cancelled) return error_result(fmt::format("{} was cancelled", kProgram));
  if (ran->timed_out) return error_result(fmt::format("{} timed out after {} s", kProgram, bound.count()));
  if (ran->exit_code != 0)
    return error_result(fmt::format("{} exited {}: {}", kProgram, exit_wording(*ran), json::utf8_lossy(ran->err)));

  const std::string text = json::utf8_lossy(ran->out);
  // Output that does not parse is still a success: it is wrapped as {"raw": "..."}, which is why
  // the text was made valid UTF-8 first.
  if (auto doc = json::parse(text)) return text_result(json::dump_pretty(*doc));
  Json raw = Json::object();
  raw["raw"] = text;
  return text_result(json::dump_pretty(raw));
}

namespace {

Json tool_refs(const ToolCall& call) { return tool_stackgraph_query(call, "refs"); }

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kRefsArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"files", K::nonempty_array, "missing required `files` (non-empty array of {path, source})"},
};

// The `required` list in the schema and the checks in kRefsArgs state the same rule twice, so
// change them together.
const ToolDef refs{
    .name = "zelk_refs",
    .run = tool_refs,
    .args = kRefsArgs,
    .entry = R"json({
  "description": "Find every site that references a symbol across an indexed file set, using a real cross-file stack-graph (not regex). Phase A surface for Python + TypeScript — the natural successor to grep/`zelk_live_impacts`'s function-name heuristic. Returns sorted, deduplicated (caller_file, definition_file) tuples. Cross-repo resolution is Phase D (deferred). NOTE: for 'who calls X / what does X look like' try `zelk_context_slice` FIRST — it answers from the recorded semantic graph without you reading and shipping file bodies.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Symbol name to resolve (function/class/variable identifier)."
      },
      "files": {
        "type": "array",
        "description": "Files to index. Each item: {path, source}. Extension drives language dispatch (.py / .ts / .tsx).",
        "items": {
          "type": "object",
          "properties": {
            "path": {
              "type": "string"
            },
            "source": {
              "type": "string"
            }
          },
          "required": [
            "path",
            "source"
          ]
        }
      }
    },
    "required": [
      "symbol",
      "files"
    ]
  },
  "annotations": {
    "title": "Find References",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
