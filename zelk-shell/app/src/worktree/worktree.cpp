#include "worktree/worktree.hpp"

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::worktree {

namespace {
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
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
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};
}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  State s;  // keys zero: the initial constants stand as they are
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(b)]);
    s.absorb(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string project_id_for(std::string_view repo_path) {
  std::string bytes(repo_path);
  bytes.push_back('\xff');
  return fmt::format("p-{:x}", siphash13(bytes));
}

std::optional<std::filesystem::path> derudud_root(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  const auto layout = zelk::repo::HomeLayout(*context.home);
  if (auto text = zelk::fs::read_file(layout.credentials(), {.max_bytes = std::size_t{16} << 20, .follow_links = true})) {
    if (auto v = zelk::json::parse(*text); v && v->is_object()) {
      if (auto it = v->find("worktree_base_path"); it != v->end() && it->is_string()) {
        std::string base = it->get<std::string>();
        const char* ws = " \t\n\r\f\v";
        const auto b = base.find_first_not_of(ws);
        base = b == std::string::npos ? "" : base.substr(b, base.find_last_not_of(ws) - b + 1);
        if (!base.empty() && base.front() == '/') return std::filesystem::path(base);
      }
    }
  }
  return layout.dir() / "worktrees";
}

}  // namespace zelk_shell::worktree
