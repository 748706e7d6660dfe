#pragma once
// Temporary repositories and small file functions for the loop library's tests.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zelk_loop::testing {

namespace stdfs = std::filesystem;

// A fresh directory under the system's temporary directory, removed afterwards.
class TempRepo {
 public:
  TempRepo() {
    static std::atomic<int> counter{0};
    auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = stdfs::temp_directory_path() /
            ("zelk-loop-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(tick));
    stdfs::create_directories(root_);
  }
  ~TempRepo() {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const stdfs::path& root() const { return root_; }

 private:
  stdfs::path root_;
};

inline std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::int64_t now_s() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zelk_loop::testing
