#define PCRE2_CODE_UNIT_WIDTH 8
#include "zelk/regex.hpp"

#include <pcre2.h>

#include <fmt/format.h>

namespace zelk::regex {

struct Regex::Impl {
  std::string source;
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

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
  auto impl = std::make_shared<Impl>();
  impl->source = std::string(pattern);
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.dollar_endonly) flags |= PCRE2_DOLLAR_ENDONLY;
  if (options.invalid_utf_ok) flags |= PCRE2_MATCH_INVALID_UTF;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() != nullptr ? pattern.data() : ""),
                             pattern.size(), flags, &error_code, &error_offset, nullptr);
  if (impl->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(buffer), error_offset));
  }
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->context == nullptr) return fail("out of memory creating a match context");
  pcre2_set_match_limit(impl->context, options.match_limit);
  pcre2_set_depth_limit(impl->context, options.depth_limit);
  Regex out;
  out.impl_ = std::move(impl);
  return out;
}

std::optional<bool> Regex::search(std::string_view text) const {
  if (!impl_) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (data == nullptr) return std::nullopt;
  const char* subject = text.data() != nullptr ? text.data() : "";
  const int rc =
      pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, data, impl_->context);
  pcre2_match_data_free(data);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

const std::string& Regex::source() const {
  static const std::string empty;
  return impl_ ? impl_->source : empty;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
      case '(': case ')': case '[': case ']': case '{': case '}': case '-': case '#':
      case ' ': case '/':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\0':
        out += "\\x{0}";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace zelk::regex
