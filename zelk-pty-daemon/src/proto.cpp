#include "zelk_pty_daemon/proto.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "zelk/json.hpp"

namespace zelk_pty_daemon::proto {
namespace json = zelk::json;
using json::Node;
using zelk::Error;
using zelk::Result;

std::string_view kind_name(SessionKind kind) { return kind == SessionKind::plain ? "plain" : "agent"; }

namespace {

// ---- writing -------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::string_view kind) {
    out_ = "{\"kind\":";
    out_ += json::quote(kind);
  }
  Writer& text(std::string_view key, std::string_view value) {
    open(key);
    out_ += json::quote(value);
    return *this;
  }
  Writer& opt_text(std::string_view key, const std::optional<std::string>& value) {
    open(key);
    out_ += value ? json::quote(*value) : std::string("null");
    return *this;
  }
  Writer& number(std::string_view key, std::uint64_t value) {
    open(key);
    out_ += std::to_string(value);
    return *this;
  }
  Writer& bytes(std::string_view key, const Bytes& data) {
    open(key);
    out_.reserve(out_.size() + data.size() * 4 + 2);
    out_ += '[';
    char digits[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) out_ += ',';
      const unsigned v = data[i];
      std::size_t n = 0;
      if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
      if (v >= 10) digits[n++] = static_cast<char>('0' + (v / 10) % 10);
      digits[n++] = static_cast<char>('0' + v % 10);
      out_.append(digits, n);
    }
    out_ += ']';
    return *this;
  }
  Writer& texts(std::string_view key, const std::vector<std::string>& values) {
    open(key);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_ += ',';
      out_ += json::quote(values[i]);
    }
    out_ += ']';
    return *this;
  }
  Writer& raw(std::string_view key, std::string_view value) {
    open(key);
    out_ += value;
    return *this;
  }
  std::string done() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void open(std::string_view key) {
    out_ += ',';
    out_ += json::quote(key);
    out_ += ':';
  }
  std::string out_;
};

