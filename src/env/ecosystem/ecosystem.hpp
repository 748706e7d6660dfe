#pragma once
// The language toolchain of the project in a directory, and a short
// fingerprint of its state: its lock file, else its tool's version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::ecosystem {

class Ecosystem {
 public:
  enum Value { Python, Node, Rust };
  constexpr Ecosystem(Value v) : value_(v) {}
  constexpr Value value() const { return value_; }
  friend constexpr bool operator==(Ecosystem, Ecosystem) = default;

  // From the directory's marker files, else the first entry with a telling
  // extension; absent when neither decides.
  static std::optional<Ecosystem> detect(const std::filesystem::path& dir);
  // "env_" and the hash of the lock file's text, or of the version command's
  // standard output when there is no readable lock file; absent when there is
  // no ecosystem or the command fails. The command runs in `dir`.
  static std::optional<std::string> fingerprint(const std::filesystem::path& dir);

  std::string_view lock_file() const;     // poetry.lock, package-lock.json, Cargo.lock
  std::string_view version_program() const;  // python3, node, rustc

 private:
  Value value_;
};

// "env_" and SipHash-1-3 with a zero key over the text's bytes followed by
// 0xFF, in lower-case hex without leading zeros.
std::string fingerprint_of(std::string_view text);

}  // namespace zelk::ecosystem
