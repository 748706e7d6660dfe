// Path globs. `?` is one character and `*` any run, both including `/`;
// `**` must be a whole path component; `[...]` and `[!...]` are sets with
// ranges. Matching is over Unicode characters (UTF-8 decoded; a stray byte
// counts as one character of its own) and always covers the whole text.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zelk/text.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

// Decodes UTF-8; a byte that does not start a well-formed sequence becomes
// U+DC00 + byte so that it still matches only itself.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const zelk::text::Utf8Char c = zelk::text::utf8_at(s, i);
    out.push_back(c.valid ? c.value : 0xDC00 + static_cast<unsigned char>(s[i]));
    i += c.length;
  }
  return out;
}

struct Token {
  enum class Kind {
    Literal,          // one character
    AnyChar,          // ?
    AnyRun,           // * (and a ** that is the whole glob or follows a final /)
    RecursivePrefix,  // **/ : nothing, or any text that ends with /
    Set,              // [...] / [!...]
  };
  Kind kind = Kind::Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool set_contains(char32_t c) const {
    bool in = false;
    for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
    return in != negated;
  }
};

}  // namespace

struct Glob::Impl {
  std::vector<Token> tokens;
};

zelk::Result<Glob> Glob::compile(std::string_view glob) {
  const std::vector<char32_t> g = decode(glob);
  auto impl = std::make_shared<Impl>();
  auto& tokens = impl->tokens;
  const std::size_t n = g.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = g[i];
    if (c == '*') {
      std::size_t run = 0;
      while (i + run < n && g[i + run] == '*') ++run;
      if (run >= 3) return zelk::fail("three or more `*` in a row");
      if (run == 1) {
        tokens.push_back(Token{Token::Kind::AnyRun, 0, false, {}});
        ++i;
        continue;
      }
      // `**` must fill its whole path component.
      const bool starts_component = i == 0 || g[i - 1] == '/';
      const std::size_t after = i + 2;
      const bool ends_component = after == n || g[after] == '/';
      if (!starts_component || !ends_component) return zelk::fail("`**` must be a whole path component");
      if (after == n) {
        // The whole glob, or a final "/**": anything at all (the `/` before it
        // is already a literal).
        tokens.push_back(Token{Token::Kind::AnyRun, 0, false, {}});
        i = after;
      } else {
        // "**/" at the start or "/**/" in the middle.
        tokens.push_back(Token{Token::Kind::RecursivePrefix, 0, false, {}});
        i = after + 1;
      }
      continue;
    }
    if (c == '?') {
      tokens.push_back(Token{Token::Kind::AnyChar, 0, false, {}});
      ++i;
      continue;
    }
    if (c == '[') {
      Token set{Token::Kind::Set, 0, false, {}};
      std::size_t j = i + 1;
      if (j < n && g[j] == '!') {
        set.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < n) {
        if (g[j] == ']' && j != first) {
          closed = true;
          break;
        }
        if (j + 2 < n && g[j + 1] == '-' && g[j + 2] != ']') {
          // A reversed range holds no character.
          set.ranges.emplace_back(g[j], g[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(g[j], g[j]);
          ++j;
        }
      }
      if (!closed) return zelk::fail("unclosed character class");
      tokens.push_back(std::move(set));
      i = j + 1;
      continue;
    }
    tokens.push_back(Token{Token::Kind::Literal, c, false, {}});
    ++i;
  }
  Glob out;
  out.impl_ = std::move(impl);
  return out;
}

bool Glob::matches(std::string_view text) const {
  if (!impl_) return false;
  const auto& tokens = impl_->tokens;
  const std::vector<char32_t> t = decode(text);
  const std::size_t m = t.size();
  // reach[j]: the tokens so far can consume exactly t[0..j).
  std::vector<char> reach(m + 1, 0), next(m + 1, 0);
  reach[0] = 1;
  for (const auto& tok : tokens) {
    std::fill(next.begin(), next.end(), 0);
    switch (tok.kind) {
      case Token::Kind::Literal:
        for (std::size_t j = 0; j < m; ++j)
          if (reach[j] && t[j] == tok.ch) next[j + 1] = 1;
        break;
      case Token::Kind::AnyChar:
        for (std::size_t j = 0; j < m; ++j)
          if (reach[j]) next[j + 1] = 1;
        break;
      case Token::Kind::Set:
        for (std::size_t j = 0; j < m; ++j)
          if (reach[j] && tok.set_contains(t[j])) next[j + 1] = 1;
        break;
      case Token::Kind::AnyRun: {
        bool on = false;
        for (std::size_t j = 0; j <= m; ++j) {
          on = on || reach[j];
          next[j] = on;
        }
        break;
      }
      case Token::Kind::RecursivePrefix: {
        // Nothing, or a run that ends with `/`.
        bool on = false;
        for (std::size_t j = 0; j <= m; ++j) {
          if (reach[j]) next[j] = 1;
          if (on && j > 0 && t[j - 1] == '/') next[j] = 1;
          on = on || reach[j];
        }
        break;
      }
    }
    reach.swap(next);
  }
  return reach[m] != 0;
}

PolicyResult<GlobPattern> parse_glob(std::string_view text) {
  GlobPattern out;
  out.source = std::string(text);
  std::string_view body = text;
  if (!body.empty() && body.front() == '!') {
    out.negated = true;
    body.remove_prefix(1);
  }
  auto compiled = Glob::compile(body);
  if (!compiled) return std::unexpected(PolicyError::make(PolicyError::Kind::InvalidGlob, std::string(body)));
  out.pattern = std::move(*compiled);
  return out;
}

}  // namespace zelk_policy::schema
