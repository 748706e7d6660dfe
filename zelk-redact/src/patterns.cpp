#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// A password in a URL: the scheme, the user, and the password up to the "@".
// The search puts before it that no scheme character precedes the scheme.
constexpr const char* kUrlCredentials = R"((?P<scheme>[a-zA-Z][a-zA-Z0-9+.\-]*://)(?P<user>[^:@/\s]*):(?P<pw>[^/\s]+)@)";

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

// fold applied to each of four bytes at once: 'A' to 'Z' take the 0x20 bit,
// every other byte (those past ASCII too) is left as it is.
std::uint32_t fold4(std::uint32_t v) {
  const std::uint32_t high = v & 0x80808080u;
  const std::uint32_t low7 = v & 0x7f7f7f7fu;
  const std::uint32_t from_a = (low7 + 0x3f3f3f3fu) & 0x80808080u;  // a byte of 0x41 or more
  const std::uint32_t past_z = (low7 + 0x25252525u) & 0x80808080u;  // a byte of 0x5b or more
  return v | ((from_a & ~past_z & ~high) >> 2);
}

std::uint32_t load4(const unsigned char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

void NeedleScan::add(unsigned group, std::string_view list, bool caseless) {
  if (group >= 64) std::abort();  // a programming error: groups are bits of one word
  if (first_.empty()) first_.assign(65536, 0);
  auto mark = [](std::array<std::uint8_t, 16>& low, std::array<std::uint8_t, 16>& high, unsigned char c,
                 bool either_case, unsigned bucket) {
    auto set = [&](unsigned char v) {
      low[v & 15] |= static_cast<std::uint8_t>(1u << bucket);
      high[v >> 4] |= static_cast<std::uint8_t>(1u << bucket);
    };
    set(c);
    if (either_case && c >= 'a' && c <= 'z') set(static_cast<unsigned char>(c - 'a' + 'A'));
    if (either_case && c >= 'A' && c <= 'Z') set(static_cast<unsigned char>(c - 'A' + 'a'));
  };
  auto add_word = [&](std::string_view word) {
    if (word.size() < 2) std::abort();  // a programming error: the scan keys on two bytes
    Word w{pair_key(static_cast<unsigned char>(word[0]), static_cast<unsigned char>(word[1])), std::string(word),
           group, caseless};
    if (caseless)
      for (char& c : w.text) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    const std::size_t head = std::min<std::size_t>(w.text.size(), 4);
    std::memcpy(&w.head, w.text.data(), head);
    std::memset(&w.head_mask, 0xff, head);
    // Needles are spread over the buckets by their first letter, so that one
    // bucket's first and second bytes, paired any way, rarely start a word.
    const unsigned bucket = fold(static_cast<unsigned char>(word[0])) % 8;
    mark(first_low_, first_high_, static_cast<unsigned char>(word[0]), caseless, bucket);
    mark(second_low_, second_high_, static_cast<unsigned char>(word[1]), caseless, bucket);
    if (word.size() > 2) {
      mark(third_low_, third_high_, static_cast<unsigned char>(word[2]), caseless, bucket);
    } else {
      for (auto* half : {&third_low_, &third_high_})
        for (std::uint8_t& b : *half) b |= static_cast<std::uint8_t>(1u << bucket);
    }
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
  if (words_.size() >= 255) std::abort();  // a programming error: the index of a word fits a byte
  std::fill(first_.begin(), first_.end(), 0);
  for (std::size_t i = words_.size(); i-- > 0;) first_[words_[i].key] = static_cast<std::uint8_t>(i + 1);
}

void NeedleScan::check(const unsigned char* t, std::size_t n, std::size_t i, std::uint64_t& found,
                       std::uint64_t collect, std::vector<Hit>* hits) const {
  const std::uint16_t key = pair_key(t[i], t[i + 1]);
  const std::uint8_t first = first_[key];
  if (first == 0) return;
  // Four bytes from i on, as written and folded, when the text has them.
  const bool wide = n - i >= 4;
  const std::uint32_t raw = wide ? load4(t + i) : 0;
  const std::uint32_t folded = fold4(raw);
  for (auto w = words_.begin() + (first - 1); w != words_.end() && w->key == key; ++w) {
    const std::uint64_t bit = std::uint64_t{1} << w->group;
    if (((found & bit) && !(collect & bit)) || w->text.size() > n - i) continue;
    // The key matched folded; an exact word wants its bytes as written.
    bool same = true;
    std::size_t j = 0;
    if (wide) {
      same = ((w->caseless ? folded : raw) & w->head_mask) == w->head;
      j = 4;
    }
    for (; j < w->text.size() && same; ++j)
      same = (w->caseless ? fold(t[i + j]) : t[i + j]) == static_cast<unsigned char>(w->text[j]);
    if (!same) continue;
    found |= bit;
    if (collect & bit) hits->push_back({i, w->text.size(), w->group});
  }
}

namespace {

// The buckets of the first three bytes of the needles, by the low and the
// high half of a byte: 32 positions at a time, those whose three bytes share
// no bucket are passed over, as no needle starts there.
struct BucketTables {
  const std::array<std::uint8_t, 16>& first_low;
  const std::array<std::uint8_t, 16>& first_high;
  const std::array<std::uint8_t, 16>& second_low;
  const std::array<std::uint8_t, 16>& second_high;
  const std::array<std::uint8_t, 16>& third_low;
  const std::array<std::uint8_t, 16>& third_high;
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i broadcast(const std::array<std::uint8_t, 16>& a) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data())));
}

