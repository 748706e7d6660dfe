#pragma once
// A plan proposal or a question handed to the person at the desk: one compact JSON line written
// to the desktop program's approval socket, one JSON line read back, the result printed. The
// commands keep no state; the pending plan or question lives in the desktop program only while
// the connection is open, and the client waits as long as it stays open.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::approval_bridge {

struct Io {
  std::istream& in;  // read for `--json -`
  std::ostream& out;
  std::ostream& err;
};

// ZELK_SHELL_SOCKET exactly as given; else ~/.zelk/run/zelk-shell-mcp.sock, under the working
// directory when no home is known.
std::filesystem::path socket_path(const repo::Context& ctx);

struct PlanTodo {
  std::string description;
  std::optional<std::string> agent;
  std::optional<std::string> assignee;
};
// "description[::agent[::assignee]]", each part trimmed; empty agent or assignee parts are unset
// and any further "::" stays in the assignee.
PlanTodo parse_short_todo(std::string_view text);
// {"description", "agent"?, "assignee"?}
Json to_json(const PlanTodo& todo);

struct ProposePlan {
  std::optional<std::string> json;
  std::optional<std::string> file;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<std::string> todos;
};
// The exit status: 0 an action came back (printed), 2 bad input or no session, 3 connect or
// write failed, 4 an envelope that does not encode or an answer that is not JSON, 5 no answer
// (printed as "cancel").
int propose_plan(const repo::Context& ctx, const ProposePlan& args, const Io& io);

// Appends the text trimmed, unless that leaves nothing.
void push_trimmed(std::vector<std::string>& list, std::string_view text);
// The `--options` text as a list: "|" at the top level separates when present, else ","; a
// separator inside brackets is text; a backslash escapes the separator, a bracket or itself.
std::vector<std::string> split_options(std::string_view text);

// The exit status: 0 an answer came back (printed), 2 bad input or no session, 3 connect, write
// or read failed or no answer, 4 an envelope that does not encode or an answer that is not JSON.
int ask_user(const repo::Context& ctx, std::string_view question, std::string_view kind,
             const std::optional<std::string>& options, const Io& io);

}  // namespace zelk::approval_bridge
