#include <cstdlib>
#include <functional>

#include "zelk_redact/redact.hpp"

namespace zelk_redact::patterns {
namespace {

// A built-in pattern that fails to compile is a programming error.
Pattern builtin(std::string_view source, bool caseless = false, bool dot_all = false) {
  auto compiled = Pattern::compile(source, caseless, dot_all);
  if (!compiled) std::abort();  // built-in pattern compiles
  return std::move(*compiled);
}

struct ShapeRow {
  const char* pattern;
  const char* replacement;
  Bucket bucket;
};

// Applied in this order; the longer Anthropic prefix comes before the generic
// secret-key prefix it starts with.
constexpr ShapeRow kShapes[] = {
    {R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bgithub_pat_[A-Za-z0-9_]{22,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bglpat-[A-Za-z0-9_\-]{20,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "[REDACTED_AWS_KEY]", Bucket::Token},
    {R"(\bAIza[A-Za-z0-9_\-]{35}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(https://hooks\.slack\.com/services/[A-Za-z0-9/]+)", "[REDACTED_WEBHOOK]", Bucket::Token},
    {R"(\bSG\.[A-Za-z0-9_\-]{16,}\.[A-Za-z0-9_\-]{16,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bnpm_[A-Za-z0-9]{36}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bsk-ant-[A-Za-z0-9_\-]{20,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\bsk-[A-Za-z0-9_\-]{20,}\b)", "[REDACTED_TOKEN]", Bucket::Token},
    {R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\b)", "[REDACTED_JWT]", Bucket::Jwt},
};

constexpr const char* kPrivateKeyBegin = R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)";
constexpr const char* kPrivateKey = R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)";

// Rebuilds the text with each match replaced by what `replace` makes of it.
std::string replace_all(std::string_view text, const std::vector<Pattern::Match>& matches,
                        const std::function<std::string(const Pattern::Match&)>& replace) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& m : matches) {
    out.append(text.substr(at, m.start() - at));
    out += replace(m);
    at = m.end();
  }
  out.append(text.substr(at));
  return out;
}

std::string_view group(std::string_view text, const Pattern::Match& m, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= m.groups.size()) return {};
  const auto [s, e] = m.groups[static_cast<std::size_t>(index)];
  if (s == std::string::npos) return {};
  return text.substr(s, e - s);
}

// Count, and replace with a fixed marker only when something matched.
std::uint64_t replace_fixed(std::string& text, const Pattern& pattern, std::string_view marker) {
  auto matches = pattern.find_all(text);
  if (matches.empty()) return 0;
  text = replace_all(text, matches, [&](const Pattern::Match&) { return std::string(marker); });
  return matches.size();
}

