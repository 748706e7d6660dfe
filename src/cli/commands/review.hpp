/*
 * Gives each review subcommand its own struct and joins them in one variant, so a parsed command
 * line holds exactly one of them. An empty optional means the option was not typed.
 */
#pragma once
// zelk review: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::review {

struct List {
  bool json = false;
};
struct Show {
  std::int64_t ts = 0;  // the saved review's Unix timestamp
  bool json = false;
};
struct Setup {
  std::optional<std::string> reviewers;  // comma-separated, as typed
  std::optional<std::string> fixer;
  std::optional<std::string> base;
  bool json = false;
};
struct Roles {
  bool json = false;
};
// The values for depth and timeout_secs repeat the defaults given in declare; change them
// together.
struct Run {
  std::optional<std::string> reviewers;
  std::optional<std::string> fixer;
  std::optional<std::string> base;
  std::string depth = "medium";
  bool no_verify = false;
  std::uint64_t timeout_secs = 900;
  bool json = false;
};
struct Fix {
  std::optional<std::string> base;
  std::optional<std::string> fixer;
  bool yes = false;
  bool json = false;
};
struct Post {
  // Empty selects the PR of the current branch, as the option's help promises.
  std::optional<std::uint64_t> pr;
  std::optional<std::string> base;
  bool dry_run = false;
  bool json = false;
};
using ReviewSubcommands = std::variant<List, Show, Setup, Roles, Run, Fix, Post>;

struct Review {
  ReviewSubcommands command;
};
Result<Review> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::review
