/*
 * Limits how long an unattended command may run and asks yes/no questions when a terminal is
 * there. arm_time_budget starts a detached thread that sleeps for the ceiling and then calls fire,
 * which ends the process. WriteScope objects and that thread share one Watch, whose mutex guards
 * the count of open writes and the fired flag. confirm stands apart from the watchdog but uses the
 * same person_present test.
 */
#include "zelk_hooks/hook_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_hooks::hook_guard {

namespace {

struct Watch {
  std::mutex mu;
  std::condition_variable idle;
  int writes = 0;
  bool fired = false;
};

Watch& watch() {
  static Watch* w = new Watch();  // outlives every thread; never destroyed
  return *w;
}

std::atomic<bool> g_armed{false};

[[noreturn]] void fire(std::uint64_t seconds) {
  Watch& w = watch();
  std::unique_lock lock(w.mu);
  w.fired = true;
  // Waiting releases the mutex, so open scopes can close and watchdog_fired can answer meanwhile.
  // A scope nested in an open one raises the count and prolongs the wait.
  w.idle.wait(lock, [&] { return w.writes == 0; });
  // The lock stays held: no write starts after this point.
  std::fflush(stdout);
  (void)zelk::fs::write_all(
      2, fmt::format("[Zelk] Semantic analysis passed {}s and is still going, so it is being left behind and the "
                     "commit continues. No checkpoint was recorded for this commit. Raise the ceiling with "
                     "ZELK_CAPTURE_TIMEOUT_SECS, or set it to 0 to wait however long it takes.\n",
                     seconds));
  ::_exit(0);
}

}  // namespace

// " +90 " gives 90 and "0" gives 0, while "1.5", "-5" and a lone "+" give 60.
std::uint64_t budget_seconds(const std::optional<std::string>& value) {
  constexpr std::uint64_t kDefault = 60;
  if (!value) return kDefault;
  std::string_view v = zelk::text::trim(*value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return kDefault;
  for (char c : v)
    if (c < '0' || c > '9') return kDefault;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A number too large for 64 bits, such as 18446744073709551616, also falls back to 60.
  if (ec != std::errc{} || ptr != v.data() + v.size()) return kDefault;
  return n;
}

bool person_present() {
  if (std::getenv("ZELK_NONINTERACTIVE") != nullptr) return false;
  if (::isatty(1) == 0) return false;
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool arm_time_budget() {
  if (person_present()) return false;
  const char* raw = std::getenv("ZELK_CAPTURE_TIMEOUT_SECS");
  const std::uint64_t seconds = budget_seconds(raw ? std::optional<std::string>(raw) : std::nullopt);
  if (seconds == 0) return false;
  // The exchange lets one caller through to start the thread; a later call sees true and reports
  // the watchdog as started.
  if (g_armed.exchange(true)) return true;
  try {
    // `seconds` is captured by value because the detached thread outlives this call.
    std::thread([seconds] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      fire(seconds);
    }).detach();
  } catch (...) {
    // No watchdog: the command runs without a ceiling rather than failing.
    g_armed = false;
    return false;
  }
  return true;
}

WriteScope::WriteScope() {
  Watch& w = watch();
  std::unique_lock lock(w.mu);  // blocks for good once the watchdog has ended the wait
  ++w.writes;
}

WriteScope::~WriteScope() {
  Watch& w = watch();
  std::lock_guard lock(w.mu);
  // The watchdog waits for zero, so closing an inner scope wakes nobody.
  if (--w.writes == 0) w.idle.notify_all();
}

bool watchdog_fired() {
  Watch& w = watch();
  std::lock_guard lock(w.mu);
  return w.fired;
}

namespace {

// The question on the terminal; nullopt when the terminal fails.
std::optional<bool> ask_tty(std::string_view prompt, bool def) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<bool> answer;
  // Asks again after any word other than y, yes, n or no; an empty line takes the default.
  for (;;) {
    const std::string q = fmt::format("\x1b[1;32m?\x1b[0m \x1b[1m{}\x1b[0m \x1b[2m{}\x1b[0m ", prompt,
                                      def ? "(Y/n)" : "(y/N)");
    if (!zelk::fs::write_all(fd, q)) break;
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') line.push_back(c);
    // A read error, or end of input before any character, counts as a failed terminal. Text cut
    // off by end of input is still judged, so "y" without a line feed means yes.
    if (n < 0 || (n == 0 && line.empty())) break;
    const std::string word = zelk::text::to_lower(zelk::text::trim(line));
    if (word.empty()) answer = def;
    else if (word == "y" || word == "yes") answer = true;
    else if (word == "n" || word == "no") answer = false;
    if (answer) break;
  }
  ::close(fd);
  return answer;
}

}  // namespace

bool confirm(std::string_view prompt, bool def, bool fallback, std::string_view hint) {
  if (person_present()) {
    // Tests whether there is an answer, not what it is, so a "no" is returned as false and not
    // replaced by the fallback.
    if (auto a = ask_tty(prompt, def)) return *a;
    return fallback;
  }
  (void)zelk::fs::write_all(2, fmt::format("[Zelk] Nothing is attached to answer \"{}\" \u2014 {}. Run this in a "
                                           "terminal to be asked, or set ZELK_SKIP=1 to skip Zelk's pre-commit "
                                           "checks.\n",
                                           prompt, hint));
  return fallback;
}

}  // namespace zelk_hooks::hook_guard
