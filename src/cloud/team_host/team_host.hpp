#pragma once
// The bodies of the commands that attach zelk to a team server or team host
// the team runs itself: `server register|login|add-repo|status`, `connect` in
// mothership mode, `join` and `ping`. Each prints its report to the streams
// it is given and returns the exit status; what it stores goes to the server
// credentials file and, through the locked update, to the global
// configuration. A step that fails (no home directory, an unreachable or
// refusing host, a fingerprint that does not match, a file that cannot be
// written) ends with status 1 and its "✗" line, and no success line follows.

#include <optional>
#include <ostream>
#include <string>

#include "zelk/repo.hpp"

namespace zelk::team_host {

struct Setup {
  const repo::Context& context;
  std::ostream& out;
  std::ostream& err;
  bool colour = false;  // styles on standard output
};

int server_register(const Setup& setup, const std::string& url, const std::string& username,
                    const std::string& password);
int server_login(const Setup& setup, const std::string& url, const std::string& username,
                 const std::string& password);
int server_add_repo(const Setup& setup, const std::string& repo_name);
int server_status(const Setup& setup);

struct MothershipConnect {
  std::optional<std::string> url;
  std::optional<std::string> code;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> fingerprint;
  bool accept_self_signed = false;
};
int mothership_connect(const Setup& setup, const MothershipConnect& args);

// `username` and `password` as given or prompted for; a password that could
// not be had is none, and nothing is sent.
struct JoinArgs {
  std::string token;
  std::string username;
  std::optional<std::string> password;
};
// Step one alone: whether the token decodes. The arm asks for the account
// only for a token that does.
bool join_token_valid(const std::string& token);
int join(const Setup& setup, const JoinArgs& args);

int ping(const Setup& setup);

}  // namespace zelk::team_host
