// The plan and question envelopes, the option splitter and the one-line exchange over the
// desktop program's approval socket.

#include "derudur/approval_bridge/approval_bridge.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <variant>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::approval_bridge {

namespace {

// The answer is one line; a peer that sends more than this without a line feed is not the
// desktop program, and the client stops reading rather than grow without bound.
constexpr std::size_t kMaxAnswer = std::size_t{16} << 20;

// An unset, empty or non-UTF-8 id all count as no session. The id becomes a JSON string in the
// envelope, and JSON text must be UTF-8.
std::optional<std::string> session_of(const repo::Context& ctx) {
  auto id = ctx.var("ZELK_DERUDUR_SESSION_ID");
  if (!id || id->empty() || !json::is_valid_utf8(*id)) return std::nullopt;
  return id;
}

// Brackets are only counted, never paired by kind: "(a]" brings the depth back to zero just as
// "(a)" does.
bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close(char c) { return c == ')' || c == ']' || c == '}'; }

// What the one exchange ended with.
enum class Answer { line, read_error, closed };
// A default exchange is "closed"; send returns one beside a failure status, and callers don't look
// at it then.
struct Exchange {
  Answer kind = Answer::closed;
  std::string text;   // the line (Answer::line) or the error's text
};

// Two descriptors for one connection. Closing just one of them does not end the stream for the
// peer, because the other still holds the socket open.
struct Connected {
  fs::UniqueFd writer;
  fs::UniqueFd reader;
};

// Connects, then duplicates the connection into a writer and a reader; the error texts name
// the step that failed ("connect" or "clone").
struct ConnectError {
  bool clone = false;
  std::string text;
};

std::variant<Connected, ConnectError> connect_to(const std::filesystem::path& path) {
  fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return ConnectError{false, fs::errno_text(errno)};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The terminating zero must fit as well, so a path exactly as long as sun_path is refused. This
  // has to come before the memcpy, which copies size + 1 bytes. No system call has failed here,
  // hence the explicit ENAMETOOLONG instead of errno.
  if (p.size() >= sizeof addr.sun_path) return ConnectError{false, fs::errno_text(ENAMETOOLONG)};
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConnectError{false, fs::errno_text(errno)};
  // The duplicate gets close-on-exec in the same call; a plain dup would leave that flag off and
  // let the connection pass to an executed program.
  fs::UniqueFd reader(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return ConnectError{true, fs::errno_text(errno)};
  return Connected{std::move(fd), std::move(reader)};
}

// One line back, waiting as long as the peer keeps the connection open.
Exchange read_line(int fd) {
  std::string line;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Answer::read_error, fs::errno_text(errno)};
    }
    // End of stream also ends a line: an answer sent without a line feed before the peer closes is
    // still accepted. Only a close with no bytes at all is reported as closed.
    if (n == 0) return line.empty() ? Exchange{Answer::closed, {}} : Exchange{Answer::line, std::move(line)};
    const std::string_view piece(buf, static_cast<std::size_t>(n));
    // Searching the new piece is enough, since earlier pieces had no line feed. Bytes after the
    // first line feed are dropped, as the exchange is a single line.
    if (auto nl = piece.find('\n'); nl != std::string_view::npos) {
      line.append(piece.substr(0, nl + 1));
      return {Answer::line, std::move(line)};
    }
    line.append(piece);
    // The check follows the append, so the buffer can pass the limit by less than one read of 8192
    // bytes before the client gives up.
    if (line.size() > kMaxAnswer) return {Answer::read_error, "the answer line exceeds 16 MiB"};
  }
}

// The steps both commands share once their envelope is built: connect, write, read. A status
// when a step failed (its message already written), else the exchange.
struct Sent {
  std::optional<int> status;
  Exchange answer;
};

// Every failure up to and including the write gives status 3. A failed read is left in the answer,
// because the commands treat it differently: propose_plan prints "cancel" and returns 5, ask_user
// returns 3.
Sent send(const repo::Context& ctx, std::string_view command, const Json& envelope, std::ostream& err) {
  const std::filesystem::path path = socket_path(ctx);
  auto connected = connect_to(path);
  if (auto* e = std::get_if<ConnectError>(&connected)) {
    if (e->clone) {
      err << "zelk " << command << ": clone socket failed: " << e->text << "\n";
    } else {
      err << "zelk " << command << ": connect " << path.string() << " failed: " << e->text << "\n";
    }
    return {3, {}};
  }
  auto& conn = std::get<Connected>(connected);
  // Line feeds inside strings are escaped by JSON, so the one appended here marks the end of the
  // envelope for the peer.
  std::string line = json::dump(envelope);
  line += '\n';
  if (!fs::write_all(conn.writer.get(), line)) {
    err << "zelk " << command << ": write envelope: " << fs::errno_text(errno) << "\n";
    return {3, {}};
  }
  return {std::nullopt, read_line(conn.reader.get())};
}

}  // namespace

