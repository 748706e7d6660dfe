#pragma once
// For commands that run inside a git hook, where git gives standard input
// from /dev/null and nobody may be there to answer: a ceiling on the running
// time that lets the commit go on, and a yes/no question that falls back to a
// fixed answer when no person can be asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_hooks::hook_guard {

// The ceiling in seconds for a ZELK_CAPTURE_TIMEOUT_SECS value: unset or not
// an unsigned decimal number (a leading "+" allowed, white space trimmed)
// gives 60; 0 means no ceiling.
std::uint64_t budget_seconds(const std::optional<std::string>& value);

// A person can answer: ZELK_NONINTERACTIVE is unset (an empty value counts as
// set), standard output is a terminal and /dev/tty opens.
bool person_present();

// Starts the watchdog unless a person is present or the ceiling is 0; true
// when it was started. Armed at most once per process. When it fires it says
// so on standard error and ends the process with status 0, but never while a
// `WriteScope` is open: it waits for the write to finish and lets no new one
// begin.
bool arm_time_budget();

// Held around every write the watchdog must not cut in half (staging a
// record, a snapshot, a note or ref update).
class WriteScope {
 public:
  WriteScope();
  ~WriteScope();
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
};

// True once the watchdog's ceiling has passed (it is then waiting for open
// writes, or ending the process).
bool watchdog_fired();

// Asks `prompt` on /dev/tty when a person is present (Enter picks `def`);
// otherwise, or when the terminal fails, prints why on standard error and
// returns `fallback`.
bool confirm(std::string_view prompt, bool def, bool fallback, std::string_view hint);

}  // namespace zelk_hooks::hook_guard
