/*
 * Answers JSON-RPC lines and puts permission questions to a Unix socket. handle_line trims and
 * parses a line, answers the protocol methods itself, and for a permission call passes the tool
 * name and input to bridge_request, which opens a new connection for that one question. The reply,
 * or a deny built here when the exchange fails, travels back as text inside a successful result.
 * No state is kept between lines: the socket path and channel are looked up again for each
 * forwarded call. JSON values are written through compact, so their keys come out sorted.
 */
#include "bridge.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk_shell_mcp {
namespace json = zelk::json;
using json::Node;
using zelk::Json;

namespace {

constexpr std::string_view kDescription = "Approve or deny a tool call from the zelk-shell UI.";
// The cap is tested after each read is appended, so the buffer can pass 16777216 bytes by at most
// one read of 8192.
constexpr std::size_t kMaxReply = 16 * 1024 * 1024;

// The members of every object sorted by key, at every level.
Json sorted(const Json& value) {
  // Pointers to the members are sorted rather than copies, so a subtree is copied only when it is
  // rebuilt. Keys compare byte by byte. The pointers stay valid because value is not changed here.
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Json*>> items;
    for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key(), &it.value());
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [k, v] : items) out[k] = sorted(*v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  return value;
}

// Client ids pass through here too, so an id of {"z":1,"a":2} is sent back as {"a":2,"z":1}.
std::string compact(const Json& value) { return json::dump(sorted(value)); }

struct Request {
  std::string jsonrpc;
  std::optional<Json> id;  // none for null or absent
  std::string method;
  Json params;  // null when absent
};

// Takes a request either as an object or as an array of positional values. The shape and the
// repeated names are checked first, then the fields are read; an error at any step becomes the
// parse error that handle_line reports.
zelk::Result<Request> read_request(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  static constexpr std::array<std::string_view, 4> names{"jsonrpc", "id", "method", "params"};
  if (node->kind == Node::Kind::Object) {
    // Repeats are refused here because the field reader below is told to let the later one win.
    // Only the four known names are checked, so a repeated unknown key does not fail in this loop.
    for (std::string_view key : names) {
      bool seen = false;
      for (const auto& [k, v] : node->members) {
        if (k != key) continue;
        if (seen) return std::unexpected(json::at(zelk::Error{fmt::format("duplicate field `{}`", key), {}}, v.pos));
        seen = true;
      }
    }
  } else if (node->kind == Node::Kind::Array) {
    // Positions follow the order of names: ["2.0","s","initialize"] has the id "s" and the method
    // "initialize". Three elements are enough because params may be left out.
    if (node->items.size() < 3 || node->items.size() > 4)
      return std::unexpected(json::at(
          zelk::Error{fmt::format("invalid length {}, expected struct Request with 4 elements", node->items.size()), {}},
          node->pos));
  } else {
    return std::unexpected(json::invalid_type(*node, "struct Request"));
  }
  auto f = json::Fields::of(*node, names, "struct Request", json::Duplicates::later_wins);
  if (!f) return std::unexpected(f.error());
  Request r;
  auto jsonrpc = f->text("jsonrpc");
  if (!jsonrpc) return std::unexpected(jsonrpc.error());
  // An explicit null id is stored like an absent one, so handle_line treats both as a
  // notification.
  if (const Node* id = f->get("id"); id && id->kind != Node::Kind::Null) r.id = json::to_json(*id);
  auto method = f->text("method");
  if (!method) return std::unexpected(method.error());
  if (const Node* p = f->get("params")) r.params = json::to_json(*p);
  r.jsonrpc = std::move(*jsonrpc);
  r.method = std::move(*method);
  return r;
}

// Responses keep "jsonrpc", "id", then "result" or "error" in this order.
std::string success(const Json& id, const Json& result) {
  // The envelope is joined as text because compact would sort its keys and put "id" before
  // "jsonrpc".
  return "{\"jsonrpc\":\"2.0\",\"id\":" + compact(id) + ",\"result\":" + compact(result) + "}";
}
std::string failure(const Json& id, std::int64_t code, std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + compact(id) + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + json::quote(message) + "}}";
}

// The answer goes in as a string, so JSON inside it is escaped once more when written. isError
// stays false for a deny as well, since a refusal is a valid answer to the question.
Json text_result(const std::string& text) {
  Json item = Json::object();
  item["text"] = text;
  item["type"] = "text";
  Json out = Json::object();
  out["content"] = Json::array({item});
  out["isError"] = false;
  return out;
}

std::string deny(std::string_view message) {
  Json d = Json::object();
  d["behavior"] = "deny";
  d["message"] = std::string(message);
  return compact(d);
}

Json initialize_result() {
  // Doubled braces are fmt's escape for single ones; the lone {} near the end takes the version.
  return Json::parse(fmt::format(
      R"({{"capabilities":{{"tools":{{}}}},"protocolVersion":"2024-11-05","serverInfo":{{"name":"zelk-shell","version":"{}"}}}})",
      kVersion));
}

Json tools_result() {
  Json tool = Json::object();
  tool["description"] = std::string(kDescription);
  tool["inputSchema"] = Json::parse(
      R"({"properties":{"input":{"type":"object"},"tool_name":{"type":"string"}},"required":["tool_name","input"],"type":"object"})");
  tool["name"] = "permission_prompt";
  Json out = Json::object();
  out["tools"] = Json::array({tool});
  return out;
}

