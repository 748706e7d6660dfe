#pragma once
// The MCP server of zelk: JSON-RPC 2.0 over one line per message, the tool
// catalogue, tool-call routing, the post-call notices and the signed manifest.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/services.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::mcp {

// What the program edge hands the server once: the folder the agent started it
// in, the environment variables the server and its tools read, this process's
// id and the descriptor diagnostics go to. The server reads nothing else of the
// process's environment.
struct McpContext {
  std::filesystem::path cwd;
  std::map<std::string, std::string, std::less<>> env;
  int pid = 0;
  int err_fd = 2;
  // What the tools take as the time now; a test sets it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

  // The variable's value; nullopt when unset.
  std::optional<std::string> var(std::string_view name) const;
  // The variable's value; nullopt when unset or blank.
  std::optional<std::string> var_nonblank(std::string_view name) const;
  // The same directory, home (by the one home rule), variables and clock as
  // the context the libraries take.
  repo::Context repo_context() const;
};

// The environment variables a context takes from the process (see McpContext).
McpContext context_from_process();

// One request line.
struct RpcRequest {
  std::string jsonrpc;
  std::string method;
  std::optional<Json> id;      // absent and null both mean "no id"
  std::optional<Json> params;  // absent and null both mean "none"
};

// Parses one line into a request: a JSON object with a text `jsonrpc` and a
// text `method`; a member given twice, or anything after the object, fails.
Result<RpcRequest> parse_request(std::string_view line);

// The canonical agent name of an MCP client name; nullopt for a blank one.
std::optional<std::string> canonical_agent_from_client(std::string_view name);

class McpServer {
 public:
  explicit McpServer(const McpContext& context);

  // The complete JSON-RPC response to one request; never fails.
  Json handle_request(const RpcRequest& request);

  // The agent named by the client at initialize, else ZELK_AGENT
  // canonicalised, else "MCP Agent".
  std::string caller_agent_id() const;

  // Set while a request runs when the client cancelled it; waiting tools
  // look at it to stop early.
  void set_cancel_flag(const std::atomic<bool>* flag) { cancelled_ = flag; }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }
  const std::atomic<bool>* cancel_flag() const { return cancelled_; }

  const McpContext& context() const { return context_; }
  // The services of later modules the program edge has; none by default.
  void set_services(const ToolServices& services) { services_ = services; }
  const ToolServices& services() const { return services_; }

 private:
  Json call_tool(const Json& params);
  Json manifest();

  const McpContext& context_;
  mutable std::mutex agent_mutex_;
  std::optional<std::string> client_agent_;
  const std::atomic<bool>* cancelled_ = nullptr;
  ToolServices services_;
};

// Serves requests read from in_fd, one reply line each on out_fd, until the
// input ends or a reply cannot be written. A reader thread reads ahead so that
// `notifications/cancelled` can drop a queued request or silence the running
// one; requests still run one at a time, in order. The end of the input stops
// the waits of every call in flight as a cancellation does, though the calls
// still answer. A line longer than kMaxLineBytes is skipped without being held
// and answered with a JSON-RPC parse error. The tools get `services`.
// Returns 0.
int run_stdio(const McpContext& context, int in_fd, int out_fd, const ToolServices& services = {});

// The process edge of `zelk mcp`: replies go to a private copy of descriptor 1
// while descriptor 1 itself points at standard error for the whole run, so
// nothing that tool code or a child prints can reach the reply stream; SIGPIPE
// is ignored. The tools get the services the process has of its own (see
// ProcessServices). Returns the exit status.
int serve_process_stdio(const McpContext& context);

// The protocol streams of a stdio server taken for its own: private copies of
// descriptors 0 and 1 (close-on-exec) as {in, out}, after which 0 reads
// /dev/null and 1 writes to standard error, so that children and in-process
// printing never touch them; SIGPIPE is ignored. Nothing when a copy cannot be
// made.
struct ProtocolStreams {
  int in = -1;
  int out = -1;
};
std::optional<ProtocolStreams> take_protocol_streams();

}  // namespace zelk::mcp