unsigned ipv4_part(std::string_view digits) {
  unsigned value = 0;
  if (digits.empty()) return 999;
  for (char c : digits) {
    if (c < '0' || c > '9') return 999;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool is_private_ipv4(unsigned a, unsigned b) {
  return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace

PatternSet::PatternSet() {
  for (const auto& row : kShapes) shapes_.push_back(Shape{builtin(row.pattern), row.replacement, row.bucket});
  private_key_ = builtin(kPrivateKey, false, true);
  private_key_begin_ = builtin(kPrivateKeyBegin);
  url_credentials_ = builtin(R"((?P<scheme>[a-zA-Z][a-zA-Z0-9+.\-]*://)(?P<user>[^:@/\s]*):(?P<pw>[^@/\s]+)@)");
  assignment_ = builtin(
      R"(\b(?P<key>passwords?|passwd|pwd|secret|secrets|token|api[_-]?key|apikey|access[_-]?key|secret[_-]?key|client[_-]?secret|auth[_-]?token|private[_-]?key)(?P<sep>\s*[:=]\s*)(?P<q>["']?)(?P<val>[^\s"',;\[][^\s"',;]*))",
      true);
  email_ = builtin(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  phone_ = builtin(R"(\+?\d{1,3}[\s.\-]\(?\d{2,4}\)?[\s.\-]\d{3,4}[\s.\-]\d{3,4}\b)");
  ssn_ = builtin(R"(\b\d{3}-\d{2}-\d{4}\b)");
  card_ = builtin(R"(\b\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)");
  ipv4_ = builtin(R"(\b(?P<a>\d{1,3})\.(?P<b>\d{1,3})\.(?P<c>\d{1,3})\.(?P<d>\d{1,3})\b)");
}

std::string PatternSet::scrub(std::string_view input, const config::RedactionConfig& config,
                              RedactionReport& report) const {
  std::string text(input);

  for (const auto& rule : config.custom_rules) {
    auto matches = rule.pattern.find_all(text);
    if (matches.empty()) continue;
    const std::string before = text;
    text = replace_all(before, matches,
                       [&](const Pattern::Match& m) { return rule.pattern.expand(rule.replacement, before, m); });
    report.custom += matches.size();
  }

  report.private_keys += replace_fixed(text, private_key_, "[REDACTED_PRIVATE_KEY]");
  // A begin line whose end line never comes (a key cut off mid-way) is still a
  // key: everything from it to the end of the text goes.
  if (auto open = private_key_begin_.find_all(text); !open.empty()) {
    text = text.substr(0, open.front().start()) + "[REDACTED_PRIVATE_KEY]";
    report.private_keys += 1;
  }

  if (auto matches = url_credentials_.find_all(text); !matches.empty()) {
    const std::string before = text;
    const int scheme = url_credentials_.group_number("scheme");
    const int user = url_credentials_.group_number("user");
    text = replace_all(before, matches, [&](const Pattern::Match& m) {
      return std::string(group(before, m, scheme)) + std::string(group(before, m, user)) + ":[REDACTED]@";
    });
    report.url_credentials += matches.size();
  }

  for (const auto& shape : shapes_) {
    const std::uint64_t n = replace_fixed(text, shape.pattern, shape.replacement);
    (shape.bucket == Bucket::Jwt ? report.jwts : report.tokens) += n;
  }

  if (auto matches = assignment_.find_all(text); !matches.empty()) {
    const std::string before = text;
    const int key = assignment_.group_number("key");
    const int sep = assignment_.group_number("sep");
    const int q = assignment_.group_number("q");
    text = replace_all(before, matches, [&](const Pattern::Match& m) {
      return std::string(group(before, m, key)) + std::string(group(before, m, sep)) +
             std::string(group(before, m, q)) + "[REDACTED]";
    });
    report.assignments += matches.size();
  }

  report.emails += replace_fixed(text, email_, "[REDACTED_EMAIL]");

  if (config.redact_pii) {
    std::uint64_t n = replace_fixed(text, ssn_, "[REDACTED_SSN]");
    n += replace_fixed(text, card_, "[REDACTED_CC]");
    n += replace_fixed(text, phone_, "[REDACTED_PHONE]");
    report.pii += n;
  }

  if (config.redact_ips) {
    if (auto matches = ipv4_.find_all(text); !matches.empty()) {
      const std::string before = text;
      const int ga = ipv4_.group_number("a");
      const int gb = ipv4_.group_number("b");
      const int gc = ipv4_.group_number("c");
      const int gd = ipv4_.group_number("d");
      std::uint64_t replaced = 0;
      text = replace_all(before, matches, [&](const Pattern::Match& m) {
        const std::string_view whole = group(before, m, 0);
        const unsigned a = ipv4_part(group(before, m, ga));
        const unsigned b = ipv4_part(group(before, m, gb));
        const unsigned c = ipv4_part(group(before, m, gc));
        const unsigned d = ipv4_part(group(before, m, gd));
        if (a > 255 || b > 255 || c > 255 || d > 255) return std::string(whole);
        if (!config.redact_private_ips && is_private_ipv4(a, b)) return std::string(whole);
        ++replaced;
        return std::string("[REDACTED_IP]");
      });
      report.ip_addresses += replaced;
    }
  }
  return text;
}

}  // namespace zelk_redact::patterns
