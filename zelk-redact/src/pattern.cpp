#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "zelk_redact/redact.hpp"

namespace zelk_redact {

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (context != nullptr) pcre2_match_context_free(context);
    if (code != nullptr) pcre2_code_free(code);
  }
};

zelk::Result<Pattern> Pattern::compile(std::string_view pattern, bool caseless, bool dot_all) {
  auto impl = std::make_shared<Impl>();
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) flags |= PCRE2_CASELESS;
  if (dot_all) flags |= PCRE2_DOTALL;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() != nullptr ? pattern.data() : ""),
                             pattern.size(), flags, &error_code, &error_offset, nullptr);
  if (impl->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return zelk::fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(buffer), error_offset));
  }
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->context == nullptr) return zelk::fail("out of memory creating a match context");
  pcre2_set_match_limit(impl->context, 10'000'000);
  pcre2_set_depth_limit(impl->context, 100'000);
  Pattern out;
  out.impl_ = std::move(impl);
  return out;
}

std::vector<Pattern::Match> Pattern::find_all(std::string_view text) const {
  std::vector<Match> out;
  if (!impl_) return out;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (data == nullptr) return out;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
  std::size_t offset = 0;
  while (offset <= text.size()) {
    const int rc = pcre2_match(impl_->code, subject, text.size(), offset, 0, data, impl_->context);
    if (rc < 0) break;  // no match, or the engine gave up: what was found stands
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    Match m;
    m.groups.reserve(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) {
        m.groups.emplace_back(std::string::npos, std::string::npos);
      } else {
        m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
      }
    }
    const std::size_t end = m.end();
    const bool empty = m.start() == end;
    out.push_back(std::move(m));
    if (empty) {
      // Step past one whole character so an empty match cannot repeat.
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      offset = next;
    } else {
      offset = end;
    }
  }
  pcre2_match_data_free(data);
  return out;
}

int Pattern::group_number(std::string_view name) const {
  if (!impl_) return -1;
  const std::string n(name);
  const int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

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
