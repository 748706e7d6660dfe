#pragma once
// zelk server: its record, as its reader fills it from the parsed values.

#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::server {

struct Register {
  std::string url;
  std::string username;
  std::string password;
};
struct Login {
  std::string url;
  std::string username;
  std::string password;
};
struct AddRepo {
  std::string repo_name;
};
struct Status {};
using ServerSubcommands = std::variant<Register, Login, AddRepo, Status>;
struct Server {
  ServerSubcommands command;
};
Result<Server> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::server
