#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>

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
  const char* kind;
  // Texts of which every match holds one, separated by "|" (see NeedleScan).
  const char* needles;
  bool caseless_needles = false;
};

// The known shapes of credentials, applied in this order: a longer prefix
// comes before a shorter one it starts with (Anthropic's before the generic
// secret key), a JSON Web Token before the bearer header that may carry it.
// Fixed-length ids are not closed by a word boundary, so a longer run still
// loses its first part instead of staying whole.
constexpr ShapeRow kShapes[] = {
    {R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,})", "[REDACTED_TOKEN]", Bucket::Token, "github-token", "ghp_|gho_|ghu_|ghs_|ghr_"},
    {R"(\bgithub_pat_[A-Za-z0-9_]{22,})", "[REDACTED_TOKEN]", Bucket::Token, "github-token", "github_pat_"},
    {R"(\bglpat-[A-Za-z0-9_\-]{20,})", "[REDACTED_TOKEN]", Bucket::Token, "gitlab-token", "glpat-"},
    {R"(\b(?:AKIA|ASIA)[A-Z0-9]{16})", "[REDACTED_AWS_KEY]", Bucket::Token, "aws-key", "AKIA|ASIA"},
    {R"(\bAIza[A-Za-z0-9_\-]{35})", "[REDACTED_TOKEN]", Bucket::Token, "google-key", "AIza"},
    {R"(\bxox[a-z]-[A-Za-z0-9\-]{10,})", "[REDACTED_TOKEN]", Bucket::Token, "slack-token", "xox"},
    {R"(https://hooks\.slack\.com/services/[A-Za-z0-9/]+)", "[REDACTED_WEBHOOK]", Bucket::Token, "slack-webhook", "https://hooks.slack.com/services/"},
    {R"(\bSG\.[A-Za-z0-9_\-]{16,}\.[A-Za-z0-9_\-]{16,})", "[REDACTED_TOKEN]", Bucket::Token, "sendgrid-key", "SG."},
    {R"(\bnpm_[A-Za-z0-9]{36})", "[REDACTED_TOKEN]", Bucket::Token, "npm-token", "npm_"},
    {R"(\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,})", "[REDACTED_TOKEN]", Bucket::Token, "stripe-key", "_live_|_test_"},
    {R"(\bsk-ant-[A-Za-z0-9_\-]{20,})", "[REDACTED_TOKEN]", Bucket::Token, "anthropic-key", "sk-ant-"},
    {R"(\bsk-[A-Za-z0-9_\-]{20,})", "[REDACTED_TOKEN]", Bucket::Token, "api-key", "sk-"},
    {R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+)", "[REDACTED_JWT]", Bucket::Jwt, "jwt", "eyJ"},
    {R"(\b[Bb][Ee][Aa][Rr][Ee][Rr][ \t]+[A-Za-z0-9._~+/\-]{20,}=*)", "[REDACTED_TOKEN]", Bucket::Token, "bearer", "bearer", true},
};

constexpr const char* kPrivateKeyBegin = R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)";
constexpr const char* kPrivateKey = R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)";

// The words that name a secret. A name may carry anything before them
// ("DB_PASSWORD", "aws_secret_access_key", "clientSecret"), but must end in
// one: "tokens" and "token_count" name no secret.
#define ZELK_SECRET_WORDS                                                                                   \
  "passwords?|passwd|pwd|secrets?|token|api[_-]?keys?|apikeys?|access[_-]?key|secret[_-]?key|client[_-]?secret|" \
  "auth[_-]?token|access[_-]?token|private[_-]?key"