// The buckets each byte may belong to, by the tables of its two halves.
__attribute__((target("avx2"))) inline __m256i buckets(__m256i bytes, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(bytes, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// Hands `visit` each candidate position below the returned one, in order;
// stops early when `visit` says it is done. What lies from the returned
// position on is left to the caller.
template <class Visit>
__attribute__((target("avx2"))) std::size_t scan_blocks_avx2(const unsigned char* t, std::size_t n,
                                                             const BucketTables& tb, Visit&& visit) {
  const __m256i first_low = broadcast(tb.first_low), first_high = broadcast(tb.first_high);
  const __m256i second_low = broadcast(tb.second_low), second_high = broadcast(tb.second_high);
  const __m256i third_low = broadcast(tb.third_low), third_high = broadcast(tb.third_high);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  // Each block reads its 32 bytes and the two after them.
  for (; i + 34 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + 2));
    const __m256i all = _mm256_and_si256(
        _mm256_and_si256(buckets(a, first_low, first_high), buckets(b, second_low, second_high)),
        buckets(c, third_low, third_high));
    auto mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, zero)));
    bool done = false;
    for (; mask != 0; mask &= mask - 1) done = visit(i + static_cast<std::size_t>(__builtin_ctz(mask)));
    if (done) return n;
  }
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

std::uint64_t NeedleScan::run(std::string_view text, std::uint64_t collect, std::vector<Hit>* hits) const {
  std::uint64_t found = 0;
  if (words_.empty() || text.size() < 2) return found;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // With nothing to collect the scan ends once every group is found.
  auto visit = [&](std::size_t i) {
    check(t, n, i, found, collect, hits);
    return collect == 0 && found == groups_;
  };
  std::size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = scan_blocks_avx2(t, n, BucketTables{first_low_, first_high_, second_low_, second_high_, third_low_, third_high_}, visit);
#endif
  for (; i + 1 < n; ++i)
    if (visit(i)) break;
  return found;
}

std::uint64_t NeedleScan::scan(std::string_view text) const { return run(text, 0, nullptr); }

std::uint64_t NeedleScan::scan(std::string_view text, std::uint64_t collect, std::vector<Hit>& hits) const {
  return run(text, collect, &hits);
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
  url_credentials_ = builtin(std::string(R"((?<![a-zA-Z0-9+.\-]))") + kUrlCredentials);
  url_credentials_here_ = builtin(std::string("^") + kUrlCredentials);
  assignment_ = builtin(kAssignment, true);
  assignment_here_ = builtin(std::string("^(?:") + kAssignment + ")", true);
  secret_name_ = builtin(kSecretName, true);
  email_ = builtin(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  phone_ = builtin(R"(\+?\d{1,3}[\s.\-]\(?\d{2,4}\)?[\s.\-]\d{3,4}[\s.\-]\d{3,4}\b)");
  ssn_ = builtin(R"(\b\d{3}-\d{2}-\d{4}\b)");
  card_ = builtin(R"(\b\d{4}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)");
  ipv4_ = builtin(R"(\b(?P<a>\d{1,3})\.(?P<b>\d{1,3})\.(?P<c>\d{1,3})\.(?P<d>\d{1,3})\b)");
}

bool PatternSet::secret_name(std::string_view name) const { return !secret_name_.find_all(name).empty(); }

namespace {

// In code, `password = get_password()` or `token = self.token` names a
// secret without holding one: only a quoted value, or one no expression
// could be (no call, member or index, and a digit or a symbol in it),
// counts as written into the text.
bool literal_value(std::string_view value, bool quoted) {
  const bool expression = value.find_first_of("().[]") != std::string_view::npos;
  const bool literal = std::any_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::string_view("!#$%&*+/<>?@^`|~-").find(c) != std::string_view::npos;
  });
  return quoted || (!expression && literal);
}

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_char(unsigned char c) {
  return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// Whether an assignment could follow a secret word's stem that ends at `at`:
// the rest of the word (letters, "_", "-"), an optional quote, white space
// and ":" or "=". Every byte past ASCII counts as possible white space.
bool assignment_may_follow(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t n = text.size();
  while (at < n && (ascii_letter(byte(at)) || byte(at) == '_' || byte(at) == '-')) ++at;
  if (at < n && (byte(at) == '"' || byte(at) == '\'')) ++at;
  while (at < n && (byte(at) == ' ' || (byte(at) >= '\t' && byte(at) <= '\r') || byte(at) >= 0x80)) ++at;
  return at < n && (byte(at) == ':' || byte(at) == '=');
}

// The first letters of the secret words, lower-cased.
bool starts_secret_word(unsigned char c) {
  c = fold(c);
  return c == 'p' || c == 's' || c == 't' || c == 'a' || c == 'c';
}

// The most bytes a secret word holds before its stem ("private_" of "private_key").
constexpr std::size_t kStemOffset = 8;

// The match of a pattern anchored at the start of the text from `at` on,
// moved to the whole text's offsets.
std::optional<Pattern::Match> match_here(const Pattern& anchored, std::string_view text, std::size_t at) {
  auto found = anchored.find_all(text.substr(at));
  if (found.empty()) return std::nullopt;
  Pattern::Match m = std::move(found.front());
  for (auto& [b, e] : m.groups)
    if (b != std::string::npos) b += at, e += at;
  return m;
}

}  // namespace

