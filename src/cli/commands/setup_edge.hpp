#pragma once
// What the set-up commands take from their process: the working directory,
// the verified path of this program, PATH, and printing their output.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zelk::app::cmd::setup_edge {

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

}  // namespace zelk::app::cmd::setup_edge