std::filesystem::path socket_path(const repo::Context& ctx) {
  // A relative value is not joined to ctx.cwd, so connect resolves it against the working
  // directory of the process.
  if (auto set = ctx.var("ZELK_SHELL_SOCKET")) return std::filesystem::path(*set);
  // The desktop program's approval socket beside its other run files in ~/.zelk/run.
  const std::filesystem::path base = ctx.home ? *ctx.home : ctx.cwd;
  return repo::HomeLayout(base).dir() / "run" / "zelk-shell-mcp.sock";
}

PlanTodo parse_short_todo(std::string_view text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // At most two cuts, from the left. "Fix:::x" is cut at the first two colons, giving description
  // "Fix" and agent ":x". The push after the loop guarantees that parts[0] exists.
  while (parts.size() < 2) {
    const auto at = rest.find("::");
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 2);
  }
  parts.push_back(rest);
  PlanTodo todo;
  todo.description = std::string(text::trim(parts[0]));
  auto part = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= parts.size()) return std::nullopt;
    const std::string_view t = text::trim(parts[i]);
    return t.empty() ? std::nullopt : std::optional(std::string(t));
  };
  todo.agent = part(1);
  todo.assignee = part(2);
  return todo;
}

Json to_json(const PlanTodo& todo) {
  Json out = Json::object();
  out["description"] = todo.description;
  if (todo.agent) out["agent"] = *todo.agent;
  if (todo.assignee) out["assignee"] = *todo.assignee;
  return out;
}