std::vector<Finding> PatternSet::secrets(std::string_view text) const {
  std::vector<Finding> out;
  auto add = [&](const Pattern& p, std::string_view kind) {
    for (const auto& m : p.find_all(text)) out.push_back({m.start(), m.end(), std::string(kind)});
  };
  // One pass finds which patterns the text can match at all, and where the
  // needles of the two searched most often stand.
  std::vector<NeedleScan::Hit> hits;
  const std::uint64_t held = needles_.scan(
      text, std::uint64_t{1} << kUrlCredentialsGroup | std::uint64_t{1} << kAssignmentGroup, hits);
  auto admit = [&](unsigned group) { return (held >> group) & 1; };
  if (admit(kPrivateKeyGroup)) {
    add(private_key_, "private-key");
    for (const auto& m : private_key_begin_.find_all(text)) out.push_back({m.start(), text.size(), "private-key"});
  }
  // A password in a URL starts where the run of scheme characters before a
  // "://" starts (a scheme character before it fails the pattern), so the
  // anchored pattern is tried there only, leftmost first, each past the
  // match before it, as a search of the whole text would go.
  std::size_t offset = 0;
  for (const NeedleScan::Hit& h : hits) {
    if (h.group != kUrlCredentialsGroup) continue;
    std::size_t start = h.at;
    while (start > 0 && scheme_char(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start < offset || start == h.at || !ascii_letter(static_cast<unsigned char>(text[start]))) continue;
    if (auto m = match_here(url_credentials_here_, text, start)) {
      out.push_back({m->start(), m->end(), "password"});
      offset = m->end();
    }
  }
  for (std::size_t i = 0; i < shapes_.size(); ++i)
    if (admit(static_cast<unsigned>(i))) add(shapes_[i].pattern, shapes_[i].kind);
  if (!admit(kAssignmentGroup)) return out;
  const int q = assignment_.group_number("q");
  const int val = assignment_.group_number("val");
  auto assignment = [&](const Pattern::Match& m) {
    if (literal_value(group(text, m, val), !group(text, m, q).empty())) out.push_back({m.start(), m.end(), "secret"});
  };
  // A non-ASCII letter a caseless pattern folds onto an ASCII one may stand
  // in a secret word anywhere: the whole text is searched.
  const bool folded = std::any_of(hits.begin(), hits.end(), [&](const NeedleScan::Hit& h) {
    return h.group == kAssignmentGroup && static_cast<unsigned char>(text[h.at]) >= 0x80;
  });
  if (folded) {
    for (const auto& m : assignment_.find_all(text)) assignment(m);
    return out;
  }
  // Every secret word holds a stem (the needles) at most kStemOffset bytes
  // after its start, and the match starts with the word: the anchored
  // pattern is tried at the starts before each stem an assignment may
  // follow, leftmost first and past the match before, as a search of the
  // whole text would go. A start tried once and failed fails again.
  offset = 0;
  std::size_t tried = 0;  // the starts before this are tried
  for (const NeedleScan::Hit& h : hits) {
    if (h.group != kAssignmentGroup || h.at < offset || !assignment_may_follow(text, h.at + h.length)) continue;
    for (std::size_t at = std::max({h.at - std::min(h.at, kStemOffset), offset, tried}); at <= h.at; ++at) {
      tried = at + 1;
      if (!starts_secret_word(static_cast<unsigned char>(text[at]))) continue;
      if (auto m = match_here(assignment_here_, text, at)) {
        assignment(*m);
        offset = m->end();
        break;
      }
    }
  }
  return out;
}

std::vector<Finding> PatternSet::secrets_full_search(std::string_view text) const {
  std::vector<Finding> out;
  auto add = [&](const Pattern& p, std::string_view kind) {
    for (const auto& m : p.find_all(text)) out.push_back({m.start(), m.end(), std::string(kind)});
  };
  add(private_key_, "private-key");
  for (const auto& m : private_key_begin_.find_all(text)) out.push_back({m.start(), text.size(), "private-key"});
  add(url_credentials_, "password");
  for (const auto& shape : shapes_) add(shape.pattern, shape.kind);
  const int q = assignment_.group_number("q");
  const int val = assignment_.group_number("val");
  for (const auto& m : assignment_.find_all(text))
    if (literal_value(group(text, m, val), !group(text, m, q).empty())) out.push_back({m.start(), m.end(), "secret"});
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
