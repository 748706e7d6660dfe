// Regular expressions of policy rules, over PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

// Policy files come from repositories, so every pattern runs under limits:
// a pattern that would backtrack without end gives up instead.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

}  // namespace

struct Regex::Impl {
  std::string source;
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  ~Impl() {
    if (context != nullptr) pcre2_match_context_free(context);
    if (code != nullptr) pcre2_code_free(code);
  }
};

zelk::Result<Regex> Regex::compile(std::string_view pattern) {
  auto impl = std::make_shared<Impl>();
  impl->source = std::string(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // UTF with Unicode properties for \w, \s, \b; `$` only at the very end;
  // invalid UTF-8 in a subject simply does not match.
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error_code,
                             &error_offset, nullptr);
  if (impl->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return zelk::fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(buffer), error_offset));
  }
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->context == nullptr) return zelk::fail("out of memory creating a match context");
  pcre2_set_match_limit(impl->context, kMatchLimit);
  pcre2_set_depth_limit(impl->context, kDepthLimit);
  Regex out;
  out.impl_ = std::move(impl);
  return out;
}

std::optional<bool> Regex::search(std::string_view text) const {
  if (!impl_) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (data == nullptr) return std::nullopt;
  const char* subject = text.data() != nullptr ? text.data() : "";
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, data,
                             impl_->context);
  pcre2_match_data_free(data);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

const std::string& Regex::source() const {
  static const std::string empty;
  return impl_ ? impl_->source : empty;
}

}  // namespace zelk_policy::schema