// A value that is not valid UTF-8 counts as unset, because it could not be placed in a JSON
// string.
std::optional<std::string> valid_env(const Getenv& getenv, const char* name) {
  auto v = getenv(name);
  if (!v || !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// The refusal text of a call naming another tool, or nothing.
std::string refuse_tool(const Json& params) {
  // Absent params, params that are not an object and a name that is not a string all end as the
  // empty name, giving "unknown tool: ". An empty return therefore also tells handle_line that
  // params is an object.
  const Json* name = params.is_object() && params.contains("name") ? &params["name"] : nullptr;
  const std::string tool = name && name->is_string() ? name->get<std::string>() : std::string();
  if (tool != "permission_prompt") return "unknown tool: " + tool;  // the caller answers -32601
  return {};
}

}  // namespace

std::string_view trim(std::string_view text) {
  auto is_space_at = [&](std::string_view s, bool front) -> std::size_t {
    // The length of a white-space character at the front (or back) of s, or 0.
    static constexpr std::string_view multi[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    if (s.empty()) return 0;
    const char c = front ? s.front() : s.back();
    // The range from '\t' to '\r' covers codes 9 to 13: tab, line feed, vertical tab, form feed
    // and carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view m : multi) {
      // Whole UTF-8 sequences are compared, so with valid input a character is removed entirely or
      // not at all. Both callers here that hold outside data rely on a UTF-8 check made before
      // trimming.
      if (front ? s.starts_with(m) : s.ends_with(m)) return m.size();
    }
    return 0;
  };
  while (std::size_t n = is_space_at(text, true)) text.remove_prefix(n);
  while (std::size_t n = is_space_at(text, false)) text.remove_suffix(n);
  return text;
}

zelk::Result<std::string> bridge_request(const std::string& socket, const std::string& channel,
                                         const std::string& tool_name, const std::string& input_json) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(errno)));
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too: one byte must remain for the terminating
  // zero, which the zeroed addr supplies.
  if (socket.size() >= sizeof addr.sun_path)
    return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(ENAMETOOLONG)));
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(errno)));
  // The limit applies to each blocked send, not to the request as a whole. When it runs out, send
  // fails and the caller gets a "write: " error.
  timeval five{5, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five) != 0)
    return zelk::fail(fmt::format("set write timeout: {}", std::strerror(errno)));

  // input_json is inserted as it stands, so it must already be JSON on a single line; a raw
  // newline would end the request early. handle_line passes the output of compact.
  std::string line = "{\"channel\":" + json::quote(channel) + ",\"input\":" + input_json +
                     ",\"tool_name\":" + json::quote(tool_name) + "}\n";
  std::string_view out = line;
  while (!out.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. A short send leaves the remainder for the next round.
    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zelk::fail(fmt::format("write: {}", std::strerror(errno)));
    if (n == 0) return zelk::fail("write: failed to write whole buffer");
    out.remove_prefix(static_cast<std::size_t>(n));
  }

  // The answer comes when the user has decided: no time limit, only a size cap.
  std::string reply;
  char buf[8192];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zelk::fail(fmt::format("read: {}", std::strerror(errno)));
    // A peer may close without a final newline; what has arrived is then taken as the reply. If
    // nothing arrived, the parse below fails.
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.size() > kMaxReply && reply.find('\n') == std::string::npos)
      return zelk::fail(fmt::format("read: reply longer than {} bytes", kMaxReply));
  }
  // Anything after the first newline is dropped, since one connection carries one answer.
  if (auto nl = reply.find('\n'); nl != std::string::npos) reply.resize(nl);
  if (!json::is_valid_utf8(reply)) return zelk::fail("read: stream did not contain valid UTF-8");
  auto value = json::parse(trim(reply));
  if (!value) return zelk::fail("parse response: " + value.error().message);
  return compact(*value);
}

std::optional<std::string> handle_line(std::string_view line, const Getenv& getenv) {
  const std::string_view text = trim(line);
  if (text.empty()) return std::nullopt;
  auto request = read_request(text);
  // The id is null because no request was obtained, even if the line contained one.
  if (!request) return failure(nullptr, -32700, "parse error: " + request.error().message);
  const Json id = request->id ? *request->id : Json(nullptr);
  // This comes before the notification test, so a wrong version is answered even without an id,
  // with null in its place.
  if (request->jsonrpc != "2.0") return failure(id, -32600, "expected jsonrpc 2.0");
  // Nothing without an id gets past this point, so a tools/call sent as a notification never
  // reaches the socket.
  if (!request->id) return std::nullopt;
  const std::string& method = request->method;
  if (method == "initialize") return success(id, initialize_result());
  if (method == "tools/list") return success(id, tools_result());
  if (method != "tools/call") return failure(id, -32601, "method not found: " + method);

  const Json& params = request->params;
  if (auto refused = refuse_tool(params); !refused.empty()) return failure(id, -32601, refused);
  const Json args = params.contains("arguments") ? params["arguments"] : Json(nullptr);
  std::string tool_name;
  Json input = nullptr;
  // Missing or unsuitable arguments do not stop the call: the question is still sent, with an
  // empty tool name or a null input in their place.
  if (args.is_object()) {
    if (args.contains("tool_name") && args["tool_name"].is_string()) tool_name = args["tool_name"].get<std::string>();
    if (args.contains("input")) input = args["input"];
  }
  const auto socket = valid_env(getenv, "ZELK_SHELL_SOCK");
  std::string answer;
  if (!socket || socket->empty()) {
    answer = deny("zelk-shell socket not configured (ZELK_SHELL_SOCK unset)");
  } else {
    const std::string channel = valid_env(getenv, "ZELK_SHELL_CHANNEL").value_or("");
    auto reply = bridge_request(*socket, channel, tool_name, compact(input));
    // A failed exchange becomes a deny inside a normal result, not a JSON-RPC error, so the agent
    // still receives a decision.
    answer = reply ? *reply : deny("zelk-shell bridge failed: " + reply.error().message);
  }
  return success(id, text_result(answer));
}

}  // namespace zelk_shell_mcp
