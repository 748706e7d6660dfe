/*
 * Turns request lines into JSON-RPC answers for an MCP client. A parsed request goes to
 * handle_request, which branches on the method name; tools/call continues into call_tool, where
 * the tool is looked up, run and followed by post_call. The environment arrives through a context
 * that the server holds by reference, so the context must outlive the server and later changes to
 * it reach later calls. The agent name learned at initialize stays with the server under a mutex
 * and takes precedence over ZELK_AGENT.
 */
#include "mcp/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp/catalogue.hpp"
#include "mcp/manifest.hpp"
#include "mcp/notices.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

extern char** environ;

namespace zelk::mcp {

namespace {

// Sent back as it stands at initialize; the version the client asks for is not looked at.
constexpr std::string_view kProtocolVersion = "2024-11-05";
constexpr std::string_view kServerName = "zelk-semantic-vcs";
constexpr std::string_view kServerVersion = "1.0.0";
constexpr std::string_view kWorkspacePrefix = "zelk_workspace_";

// An empty string counts as blank, since all_of holds on an empty range. The unsigned char
// parameter matters: isspace is undefined for negative char values, which UTF-8 bytes can be.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Json success(const Json& id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

Json method_not_found(const Json& id) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  Json err = Json::object();
  // JSON-RPC 2.0 reserves this code for an unknown method.
  err["code"] = -32601;
  err["message"] = "Method not found";
  out["error"] = std::move(err);
  return out;
}

}  // namespace

std::optional<std::string> McpContext::var(std::string_view name) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The value comes back untrimmed; only the test for blankness ignores the spaces around it.
std::optional<std::string> McpContext::var_nonblank(std::string_view name) const {
  auto v = var(name);
  if (!v || is_blank(*v)) return std::nullopt;
  return v;
}

// Built afresh from the current fields on each call, so a changed variable or clock shows in the
// next context but not in one already handed out.
repo::Context McpContext::repo_context() const {
  repo::Context ctx;
  ctx.cwd = cwd;
  ctx.root = repo::find_root(cwd, cwd);
  ctx.home = fs::home_from(var("HOME"), var("USERPROFILE"));
  ctx.env = env;
  ctx.clock = clock;
  return ctx;
}

McpContext context_from_process() {
  McpContext ctx;
  std::error_code ec;
  // The error_code overload does not throw when the current folder cannot be read, for example
  // because it was deleted; the relative "." then stands in.
  ctx.cwd = std::filesystem::current_path(ec);
  if (ec) ctx.cwd = ".";
  ctx.pid = static_cast<int>(::getpid());
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Splits at the first equals sign, so A=b=c gives the key A and the value b=c.
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = kv.substr(0, eq);
    // An allow list: a variable not matched here is invisible to whatever reads the context, so a
    // tool that needs a new one needs it added. With a repeated key, emplace keeps the first
    // value.
    if (key.starts_with("ZELK_") || key == "HOME" || key == "XDG_DATA_HOME" || key == "PATH" || key == "TMPDIR" ||
        key == "HOSTNAME" || key == "HOST" || key.ends_with("_SESSION_ID") ||
        // The language-model providers' keys, which the model tools' client reads first.
        key == "GEMINI_API_KEY" || key == "ANTHROPIC_API_KEY" || key == "OPENAI_API_KEY" || key == "MERCURY_API_KEY")
      ctx.env.emplace(std::string(key), std::string(kv.substr(eq + 1)));
  }
  return ctx;
}

Result<RpcRequest> parse_request(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  static constexpr std::string_view kNames[] = {"jsonrpc", "id", "method", "params"};
  (void)kNames;
  auto fields = json::Fields::of(*node, "struct RpcRequest", json::Duplicates::error);
  if (!fields) return std::unexpected(fields.error());
  RpcRequest req;
  auto jsonrpc = fields->text("jsonrpc");
  if (!jsonrpc) return std::unexpected(jsonrpc.error());
  req.jsonrpc = std::move(*jsonrpc);
  auto method = fields->text("method");
  if (!method) return std::unexpected(method.error());
  req.method = std::move(*method);
  // A null id is stored as no id, and the stdio loop drops such a request without a reply.
  if (const json::Node* id = fields->get("id"); id && id->kind != json::Node::Kind::Null) req.id = json::to_json(*id);
  if (const json::Node* p = fields->get("params"); p && p->kind != json::Node::Kind::Null)
    req.params = json::to_json(*p);
  return req;
}

