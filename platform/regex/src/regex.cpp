#define PCRE2_CODE_UNIT_WIDTH 8
#include "zelk/regex.hpp"

#include <pcre2.h>

#include <fmt/format.h>

#include <mutex>

namespace zelk::regex {

struct Regex::Impl {
  std::string source;
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  bool jit = false;
  // For a pattern compiled to machine code on demand: whether that was tried.
  bool on_demand = false;
  mutable std::once_flag jit_once;
  mutable bool jit_late = false;

  Impl() = default;

  // One match attempt. The JIT runs on a small machine stack of its own; a
  // subject that needs more than it has is matched again by the interpreter,
  // whose limits are the pattern's, so the answer never depends on that stack.
  int match_compiled(PCRE2_SPTR subject, std::size_t length, std::size_t offset, pcre2_match_data* data) const {
    const int rc = pcre2_match(code, subject, length, offset, 0, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      return pcre2_match(code, subject, length, offset, PCRE2_NO_JIT, data, context);
    return rc;
  }
  int match(PCRE2_SPTR subject, std::size_t length, std::size_t offset, pcre2_match_data* data) const {
    if (jit) return match_compiled(subject, length, offset, data);
    const int rc = pcre2_match(code, subject, length, offset, PCRE2_NO_JIT, data, context);
    if (!on_demand || (rc != PCRE2_ERROR_MATCHLIMIT && rc != PCRE2_ERROR_DEPTHLIMIT && rc != PCRE2_ERROR_HEAPLIMIT))
      return rc;
    // The interpreter gave up: the machine code decides, as it would have
    // from the start. pcre2_jit_compile changes the code in place, once.
    std::call_once(jit_once, [&] { jit_late = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0; });
    return jit_late ? match_compiled(subject, length, offset, data) : rc;
  }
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
  if (options.dot_all) flags |= PCRE2_DOTALL;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() != nullptr ? pattern.data() : ""),
                             pattern.size(), flags, &error_code, &error_offset, nullptr);
  if (impl->code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(buffer), error_offset));
  }
  // Compiled to machine code once, here, so every search runs at the JIT's
  // speed; a pattern the JIT refuses still runs, in the interpreter.
  impl->on_demand = options.jit_on_demand;
  impl->jit = !impl->on_demand && pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0;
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
  const int rc = impl_->match(reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, data);
  pcre2_match_data_free(data);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  if (!impl_) return out;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (data == nullptr) return out;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
  std::size_t offset = 0;
  while (offset <= text.size()) {
    const int rc = impl_->match(subject, text.size(), offset, data);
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

int Regex::group_number(std::string_view name) const {
  if (!impl_) return -1;
  const std::string n(name);
  const int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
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