std::string info_json(const SessionInfo& s) {
  std::string out = "{\"session_id\":" + json::quote(s.session_id);
  out += ",\"agent_id\":" + json::quote(s.agent_id);
  out += ",\"repo_root\":" + json::quote(s.repo_root);
  out += ",\"kind\":" + json::quote(kind_name(s.kind));
  out += ",\"label\":" + (s.label ? json::quote(*s.label) : std::string("null"));
  out += ",\"cwd\":" + (s.cwd ? json::quote(*s.cwd) : std::string("null"));
  out += '}';
  return out;
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// ---- reading -------------------------------------------------------------

Result<std::uint16_t> as_u16(const Node& node) {
  auto v = json::as_u64(node);
  if (!v) return std::unexpected(v.error());
  if (*v > 65535) return std::unexpected(json::invalid_value(node, "u16"));
  return static_cast<std::uint16_t>(*v);
}

Result<Bytes> as_bytes(const Node& node) {
  if (node.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  Bytes out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto v = json::as_u64(item);
    if (!v) return std::unexpected(v.error());
    if (*v > 255) return std::unexpected(json::invalid_value(item, "u8"));
    out.push_back(static_cast<std::uint8_t>(*v));
  }
  return out;
}

Result<SessionKind> as_kind(const Node& node) {
  static constexpr std::array<std::string_view, 2> names{"agent", "plain"};
  auto v = json::as_variant(node, names);
  if (!v) return std::unexpected(v.error());
  return *v == "plain" ? SessionKind::plain : SessionKind::agent;
}

Result<std::vector<std::string>> as_texts(const Node& node) {
  return json::as_list(node, [](const Node& n) { return json::as_text(n); });
}

Result<std::pair<std::string, std::string>> as_pair(const Node& node) {
  if (node.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a tuple of size 2"));
  if (node.items.size() != 2)
    return std::unexpected(json::at(
        Error{fmt::format("invalid length {}, expected a tuple of size 2", node.items.size()), {}}, node.pos));
  auto a = json::as_text(node.items[0]);
  if (!a) return std::unexpected(a.error());
  auto b = json::as_text(node.items[1]);
  if (!b) return std::unexpected(b.error());
  return std::pair{std::move(*a), std::move(*b)};
}

// The object's members, with every key the message defines given at most once.
Result<json::Fields> members(const Node& node, std::initializer_list<std::string_view> defined) {
  if (node.kind != Node::Kind::Object) return std::unexpected(json::invalid_type(node, "internally tagged enum"));
  for (std::string_view key : defined) {
    bool seen = false;
    for (const auto& [k, v] : node.members) {
      if (k != key) continue;
      if (seen) return std::unexpected(json::at(Error{fmt::format("duplicate field `{}`", key), {}}, v.pos));
      seen = true;
    }
  }
  return json::Fields::of(node, "a map", json::Duplicates::later_wins);
}

Result<std::string> kind_of(const json::Fields& f, std::span<const std::string_view> variants) {
  const Node* k = f.get("kind");
  if (!k) return std::unexpected(f.missing("kind"));
  return json::as_variant(*k, variants);
}

#define ZELK_TRY(var, expr)                                        \
  auto var##_r = (expr);                                           \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

Result<OpenReq> read_open(const json::Fields& f) {
  OpenReq o;
  ZELK_TRY(agent_id, f.text("agent_id"));
  ZELK_TRY(repo_root, f.text("repo_root"));
  ZELK_TRY(bin, f.text("bin"));
  ZELK_TRY(args, f.field("args", as_texts));
  ZELK_TRY(env, f.field("env", [](const Node& n) { return json::as_list(n, as_pair); }));
  ZELK_TRY(cols, f.field("cols", as_u16));
  ZELK_TRY(rows, f.field("rows", as_u16));
  SessionKind kind = SessionKind::agent;
  if (const Node* k = f.get("session_kind")) {
    ZELK_TRY(v, as_kind(*k));
    kind = v;
  }
  ZELK_TRY(label, f.opt_text("label"));
  ZELK_TRY(cwd, f.opt_text("cwd"));
  o.agent_id = std::move(agent_id);
  o.repo_root = std::move(repo_root);
  o.bin = std::move(bin);
  o.args = std::move(args);
  o.env = std::move(env);
  o.cols = cols;
  o.rows = rows;
  o.session_kind = kind;
  o.label = std::move(label);
  o.cwd = std::move(cwd);
  return o;
}

Result<SessionInfo> read_info(const Node& node) {
  ZELK_TRY(f, members(node, {"session_id", "agent_id", "repo_root", "kind", "label", "cwd"}));
  SessionInfo s;
  ZELK_TRY(id, f.text("session_id"));
  ZELK_TRY(agent, f.text("agent_id"));
  ZELK_TRY(root, f.text("repo_root"));
  if (const Node* k = f.get("kind")) {
    ZELK_TRY(v, as_kind(*k));
    s.kind = v;
  }
  ZELK_TRY(label, f.opt_text("label"));
  ZELK_TRY(cwd, f.opt_text("cwd"));
  s.session_id = std::move(id);
  s.agent_id = std::move(agent);
  s.repo_root = std::move(root);
  s.label = std::move(label);
  s.cwd = std::move(cwd);
  return s;
}

Result<Node> parse_body(std::string_view body) { return json::parse_node(body); }

// The byte payload of a message, `"data":[1,2,...]` at the top level, read
// straight from the text: a megabyte of output is a million numbers, which as
// parsed values would take a hundred times the frame. The rest of the message
// goes through the ordinary reader with `[]` in the array's place. Anything
// but plain integers from 0 to 255 leaves the text to the ordinary reader,
// which names the fault.
struct Payload {
  std::string rest;  // the message with the array emptied
  Bytes data;
};

std::optional<Payload> split_payload(std::string_view body) {
  std::size_t i = 0;
  const std::size_t n = body.size();
  auto skip_ws = [&] {
    while (i < n && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  };
  auto skip_string = [&]() -> bool {  // at the opening quote
    for (++i; i < n; ++i) {
      if (body[i] == '\\') {
        ++i;
      } else if (body[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  skip_ws();
  if (i >= n || body[i] != '{') return std::nullopt;
  int depth = 0;
  bool expect_key = false;
  for (; i < n;) {
    const char c = body[i];
    if (c == '"') {
      const std::size_t start = i;
      if (!skip_string()) return std::nullopt;
      if (depth == 1 && expect_key && body.substr(start, i - start) == "\"data\"") {
        skip_ws();
        if (i >= n || body[i] != ':') return std::nullopt;
        ++i;
        skip_ws();
        if (i >= n || body[i] != '[') return std::nullopt;
        const std::size_t open = i++;
        Payload out;
        out.data.reserve((n - i) / 2);
        skip_ws();
        if (i < n && body[i] == ']') {
          ++i;
        } else {
          while (true) {
            skip_ws();
            if (i >= n || body[i] < '0' || body[i] > '9') return std::nullopt;
            unsigned v = 0;
            const std::size_t digits = i;
            while (i < n && body[i] >= '0' && body[i] <= '9' && i - digits < 4) v = v * 10 + unsigned(body[i++] - '0');
            if (v > 255 || (body[digits] == '0' && i - digits > 1)) return std::nullopt;
            if (i < n && (body[i] == '.' || body[i] == 'e' || body[i] == 'E' || (body[i] >= '0' && body[i] <= '9')))
              return std::nullopt;
            out.data.push_back(static_cast<std::uint8_t>(v));
            skip_ws();
            if (i < n && body[i] == ',') {
              ++i;
              continue;
            }
            if (i < n && body[i] == ']') {
              ++i;
              break;
            }
            return std::nullopt;
          }
        }
        out.rest.reserve(open + 2 + (n - i));
        out.rest.append(body.substr(0, open));
        out.rest.append("[]");
        out.rest.append(body.substr(i));
        return out;
      }
      expect_key = false;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::string encode(const Request& message) {
  return std::visit(
      Overload{
          [](const req::Ping&) { return Writer("ping").done(); },
          [](const req::Open& r) {
            const OpenReq& o = r.open;
            std::string env = "[";
            for (std::size_t i = 0; i < o.env.size(); ++i) {
              if (i) env += ',';
              env += '[' + json::quote(o.env[i].first) + ',' + json::quote(o.env[i].second) + ']';
            }
            env += ']';
            return Writer("open")
                .text("agent_id", o.agent_id)
                .text("repo_root", o.repo_root)
                .text("bin", o.bin)
                .texts("args", o.args)
                .raw("env", env)
                .number("cols", o.cols)
                .number("rows", o.rows)
                .text("session_kind", kind_name(o.session_kind))
                .opt_text("label", o.label)
                .opt_text("cwd", o.cwd)
                .done();
          },
          [](const req::Write& r) { return Writer("write").text("session_id", r.session_id).bytes("data", r.data).done(); },
          [](const req::Resize& r) {
            return Writer("resize").text("session_id", r.session_id).number("cols", r.cols).number("rows", r.rows).done();
          },
          [](const req::Close& r) { return Writer("close").text("session_id", r.session_id).done(); },
          [](const req::List&) { return Writer("list").done(); },
          [](const req::ListDetailed&) { return Writer("list_detailed").done(); },
          [](const req::ListByKind& r) {
            return Writer("list_by_kind").text("session_kind", kind_name(r.session_kind)).done();
          },
          [](const req::PreRelaunch&) { return Writer("pre_relaunch").done(); },
          [](const req::Subscribe& r) { return Writer("subscribe").text("session_id", r.session_id).done(); },
      },
      message);
}

std::string encode(const Response& message) {
  return std::visit(
      Overload{
          [](const resp::Pong&) { return Writer("pong").done(); },
          [](const resp::Opened& r) { return Writer("opened").text("session_id", r.session_id).done(); },
          [](const resp::Ok&) { return Writer("ok").done(); },
          [](const resp::Sessions& r) { return Writer("sessions").texts("ids", r.ids).done(); },
          [](const resp::SessionsDetailed& r) {
            std::string list = "[";
            for (std::size_t i = 0; i < r.sessions.size(); ++i) {
              if (i) list += ',';
              list += info_json(r.sessions[i]);
            }
            list += ']';
            return Writer("sessions_detailed").raw("sessions", list).done();
          },
          [](const resp::PreRelaunchAck& r) { return Writer("pre_relaunch_ack").number("count", r.count).done(); },
          [](const resp::Subscribed& r) { return Writer("subscribed").text("session_id", r.session_id).done(); },
          [](const resp::Err& r) { return Writer("err").text("message", r.message).done(); },
      },
      message);
}

std::string encode(const Event& message) {
  return std::visit(Overload{
                        [](const event::Bytes& e) {
                          return Writer("bytes").text("session_id", e.session_id).bytes("data", e.data).done();
                        },
                        [](const event::Exit& e) { return Writer("exit").text("session_id", e.session_id).done(); },
                    },
                    message);
}

Result<Request> decode_request(std::string_view body) {
  std::optional<Payload> payload = split_payload(body);
  ZELK_TRY(node, parse_body(payload ? std::string_view(payload->rest) : body));
  static constexpr std::array<std::string_view, 10> kinds{
      "ping", "open", "write", "resize", "close", "list", "list_detailed", "list_by_kind", "pre_relaunch", "subscribe"};
  ZELK_TRY(f, members(node, {"kind", "session_id", "data", "cols", "rows", "session_kind", "agent_id", "repo_root",
                             "bin", "args", "env", "label", "cwd"}));
  ZELK_TRY(kind, kind_of(f, kinds));
  if (kind == "ping") return req::Ping{};
  if (kind == "list") return req::List{};
  if (kind == "list_detailed") return req::ListDetailed{};
  if (kind == "pre_relaunch") return req::PreRelaunch{};
  if (kind == "open") {
    ZELK_TRY(o, read_open(f));
    return req::Open{std::move(o)};
  }
  if (kind == "list_by_kind") {
    ZELK_TRY(k, f.field("session_kind", as_kind));
    return req::ListByKind{k};
  }
  ZELK_TRY(id, f.text("session_id"));
  if (kind == "write") {
    ZELK_TRY(data, f.field("data", as_bytes));
    if (payload) data = std::move(payload->data);
    return req::Write{std::move(id), std::move(data)};
  }
  if (kind == "resize") {
    ZELK_TRY(cols, f.field("cols", as_u16));
    ZELK_TRY(rows, f.field("rows", as_u16));
    return req::Resize{std::move(id), cols, rows};
  }
  if (kind == "close") return req::Close{std::move(id)};
  return req::Subscribe{std::move(id)};
}

Result<Response> decode_response(std::string_view body) {
  ZELK_TRY(node, parse_body(body));
  static constexpr std::array<std::string_view, 8> kinds{"pong",     "opened",           "ok",         "sessions",
                                                         "sessions_detailed", "pre_relaunch_ack", "subscribed", "err"};
  ZELK_TRY(f, members(node, {"kind", "session_id", "ids", "sessions", "count", "message"}));
  ZELK_TRY(kind, kind_of(f, kinds));
  if (kind == "pong") return resp::Pong{};
  if (kind == "ok") return resp::Ok{};
  if (kind == "opened") {
    ZELK_TRY(id, f.text("session_id"));
    return resp::Opened{std::move(id)};
  }
  if (kind == "subscribed") {
    ZELK_TRY(id, f.text("session_id"));
    return resp::Subscribed{std::move(id)};
  }
  if (kind == "sessions") {
    ZELK_TRY(ids, f.field("ids", as_texts));
    return resp::Sessions{std::move(ids)};
  }
  if (kind == "sessions_detailed") {
    ZELK_TRY(list, f.field("sessions", [](const Node& n) { return json::as_list(n, read_info); }));
    return resp::SessionsDetailed{std::move(list)};
  }
  if (kind == "pre_relaunch_ack") {
    ZELK_TRY(count, f.u64("count"));
    return resp::PreRelaunchAck{count};
  }
  ZELK_TRY(message, f.text("message"));
  return resp::Err{std::move(message)};
}

Result<Event> decode_event(std::string_view body) {
  std::optional<Payload> payload = split_payload(body);
  ZELK_TRY(node, parse_body(payload ? std::string_view(payload->rest) : body));
  static constexpr std::array<std::string_view, 2> kinds{"bytes", "exit"};
  ZELK_TRY(f, members(node, {"kind", "session_id", "data"}));
  ZELK_TRY(kind, kind_of(f, kinds));
  ZELK_TRY(id, f.text("session_id"));
  if (kind == "exit") return event::Exit{std::move(id)};
  ZELK_TRY(data, f.field("data", as_bytes));
  if (payload) data = std::move(payload->data);
  return event::Bytes{std::move(id), std::move(data)};
}

std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(body.size() + 4);
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += body;
  return out;
}

std::uint32_t frame_length(const unsigned char header[4]) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
         std::uint32_t{header[3]};
}

std::optional<std::string> run_dir(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  std::string base = *home;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + ".zelk/run";
}
std::optional<std::string> socket_path(const std::optional<std::string>& home) {
  auto dir = run_dir(home);
  if (!dir) return std::nullopt;
  return *dir + "/pty-daemon.sock";
}
std::optional<std::string> pid_path(const std::optional<std::string>& home) {
  auto dir = run_dir(home);
  if (!dir) return std::nullopt;
  return *dir + "/pty-daemon.pid";
}
std::optional<std::string> lock_path(const std::optional<std::string>& home) {
  auto dir = run_dir(home);
  if (!dir) return std::nullopt;
  return *dir + "/pty-daemon.lock";
}

namespace {

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zelk::fail(std::strerror(errno));
    if (n == 0) return zelk::fail("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads exactly `size` bytes; the number read when the stream ended first.
Result<std::size_t> read_exact(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zelk::fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Result<int> connect(const std::string& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket.size() >= sizeof addr.sun_path) return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(ENAMETOOLONG)));
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(errno)));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return zelk::fail(fmt::format("connect {}: {}", socket, std::strerror(err)));
  }
  return fd;
}

Result<void> send(int fd, const Request& message) { return write_all(fd, frame(encode(message))); }

Result<std::string> recv_body(int fd) {
  unsigned char header[4];
  ZELK_TRY(got, read_exact(fd, reinterpret_cast<char*>(header), 4));
  if (got < 4) return zelk::fail("end of stream");
  const std::uint32_t length = frame_length(header);
  if (length > kMaxFrame) return zelk::fail("frame too large");
  std::string body(length, '\0');
  ZELK_TRY(n, read_exact(fd, body.data(), length));
  if (n < length) return zelk::fail("early eof");
  return body;
}

Result<Response> recv_response(int fd) {
  ZELK_TRY(body, recv_body(fd));
  return decode_response(body);
}

Result<Event> recv_event(int fd) {
  ZELK_TRY(body, recv_body(fd));
  return decode_event(body);
}

}  // namespace zelk_pty_daemon::proto