// A secret written as an assignment: the secret word that ends the name
// (whatever stands before it is left as it is, and searching for the word
// alone keeps the pass linear), a quote that closes it when it is a JSON or dictionary key, the separator
// (":", "=", ":=" or "=>", across white space and line breaks), an optional
// opening quote and the value, which starts with no "[" (so a marker an
// earlier pass wrote is left alone) and no "=" (so "==" is no assignment).
constexpr const char* kAssignment =
    R"((?P<key>)" ZELK_SECRET_WORDS R"()(?P<kq>["']?)(?P<sep>\s*(?:=>|:=|[:=])\s*)(?P<q>["']?)(?P<val>[^\s"',;\[=][^\s"',;]*))";
// A part of every secret word, in lower case: a text without any of them
// holds no assignment of a secret.
constexpr const char* kSecretWordStems = "pass|pwd|secret|token|key";
// The groups of the needle scan after the shapes'.
constexpr unsigned kPrivateKeyGroup = std::size(kShapes);
constexpr unsigned kUrlCredentialsGroup = kPrivateKeyGroup + 1;
constexpr unsigned kAssignmentGroup = kPrivateKeyGroup + 2;

constexpr const char* kSecretName = R"(^[A-Za-z0-9_.\-]*?(?:)" ZELK_SECRET_WORDS R"()$)";
#undef ZELK_SECRET_WORDS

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

// The marker a finding is written as under the configuration.
std::string marker(const config::RedactionConfig& config, std::string_view bucket, std::string_view kind) {
  if (config.markers == config::Markers::Bucket) return std::string(bucket);
  return "[REDACTED:" + std::string(kind) + "]";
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

namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

std::uint16_t pair_key(unsigned char a, unsigned char b) {
  return static_cast<std::uint16_t>(fold(a) << 8 | fold(b));
}

}  // namespace

void NeedleScan::add(unsigned group, std::string_view list, bool caseless) {
  if (group >= 64) std::abort();  // a programming error: groups are bits of one word
  if (keys_.empty()) keys_.assign(65536 / 64, 0);
  auto add_word = [&](std::string_view word) {
    if (word.size() < 2) std::abort();  // a programming error: the scan keys on two bytes
    Word w{pair_key(static_cast<unsigned char>(word[0]), static_cast<unsigned char>(word[1])), std::string(word),
           group, caseless};
    if (caseless)
      for (char& c : w.text) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    keys_[w.key >> 6] |= std::uint64_t{1} << (w.key & 63);
    words_.insert(std::upper_bound(words_.begin(), words_.end(), w.key,
                                   [](std::uint16_t k, const Word& x) { return k < x.key; }),
                  std::move(w));
  };
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t bar = list.find('|', at);
    if (bar == std::string_view::npos) bar = list.size();
    if (bar > at) add_word(list.substr(at, bar - at));
    at = bar + 1;
  }
  if (caseless) {
    add_word("\xC5\xBF");      // U+017F LATIN SMALL LETTER LONG S
    add_word("\xE2\x84\xAA");  // U+212A KELVIN SIGN
  }
  groups_ |= std::uint64_t{1} << group;
}

std::uint64_t NeedleScan::scan(std::string_view text) const {
  std::uint64_t found = 0;
  if (words_.empty() || text.size() < 2) return found;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint16_t key = pair_key(t[i], t[i + 1]);
    if (!((keys_[key >> 6] >> (key & 63)) & 1)) continue;
    auto w = std::lower_bound(words_.begin(), words_.end(), key, [](const Word& x, std::uint16_t k) { return x.key < k; });
    for (; w != words_.end() && w->key == key; ++w) {
      if ((found >> w->group) & 1 || w->text.size() > n - i) continue;
      bool same = true;
      for (std::size_t j = 2; j < w->text.size() && same; ++j)
        same = (w->caseless ? fold(t[i + j]) : t[i + j]) == static_cast<unsigned char>(w->text[j]);
      // The first two bytes matched folded; an exact word wants them as written.
      if (same && !w->caseless) same = t[i] == static_cast<unsigned char>(w->text[0]) &&
                                       t[i + 1] == static_cast<unsigned char>(w->text[1]);
      if (same) found |= std::uint64_t{1} << w->group;
    }
    if (found == groups_) break;
  }
  return found;
}

