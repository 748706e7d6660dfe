#pragma once
// The zelk program's frame: the root command, the command table, the context every arm gets
// and the exit paths an arm ends through.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk/version.hpp"

namespace zelk::config {
struct ZelkConfig;
}

namespace zelk::app {

// How an arm ends.
class Exit {
 public:
  enum class Path {
    Success,          // status 0
    ErrorExit,        // "Error: " and the error's debug form on stderr, status 1
    Status,           // the status at once, whatever its value
    StatusIfNonZero,  // 0 ends normally, anything else at once
    CrossStderr,      // "✗ message" on stderr, status 1
    CrossStdout,      // "✗ message" on stdout, status 1
  };

  static Exit success() { return Exit(Path::Success, 0, {}); }
  static Exit error(std::string message) { return Exit(Path::ErrorExit, 1, std::move(message)); }
  static Exit status(int code) { return Exit(Path::Status, code, {}); }
  static Exit status_if_nonzero(int code) { return Exit(Path::StatusIfNonZero, code, {}); }
  static Exit cross_stderr(std::string message) { return Exit(Path::CrossStderr, 1, std::move(message)); }
  static Exit cross_stdout(std::string message) { return Exit(Path::CrossStdout, 1, std::move(message)); }

  // A body's outcome as the arm's end: its error through the error exit, else a normal end.
  template <class T>
  static Exit error_or_success(const Result<T>& done) {
    return done ? success() : error(done.error().message);
  }
  // The same for a body that gives a status: its error, else the status (0 ends normally).
  static Exit error_or_status(const Result<int>& status) {
    return status ? status_if_nonzero(*status) : error(status.error().message);
  }
  // A body whose failure is the "✗" line on standard output: that line, else a normal end.
  static Exit cross_stdout_or_success(const Result<void>& done) {
    return done ? success() : cross_stdout(done.error().message);
  }
  // The same with the "✗" line on standard error.
  static Exit cross_stderr_or_success(const Result<void>& done) {
    return done ? success() : cross_stderr(done.error().message);
  }

  Path path() const { return path_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Exit(Path p, int code, std::string message) : path_(p), code_(code), message_(std::move(message)) {}
  Path path_;
  int code_;
  std::string message_;
};

// What every arm gets besides its own parsed values.
struct Context {
  std::size_t index = 0;     // position in declaration order, 0 for init
  std::string_view command;  // the top-level command's name
  bool accessible = false;
  bool colour_stdout = false;  // styles allowed on standard output
  bool colour_stderr = false;
  // The process's directory, repository, home, environment and clock, read
  // once at start; commands hand it (or its parts) to the libraries.
  repo::Context process;
  // The configuration the start-up read, while the file still holds what it read: none when the
  // start-up wrote to it (the update check's stamp), so a command reads the file itself then.
  std::shared_ptr<const config::ZelkConfig> startup_config;
  // What the command's `begin` (see `begin_command`) started, for its arm to take.
  std::shared_ptr<void> begun;
};

using Declare = cli::Command (*)();
using Arm = Exit (*)(Context&, const cli::Matches&);

// One row of the command table: the top-level command's name, its grammar and its arm.
struct CommandEntry {
  std::string_view name;
  Declare declare;
  Arm run;
};

// Work the command at `index` of the table starts the moment its line is parsed, to run beside
// the rest of the start-up (the context, the configuration, the start-up events) and be taken
// by its arm from `Context::begun`; nothing for a command that starts none. Only a few commands
// have a `begin` (command_table.cpp), each next to its `declare` and `run`.
std::shared_ptr<void> begin_command(std::size_t index, const cli::Matches& matches);

// The table: every top-level command, one row each, in declaration order, which is also the
// dispatch order (command_table.cpp); the count is the table's.
extern const std::span<const CommandEntry> kCommands;
extern const std::size_t kCommandCount;

// The whole root command: name, version, texts, the global --accessible and every top-level
// command in declaration order. Holds no state; may be built more than once.
cli::Command build_root();
// The root with only the command at `index` of the table beneath it: a command line that names
// its command parses and answers through it exactly as through the whole root, without every
// other command's grammar being built first (the hooks start one process per call).
cli::Command build_root_for(std::size_t index);
// The smallest root that parses `args` exactly as the whole root does: the named command's own
// (build_root_for), for a line of root flags alone (help, version, --accessible, or no word at
// all) the root with only the commands its help lists, else the whole root.
cli::Command build_root_for_line(const std::vector<std::string>& args);
// The table index of the command a command line names in its first word, if it names one exactly.
std::optional<std::size_t> named_command(const std::vector<std::string>& args);

// Hides every top-level command but the everyday ones from the root help; parsing is unchanged.
void shape_help(cli::Command& root);
bool is_everyday(std::string_view name);

// The reader: the command index of the chosen top-level command, or the reader's error message.
Result<std::size_t> read_command(const cli::Matches& root_matches);

// The reader errors of a command with subcommands, in the parser's own words: none was given,
// or the one given is not among those the reader knows.
std::unexpected<Error> no_subcommand();
std::unexpected<Error> unrecognized_subcommand(std::string_view name);

// For a command whose body is not built: "zelk <command>: <what> is not built yet" on
// standard error, status 1, nothing on standard output.
Exit not_built(const Context& ctx, std::string_view what);

// Turns an arm's exit into the process status, writing the exit path's own line.
int finish(const Exit& exit, const Context& ctx);

// The failure glyph line, styled when allowed: "✗ message".
std::string cross_line(std::string_view message, bool colour);

// `text` behind the escape sequence `code` and the reset after it when `colour`, else plain.
std::string styled(bool colour, std::string_view code, std::string_view text);

// The program: start-up, parsing, dispatch; returns the exit status.
int run(int argc, char** argv);

}  // namespace zelk::app

namespace zelk::main {

// Ends the process with status 1: in JSON mode one compact line {"ok":false,"reason":..,
// "message":..} on standard output, else the message on standard error.
[[noreturn]] void bail(bool json, std::string_view reason, std::string_view message);

// The first "<dir>/zelk-shell" on PATH that is a regular file (links followed), as formed.
std::optional<std::string> find_in_path();
// The same search over a given PATH value.
std::optional<std::string> find_in_path(std::optional<std::string_view> path_value);

}  // namespace zelk::main
