#pragma once
// What commands take from their process: the working directory, the verified
// path of this program, the environment's values and the wall clock; and
// writing straight to standard output.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/time.hpp"

namespace zelk::app::cmd::process_edge {

// The working directory, "." when it cannot be read.
inline std::filesystem::path cwd() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : p;
}

// The running program's canonical path when it is a regular executable file.
inline std::optional<std::string> verified_program() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), X_OK) != 0) return std::nullopt;
  return p.string();
}

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The wall clock now, and the same in whole milliseconds or seconds.
inline std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }
inline std::uint64_t now_ms() { return time::epoch_millis(now()); }
inline std::uint64_t now_seconds() { return time::epoch_seconds(now()); }

// Writes `text` to standard output's descriptor, after what stdio still holds for it.
inline void write_stdout(std::string_view text) {
  std::fflush(stdout);
  (void)fs::write_all(1, text);
}

// Standard input up to `cap` bytes; what follows the cap is left unread, so a
// caller that judges the text sees where it ends.
inline std::string read_stdin(std::size_t cap) {
  std::string data;
  char buf[65536];
  while (data.size() < cap) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace zelk::app::cmd::process_edge