PatternSet::PatternSet() {
  for (const auto& row : kShapes)
    shapes_.push_back(Shape{builtin(row.pattern), row.replacement, row.bucket, row.kind});
  for (std::size_t i = 0; i < std::size(kShapes); ++i)
    needles_.add(static_cast<unsigned>(i), kShapes[i].needles, kShapes[i].caseless_needles);
  needles_.add(kPrivateKeyGroup, "-----BEGIN ");
  needles_.add(kUrlCredentialsGroup, "://");
  needles_.add(kAssignmentGroup, kSecretWordStems, true);
  private_key_ = builtin(kPrivateKey, false, true);
  private_key_begin_ = builtin(kPrivateKeyBegin);
  // The password runs to the last "@" before the path, so one holding an
  // "@" of its own goes whole.
  url_credentials_ = builtin(R"((?<![a-zA-Z0-9+.\-])(?P<scheme>[a-zA-Z][a-zA-Z0-9+.\-]*://)(?P<user>[^:@/\s]*):(?P<pw>[^/\s]+)@)");
  assignment_ = builtin(kAssignment, true);
  secret_name_ = builtin(kSecretName, true);
  email_ = builtin(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  phone_ = builtin(R"(\+?\d{1,3}[\s.\-]\(?\d{2,4}\)?[\s.\-]\d{3,4}[\s.\-]\d{3,4}\b)");
  ssn_ = builtin(R"(\b\d{3}-\d{2}-\d{4}\b)");
  card_ = builtin(R"(\b\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)");
  ipv4_ = builtin(R"(\b(?P<a>\d{1,3})\.(?P<b>\d{1,3})\.(?P<c>\d{1,3})\.(?P<d>\d{1,3})\b)");
}

bool PatternSet::secret_name(std::string_view name) const { return !secret_name_.find_all(name).empty(); }

std::vector<Finding> PatternSet::secrets(std::string_view text) const {
  std::vector<Finding> out;
  auto add = [&](const Pattern& p, std::string_view kind) {
    for (const auto& m : p.find_all(text)) out.push_back({m.start(), m.end(), std::string(kind)});
  };
  // One pass finds which patterns the text can match at all.
  const std::uint64_t held = needles_.scan(text);
  auto admit = [&](unsigned group) { return (held >> group) & 1; };
  if (admit(kPrivateKeyGroup)) {
    add(private_key_, "private-key");
    for (const auto& m : private_key_begin_.find_all(text)) out.push_back({m.start(), text.size(), "private-key"});
  }
  if (admit(kUrlCredentialsGroup)) add(url_credentials_, "password");
  for (std::size_t i = 0; i < shapes_.size(); ++i)
    if (admit(static_cast<unsigned>(i))) add(shapes_[i].pattern, shapes_[i].kind);
  if (!admit(kAssignmentGroup)) return out;
  // In code, `password = get_password()` or `token = self.token` names a
  // secret without holding one: only a quoted value, or one no expression
  // could be (no call, member or index, and a digit or a symbol in it),
  // counts as written into the text.
  const int q = assignment_.group_number("q");
  const int val = assignment_.group_number("val");
  for (const auto& m : assignment_.find_all(text)) {
    const std::string_view value = group(text, m, val);
    const bool quoted = !group(text, m, q).empty();
    const bool expression = value.find_first_of("().[]") != std::string_view::npos;
    const bool literal = std::any_of(value.begin(), value.end(), [](char c) {
      return (c >= '0' && c <= '9') || std::string_view("!#$%&*+/<>?@^`|~-").find(c) != std::string_view::npos;
    });
    if (quoted || (!expression && literal)) out.push_back({m.start(), m.end(), "secret"});
  }
  return out;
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

  const std::string key_marker = marker(config, "[REDACTED_PRIVATE_KEY]", "private-key");
  report.private_keys += replace_fixed(text, private_key_, key_marker);
  // A begin line whose end line never comes (a key cut off mid-way) is still a
  // key: everything from it to the end of the text goes.
  if (auto open = private_key_begin_.find_all(text); !open.empty()) {
    text = text.substr(0, open.front().start()) + key_marker;
    report.private_keys += 1;
  }

  if (auto matches = url_credentials_.find_all(text); !matches.empty()) {
    const std::string before = text;
    const int scheme = url_credentials_.group_number("scheme");
    const int user = url_credentials_.group_number("user");
    text = replace_all(before, matches, [&](const Pattern::Match& m) {
      return std::string(group(before, m, scheme)) + std::string(group(before, m, user)) + ":" +
             marker(config, "[REDACTED]", "password") + "@";
    });
    report.url_credentials += matches.size();
  }

  for (const auto& shape : shapes_) {
    const std::uint64_t n = replace_fixed(text, shape.pattern, marker(config, shape.replacement, shape.kind));
    (shape.bucket == Bucket::Jwt ? report.jwts : report.tokens) += n;
  }

  if (auto matches = assignment_.find_all(text); !matches.empty()) {
    const std::string before = text;
    const int key = assignment_.group_number("key");
    const int kq = assignment_.group_number("kq");
    const int sep = assignment_.group_number("sep");
    const int q = assignment_.group_number("q");
    text = replace_all(before, matches, [&](const Pattern::Match& m) {
      return std::string(group(before, m, key)) + std::string(group(before, m, kq)) +
             std::string(group(before, m, sep)) + std::string(group(before, m, q)) +
             marker(config, "[REDACTED]", "secret");
    });
    report.assignments += matches.size();
  }

  if (config.redact_emails) report.emails += replace_fixed(text, email_, marker(config, "[REDACTED_EMAIL]", "email"));

  if (config.redact_pii) {
    std::uint64_t n = replace_fixed(text, ssn_, marker(config, "[REDACTED_SSN]", "ssn"));
    n += replace_fixed(text, card_, marker(config, "[REDACTED_CC]", "card"));
    n += replace_fixed(text, phone_, marker(config, "[REDACTED_PHONE]", "phone"));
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
        return marker(config, "[REDACTED_IP]", "ip");
      });
      report.ip_addresses += replaced;
    }
  }
  return text;
}

}  // namespace zelk_redact::patterns