// Matches substrings of the lowercased name in a fixed order, and the first hit wins: "Claude-GPT"
// gives "claude". A name that matches nothing keeps its own case and loses only its outer spaces,
// so " Zed " gives "Zed".
std::optional<std::string> canonical_agent_from_client(std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return std::nullopt;
  std::string lower(trimmed);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("claude")) return "claude";
  if (has("gemini") || has("google")) return "gemini";
  if (has("cursor")) return "cursor";
  if (has("codex") || has("openai") || has("gpt")) return "codex";
  return std::string(trimmed);
}

McpServer::McpServer(const McpContext& context) : context_(context) {}

std::string McpServer::caller_agent_id() const {
  {
    // The lock covers just the copy of the client's name; the environment fallback runs without
    // it.
    std::lock_guard lock(agent_mutex_);
    if (client_agent_ && !client_agent_->empty()) return *client_agent_;
  }
  if (auto env = context_.var("ZELK_AGENT")) {
    if (auto canon = canonical_agent_from_client(*env)) return *canon;
  }
  return "MCP Agent";
}

Json McpServer::handle_request(const RpcRequest& request) {
  const Json id = request.id ? *request.id : Json(nullptr);
  const std::string& m = request.method;
  if (m == "initialize") {
    if (request.params) {
      std::string name;
      if (request.params->is_object()) {
        auto ci = request.params->find("clientInfo");
        if (ci != request.params->end() && ci->is_object()) {
          auto n = ci->find("name");
          if (n != ci->end() && n->is_string()) name = n->get<std::string>();
        }
      }
      // A missing, non-text or blank client name yields nullopt here, so a name from an earlier
      // initialize stays in place.
      if (auto canon = canonical_agent_from_client(name)) {
        std::lock_guard lock(agent_mutex_);
        client_agent_ = std::move(*canon);
      }
    }
    Json result = Json::object();
    result["protocolVersion"] = kProtocolVersion;
    Json info = Json::object();
    info["name"] = kServerName;
    info["version"] = kServerVersion;
    result["serverInfo"] = std::move(info);
    result["instructions"] = server_instructions();
    Json caps = Json::object();
    caps["tools"] = Json::object();
    result["capabilities"] = std::move(caps);
    return success(id, std::move(result));
  }
  if (m == "tools/list") {
    Json result = Json::object();
    result["tools"] = catalogue();
    return success(id, std::move(result));
  }
  // Absent params become null, which call_tool reads as an empty tool name and null arguments.
  if (m == "tools/call") return success(id, call_tool(request.params ? *request.params : Json(nullptr)));
  if (m == "zelk/manifest") return success(id, manifest());
  // MCP requires an answer to ping; an empty result is what clients expect.
  if (m == "ping") return success(id, Json::object());
  return method_not_found(id);
}

// Failures such as an unknown tool come back as a tool result inside a successful JSON-RPC reply,
// not as a JSON-RPC error. Malformed params do not stop the call: a name that is not text stays
// empty.
Json McpServer::call_tool(const Json& params) {
  std::string name;
  Json args = nullptr;
  if (params.is_object()) {
    auto n = params.find("name");
    if (n != params.end() && n->is_string()) name = n->get<std::string>();
    auto a = params.find("arguments");
    if (a != params.end()) args = *a;
  }
  Json result;
  const ToolDef* tool = find_tool(name);
  // Built once for the call: the tool and the notices after it share them.
  const repo::Context here = context_.repo_context();
  const session::SessionDerudur sessions(here, static_cast<std::uint32_t>(context_.pid));
  // The lambda owns a copy of the clock, so a clock set by a test drives the sentinel's time too.
  const sentinel::SentinelDerudur sentinel(context_.cwd, [clock = here.clock] { return time::epoch_seconds(clock()); });
  ToolCall call{*this, name, args, tool, here, sessions, sentinel};
  // The catalogue is asked first, so a known tool whose name starts with the workspace prefix
  // still runs; the prefix only sorts the unknown names.
  if (tool) {
    result = run_tool(*tool, call);
  } else if (name.size() >= kWorkspacePrefix.size() && name.starts_with(kWorkspacePrefix)) {
    result = workspace_unknown(call);
  } else {
    result = error_result("Unknown tool");
  }
  // Runs for unknown names as well as for tools that ran, and before the result is returned.
  post_call(call, result);
  return result;
}

Json McpServer::manifest() {
  // Goes through handle_request so that the manifest is built from the same list that tools/list
  // gives. That branch takes no lock, so the nested call cannot deadlock.
  RpcRequest inner{"2.0", "tools/list", Json(nullptr), std::nullopt};
  Json reply = handle_request(inner);
  Json tools = Json::array();
  if (auto r = reply.find("result"); r != reply.end() && r->is_object()) {
    if (auto t = r->find("tools"); t != r->end()) tools = *t;
  }
  return build_manifest(context_, std::move(tools));
}

}  // namespace zelk::mcp
