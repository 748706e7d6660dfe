#include "capture/commit_capture/hook_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "zelk/text.hpp"

namespace zelk::hook_guard {

namespace {

std::atomic<bool> fired{false};

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::mutex& terminal_guard() {
  static std::mutex m;
  return m;
}

}  // namespace

void write_terminal(int fd, std::string_view text) {
  std::lock_guard lock(terminal_guard());
  write_fd(fd, text);
}

bool person_present(bool noninteractive_set) {
  if (noninteractive_set || ::isatty(STDOUT_FILENO) != 1) return false;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string fallback_notice(const Question& q) {
  return "[Zelk] Nothing is attached to answer \"" + q.prompt + "\" — " + q.hint +
         ". Run this in a terminal to be asked, or set ZELK_SKIP=1 to skip Zelk's pre-commit checks.\n";
}

std::optional<bool> parse_answer(std::string_view line, bool default_answer) {
  const std::string_view t = text::trim_ascii(line);
  if (t.empty()) return default_answer;
  const std::string lower = text::to_lower_ascii(t);
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return std::nullopt;
}

bool confirm(const Question& q, bool noninteractive_set, std::ostream& err) {
  if (!person_present(noninteractive_set)) {
    err << fallback_notice(q) << std::flush;
    return q.fallback;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return q.fallback;
  const std::string ask = "? " + q.prompt + (q.default_answer ? " (Y/n) " : " (y/N) ");
  for (int attempt = 0; attempt < 5; ++attempt) {
    write_fd(fd, ask);
    std::string line;
    char c = 0;
    bool got_any = false;
    while (true) {
      const ssize_t n = ::read(fd, &c, 1);
      if (n <= 0) break;
      got_any = true;
      if (c == '\n' || c == '\r') break;
      line.push_back(c);
    }
    if (!got_any) break;
    if (auto a = parse_answer(line, q.default_answer)) {
      ::close(fd);
      return *a;
    }
  }
  ::close(fd);
  return q.fallback;
}

std::optional<unsigned> budget_seconds(const std::optional<std::string>& value) {
  unsigned seconds = 60;
  if (value) {
    std::string_view t = text::trim_ascii(*value);
    // A leading "+" is part of an unsigned decimal, as the standard number readers take it.
    if (t.size() > 1 && t.front() == '+') t.remove_prefix(1);
    unsigned parsed = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (!t.empty() && ec == std::errc() && p == t.data() + t.size()) seconds = parsed;
  }
  if (seconds == 0) return std::nullopt;
  return seconds;
}

std::string budget_notice(unsigned seconds) {
  return "[Zelk] Semantic analysis passed " + std::to_string(seconds) +
         "s and is still going, so it is being left behind and the commit continues. No checkpoint was recorded "
         "for this commit. Raise the ceiling with ZELK_CAPTURE_TIMEOUT_SECS, or set it to 0 to wait however long "
         "it takes.\n";
}

std::mutex& write_guard() {
  static std::mutex m;
  return m;
}

void arm_watchdog(unsigned seconds) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    fired = true;
    // Never released: the process ends with the guard held.
    write_guard().lock();
    // Nor this one: the progress line stays still from here on. Its line is
    // erased so the notice starts at the left edge.
    terminal_guard().lock();
    if (::isatty(STDERR_FILENO) == 1) write_fd(STDERR_FILENO, "\r\x1b[2K");
    write_fd(STDERR_FILENO, budget_notice(seconds));
    std::_Exit(0);
  }).detach();
}

bool watchdog_fired() { return fired.load(); }

}  // namespace zelk::hook_guard