int propose_plan(const repo::Context& ctx, const ProposePlan& args, const Io& io) {
  const auto session = session_of(ctx);
  if (!session) {
    io.err << "zelk propose-plan: ZELK_DERUDUR_SESSION_ID not set. This command must be invoked from inside an "
              "zelk-shell Derudur session.\n";
    return 2;
  }
  std::optional<std::string> json_text = args.json;
  if (args.file) {
    std::filesystem::path p(*args.file);
    // Relative names are taken from the context's working directory, which need not be that of the
    // process.
    if (p.is_relative()) p = ctx.cwd / p;
    fs::ReadOptions how;
    how.follow_links = true;
    how.regular_only = false;
    how.max_bytes = kMaxAnswer;
    auto text = fs::read_file(p, how);
    if (!text) {
      io.err << "zelk propose-plan: read --file " << *args.file << ": " << text.error().message << "\n";
      return 2;
    }
    if (!json_text) json_text = std::move(*text);
  }
  Json envelope;
  if (json_text) {
    if (text::trim(*json_text) == "-") {
      json_text = std::string(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
      if (io.in.bad()) {
        io.err << "zelk propose-plan: read stdin: " << fs::errno_text(errno) << "\n";
        return 2;
      }
    }
    auto parsed = json::parse(*json_text);
    if (!parsed) {
      io.err << "zelk propose-plan: parse --json: " << parsed.error().message << "\n";
      return 2;
    }
    // A bare null counts as an empty object, leaving an envelope with just kind and session_id.
    // Arrays, strings and numbers are refused.
    if (parsed->is_null()) parsed = Json::object();
    if (!parsed->is_object()) {
      io.err << "zelk propose-plan: parse --json: expected a JSON object, got "
             << json::describe(json::from_json(*parsed)) << "\n";
      return 2;
    }
    envelope = std::move(*parsed);
    // A key the plan already has keeps its place; a missing one is appended, kind first.
    envelope["kind"] = "propose_plan";
    // Assignment replaces any session_id in the supplied plan, so the envelope always carries the
    // id of the session that runs the command.
    envelope["session_id"] = *session;
  } else {
    if (args.todos.empty()) {
      io.err << "zelk propose-plan: must supply at least one --todo, or use --json.\n";
      return 2;
    }
    envelope = Json::object();
    envelope["kind"] = "propose_plan";
    envelope["session_id"] = *session;
    envelope["title"] = args.title.value_or("Plan");
    envelope["summary"] = args.summary.value_or("");
    Json todos = Json::array();
    for (const std::string& t : args.todos) todos.push_back(to_json(parse_short_todo(t)));
    envelope["todos"] = std::move(todos);
  }
  Sent sent = send(ctx, "propose-plan", envelope, io.err);
  if (sent.status) return *sent.status;
  switch (sent.answer.kind) {
    case Answer::read_error:
      io.err << "zelk propose-plan: read response: " << sent.answer.text << "\n";
      io.out << "cancel\n";
      return 5;
    case Answer::closed:
      io.out << "cancel\n";
      io.err << "zelk propose-plan: socket closed before response (treated as cancel)\n";
      return 5;
    case Answer::line:
      break;
  }
  const std::string_view line = text::trim(sent.answer.text);
  // A line of nothing but whitespace is handled like a closed connection, before the parser could
  // reject it with status 4.
  if (line.empty()) {
    io.out << "cancel\n";
    io.err << "zelk propose-plan: empty response (treated as cancel)\n";
    return 5;
  }
  auto response = json::parse(line);
  if (!response) {
    io.err << "zelk propose-plan: parse response: " << response.error().message << "\n";
    return 4;
  }
  // A JSON answer without a string action, such as {} or {"action":5}, prints "cancel" yet returns
  // 0. Callers must read the printed word, since status 0 alone does not mean approval.
  std::string action = "cancel";
  if (response->is_object()) {
    if (auto it = response->find("action"); it != response->end() && it->is_string()) action = it->get<std::string>();
  }
  io.out << action << "\n";
  // Only the exact action "build" gets this second output line.
  if (action == "build") io.out << "runner:crew\n";
  return 0;
}

void push_trimmed(std::vector<std::string>& list, std::string_view text) {
  const std::string_view t = text::trim(text);
  // The item is copied into a new string, so split_options can clear its buffer right after the
  // call.
  if (!t.empty()) list.emplace_back(t);
}

// Two passes: the first picks one separator for the whole text, the second splits by it. In
// "a,b|c" the bar turns the comma into plain text, giving "a,b" and "c".
std::vector<std::string> split_options(std::string_view text) {
  char sep = ',';
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // An escaped character has no say in the choice. In "a\|b, c" the bar is skipped, so the
      // comma separates; the second pass then keeps the backslash, as a bar is not the separator
      // there, giving "a\|b" and "c".
      ++i;
    } else if (is_open(c)) {
      ++depth;
    } else if (is_close(c)) {
      // The depth is unsigned; without this guard a stray closer would wrap it to a huge value and
      // no later separator would count.
      if (depth > 0) --depth;
    } else if (c == '|' && depth == 0) {
      sep = '|';
      break;
    }
  }
  std::vector<std::string> out;
  std::string current;
  // The first pass can end above zero after an unclosed bracket, so the count starts afresh.
  depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size()) {
        const char next = text[i + 1];
        if (next == sep || next == '\\' || is_open(next) || is_close(next)) {
          // The escaped character is added without touching the depth or ending the item, and the
          // backslash is dropped.
          current += next;
          ++i;
          continue;
        }
      }
      current += c;
    } else if (is_open(c)) {
      current += c;
      ++depth;
    } else if (is_close(c)) {
      current += c;
      if (depth > 0) --depth;
    } else if (c == sep && depth == 0) {
      // Reached only at depth zero, so an unclosed bracket keeps the rest together: "(a, b" stays
      // one item.
      push_trimmed(out, current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item has no separator after it and must be added here.
  push_trimmed(out, current);
  return out;
}

int ask_user(const repo::Context& ctx, std::string_view question, std::string_view kind,
             const std::optional<std::string>& options, const Io& io) {
  const auto session = session_of(ctx);
  if (!session) {
    io.err << "zelk ask-user: ZELK_DERUDUR_SESSION_ID not set. This command must be invoked from inside an "
              "zelk-shell Derudur session.\n";
    return 2;
  }
  if (kind != "choice" && kind != "multi_choice" && kind != "text") {
    io.err << "zelk ask-user: invalid --kind '" << kind << "'. Use one of: choice, multi_choice, text\n";
    return 2;
  }
  const std::vector<std::string> list = options ? split_options(*options) : std::vector<std::string>{};
  // The test is on the split list, not the raw text: options of " , " leave no entries and are
  // refused for both choice kinds. A text question may go out with an empty list.
  if (kind != "text" && list.empty()) {
    io.err << "zelk ask-user: --kind " << kind << " requires at least one --options entry.\n";
    return 2;
  }
  Json envelope = Json::object();
  envelope["kind"] = "ask_user";
  envelope["session_id"] = *session;
  envelope["question"] = std::string(question);
  envelope["shape"] = std::string(kind);
  envelope["options"] = list;
  Sent sent = send(ctx, "ask-user", envelope, io.err);
  if (sent.status) return *sent.status;
  if (sent.answer.kind == Answer::read_error) {
    io.err << "zelk ask-user: read response: " << sent.answer.text << "\n";
    return 3;
  }
  // A closed connection and a blank line both become an empty view and share one error. The view
  // points into sent, which must stay alive while line is used.
  const std::string_view line = sent.answer.kind == Answer::line ? text::trim(sent.answer.text) : std::string_view();
  if (line.empty()) {
    io.err << "zelk ask-user: socket closed before response\n";
    return 3;
  }
  auto response = json::parse(line);
  if (!response) {
    io.err << "zelk ask-user: parse response: " << response.error().message << "\n";
    return 4;
  }
  // An answer that is missing or not a string prints an empty line and still returns 0.
  std::string answer;
  if (response->is_object()) {
    if (auto it = response->find("answer"); it != response->end() && it->is_string()) answer = it->get<std::string>();
  }
  io.out << answer << "\n";
  return 0;
}

}  // namespace zelk::approval_bridge
