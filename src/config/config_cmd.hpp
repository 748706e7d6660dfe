#pragma once
// The bodies of `zelk config` (set, reset-passcode, the menu) and `zelk request-access`: every
// change is a locked read-modify-write of the credentials file (ConfigDerudur::update_if), and
// every decision that guards strict mode (is it locked, does the passcode verify) is taken
// again on the record read under that lock. Questions go through a Prompter, so the bodies
// never touch a terminal themselves.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::config {

// How the bodies ask. Every call fails when the question cannot be shown or answered (no
// terminal, end of input); the body then ends with that error and has saved nothing.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A line typed without echo.
  virtual Result<std::string> hidden(std::string_view prompt) = 0;
  virtual Result<bool> yes_no(std::string_view prompt, bool default_answer) = 0;
  // The index of the chosen item.
  virtual Result<std::size_t> select(std::string_view prompt, const std::vector<std::string>& items,
                                     std::size_t default_index) = 0;
  // A short line shown under a prompt ("Passcodes do not match").
  virtual void note(std::string_view text) = 0;
};

// What the bodies know of the process: the context (home, the agents' variables), whether
// standard input and output are a terminal, and whether standard output takes colour.
struct CommandEnv {
  repo::Context context;
  bool interactive = false;
  bool colour = false;
};

// The shortest passcode accepted, in bytes of UTF-8.
inline constexpr std::size_t kMinPasscodeBytes = 4;

// The bodies return the exit status: 0 when the change was made (or there was nothing to do),
// 1 after the line of a refusal (no terminal, an agent, a wrong or too short passcode, an
// unknown key). An error is a prompt that failed or a save that failed.

// `zelk config set KEY VALUE`; the value is the one to store (the caller has read a "-" from
// standard input).
Result<int> config_set(const CommandEnv& env, std::string_view key, const std::string& value, Prompter& prompter,
                       std::ostream& out);
// `zelk config reset-passcode [--force]`.
Result<int> reset_passcode(const CommandEnv& env, bool force, Prompter& prompter, std::ostream& out);
// `zelk config` without a subcommand: one pass of the menu.
Result<int> config_menu(const CommandEnv& env, Prompter& prompter, std::ostream& out);
// `zelk request-access IDENTIFIER`.
Result<int> request_access(const CommandEnv& env, const std::string& identifier, std::ostream& out);

}  // namespace zelk::config
