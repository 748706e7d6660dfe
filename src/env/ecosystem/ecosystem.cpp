#include "env/ecosystem/ecosystem.hpp"

#include <fmt/format.h>

#include "code/parser/services.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::ecosystem {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t text_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  SipState s;  // the key is all zero bits, so k0 = k1 = 0 leave the constants as they are
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t b = 0; i + b < n; ++b)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string fingerprint_of(std::string_view text) { return fmt::format("env_{:x}", text_hash(text)); }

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
  if (auto text = fs::read_file(dir / eco->lock_file()); text && json::is_valid_utf8(*text))
    return fingerprint_of(*text);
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
