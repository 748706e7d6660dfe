/*
 * Maps a project directory to its toolchain and to a short hash of that toolchain's state.
 * fingerprint() detects the ecosystem and hashes its lock file; if that file cannot be read or is
 * not valid UTF-8, it hashes what the version program prints instead. Both routes end in
 * fingerprint_of.
 */
#include "env/ecosystem/ecosystem.hpp"

#include <fmt/format.h>

#include "code/parser/services.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::ecosystem {

std::string fingerprint_of(std::string_view text) { return fmt::format("env_{:x}", crypto::siphash13_text(text)); }

std::string_view Ecosystem::lock_file() const {
  switch (value_) {
    case Python: return "poetry.lock";
    case Node: return "package-lock.json";
    case Rust: return "Cargo.lock";
  }
  return "";
}

std::string_view Ecosystem::version_program() const {
  switch (value_) {
    case Python: return "python3";
    case Node: return "node";
    case Rust: return "rustc";
  }
  return "";
}

std::optional<Ecosystem> Ecosystem::detect(const std::filesystem::path& dir) {
  switch (parser::detect_ecosystem(dir)) {
    case parser::Ecosystem::python: return Ecosystem(Python);
    case parser::Ecosystem::node: return Ecosystem(Node);
    case parser::Ecosystem::rust: return Ecosystem(Rust);
    case parser::Ecosystem::none: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> Ecosystem::fingerprint(const std::filesystem::path& dir) {
  auto eco = detect(dir);
  if (!eco) return std::nullopt;
  // An empty lock file still counts, since the test is whether it was read, not its length.
  if (auto text = fs::read_file(dir / eco->lock_file()); text && json::is_valid_utf8(*text))
    return fingerprint_of(*text);
  // Detection runs again, so the version program follows the directory as it is now.
  eco = detect(dir);
  if (!eco) return std::nullopt;
  proc::Command c;
  c.program = std::string(eco->version_program());
  c.args = {"-V"};
  c.cwd = dir;
  auto out = proc::run(c);
  if (!out || out->exit_code != 0 || out->timed_out) return std::nullopt;
  return fingerprint_of(json::utf8_lossy(out->out));
}

}  // namespace zelk::ecosystem
