/*
 * Gives tests scratch files and a HOME of their own, and undoes both when the objects go out of
 * scope. ScopedHome builds on TempDir for its directory. HOME belongs to the whole process, so
 * overlapping ScopedHome objects must end in reverse order.
 */
#pragma once
// Test fixtures shared by the parser tests: a temporary directory and a temporary HOME.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace zelk::parser::testing {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = stdfs::temp_directory_path() / ("zelk-parser-test-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  // A copy would delete the same directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

inline void write_file(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points HOME at a fresh directory for the object's lifetime.
class ScopedHome {
 public:
  ScopedHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~ScopedHome() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  const stdfs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  // Empty means HOME was unset, which the destructor restores with unsetenv; an empty string is
  // kept as a value.
  std::optional<std::string> old_;
};

}  // namespace zelk::parser::testing
