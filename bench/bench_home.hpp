#pragma once
// A home directory of the benchmark's own: HOME (and the zelk home override)
// point into a fresh temporary directory for the life of the value, so that
// nothing a benchmark runs creates or reads ~/.zelk in the caller's home.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelk_bench {

class OwnHome {
 public:
  OwnHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-bench-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) dir_ = made;
    home_ = dir_ / "home";
    std::error_code ec;
    std::filesystem::create_directories(home_, ec);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("ZELK_HOME_DIR", home_.c_str(), 1);
  }
  ~OwnHome() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

  // The temporary directory; the home is its "home" folder.
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path home_;
};

}  // namespace zelk_bench
