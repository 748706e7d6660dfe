#include "capture/commit_capture/hook_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <thread>

namespace zelk::hook_guard {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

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
  const std::string_view t = trim(line);
  if (t.empty()) return default_answer;
  std::string lower;
  for (char c : t) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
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
    const std::string_view t = trim(*value);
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
    // Never released: the process ends with the guard held.
    write_guard().lock();
    write_fd(STDERR_FILENO, budget_notice(seconds));
    std::_Exit(0);
  }).detach();
}

}  // namespace zelk::hook_guard
