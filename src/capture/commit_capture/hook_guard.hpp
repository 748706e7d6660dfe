#pragma once
// Serving a command that runs inside a git hook, where git has tied standard
// input to /dev/null and nobody may be watching: whether a person can answer
// a question, the question itself (asked on the terminal), and a ceiling on
// the running time that lets the commit go on when the capture runs long.

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zelk::hook_guard {

// A person is there when ZELK_NONINTERACTIVE is unset, standard output is a
// terminal and /dev/tty opens.
bool person_present(bool noninteractive_set);

struct Question {
  std::string prompt;
  bool default_answer = true;  // what Enter picks
  bool fallback = true;        // what is assumed when nobody can answer
  std::string hint;            // why the fallback is safe, for the notice
};

// The notice printed when nobody can answer.
std::string fallback_notice(const Question& q);

// Asks on /dev/tty when a person is there (a terminal error answers the
// fallback); otherwise prints the notice on `err` and answers the fallback.
bool confirm(const Question& q, bool noninteractive_set, std::ostream& err);

// The reply read from a terminal line: y/yes and n/no in any case, an empty
// line the default, anything else nothing.
std::optional<bool> parse_answer(std::string_view line, bool default_answer);

// The budget in seconds from ZELK_CAPTURE_TIMEOUT_SECS: trimmed unsigned
// decimal; 60 when unset or not a number; nothing for 0.
std::optional<unsigned> budget_seconds(const std::optional<std::string>& value);

// The watchdog's notice.
std::string budget_notice(unsigned seconds);

// Held around every write the watchdog must not cut in half (staging the
// record, writing a note or a ref). The watchdog takes it before it ends the
// process, so a write that started is finished first.
std::mutex& write_guard();

// Writes `text` whole on `fd` under the lock the watchdog takes before its
// notice, so a progress line is never drawn into or after that notice.
void write_terminal(int fd, std::string_view text);

// Starts the watchdog: after `seconds` it prints the notice on standard error
// and ends the process with status 0. Armed at most once per process.
void arm_watchdog(unsigned seconds);
// True once the watchdog's time is up (it is then waiting for a write to
// finish, or ending the process).
bool watchdog_fired();

}  // namespace zelk::hook_guard
