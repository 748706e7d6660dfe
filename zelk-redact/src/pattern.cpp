#include <algorithm>

#include <fmt/format.h>

#include "zelk_redact/redact.hpp"

namespace zelk_redact {

zelk::Result<Pattern> Pattern::compile(std::string_view pattern, bool caseless, bool dot_all) {
  zelk::regex::Options options;
  options.caseless = caseless;
  options.dot_all = dot_all;
  options.match_limit = 10'000'000;
  options.depth_limit = 100'000;
  auto regex = zelk::regex::Regex::compile(pattern, options);
  if (!regex) return std::unexpected(regex.error());
  Pattern out;
  out.regex_ = std::move(*regex);
  out.compiled_ = true;
  return out;
}

std::vector<Pattern::Match> Pattern::find_all(std::string_view text) const {
  if (!compiled_) return {};
  return regex_.find_all(text);
}

int Pattern::group_number(std::string_view name) const { return compiled_ ? regex_.group_number(name) : -1; }

std::string Pattern::expand(std::string_view tmpl, std::string_view text, const Match& match) const {
  std::string out;
  auto group_text = [&](std::string_view ref) -> std::string_view {
    int index = -1;
    if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      index = ref.size() > 6 ? -1 : std::stoi(std::string(ref));
    } else {
      index = group_number(ref);
    }
    if (index < 0 || static_cast<std::size_t>(index) >= match.groups.size()) return {};
    const auto [s, e] = match.groups[static_cast<std::size_t>(index)];
    if (s == std::string::npos) return {};
    return text.substr(s, e - s);
  };
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out.push_back(tmpl[i++]);
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    if (tmpl[i + 1] == '{') {
      const std::size_t close = tmpl.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.push_back(tmpl[i++]);
        continue;
      }
      out += group_text(tmpl.substr(i + 2, close - i - 2));
      i = close + 1;
      continue;
    }
    std::size_t j = i + 1;
    while (j < tmpl.size() && is_name_char(tmpl[j])) ++j;
    if (j == i + 1) {
      out.push_back(tmpl[i++]);
      continue;
    }
    out += group_text(tmpl.substr(i + 1, j - i - 1));
    i = j;
  }
  return out;
}

}  // namespace zelk_redact
