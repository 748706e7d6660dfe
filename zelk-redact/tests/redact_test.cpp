#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>
#include <string>
#include <thread>

#include "zelk_redact/redact.hpp"
#include "zelk_test/secret_shapes.hpp"

namespace zelk_redact {
namespace {

// The looser configuration the awareness emitter uses for free text.
config::RedactionConfig prose_config() {
  config::RedactionConfig c;
  c.entropy_threshold = 3.5;
  c.entropy_min_len = 12;
  c.entropy_require_mix = false;
  c.redact_ips = true;
  c.redact_private_ips = false;
  c.redact_pii = true;
  return c;
}

// The non-zero counters, "name=n" joined by spaces.
std::string counters(const RedactionReport& r) {
  std::string out;
  auto add = [&](const char* name, std::uint64_t n) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += std::string(name) + "=" + std::to_string(n);
  };
  add("emails", r.emails);
  add("tokens", r.tokens);
  add("private_keys", r.private_keys);
  add("jwts", r.jwts);
  add("url_credentials", r.url_credentials);
  add("assignments", r.assignments);
  add("ip_addresses", r.ip_addresses);
  add("pii", r.pii);
  add("high_entropy", r.high_entropy);
  add("custom", r.custom);
  return out;
}

// Fake credentials, assembled so that no literal in this file looks like a live one.
const std::string kGithub = std::string("gh") + "p_" + "abcdefghijklmnopqrstuvwxyz0123456789";
const std::string kAws = std::string("AK") + "IA" + "ABCDEFGHIJ234567";
const std::string kAnthropic = std::string("sk-") + "ant-" + "api03-abcdefghijklmnopqrstuv";
const std::string kWebhook = std::string("https://hooks.") + "slack.com/services/T000/B000/XXXX";
const std::string kJwt = std::string("ey") + "JhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
const std::string kKey = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----";
const std::string kDistinct22 = "aB3dE5gH7jK9mN1pQ2rS4t";  // log2(22) bits per character: below 4.5
const std::string kDistinct23 = kDistinct22 + "u";       // log2(23): above 4.5
const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";

struct Case {
  const char* name;
  std::string input;
  std::string ident;         // expected text under the defaults
  std::string ident_counts;  // expected non-zero counters under the defaults
  std::string prose;         // expected text under the prose configuration
  std::string prose_counts;
};

TEST(Redactor, CasesUnderBothConfigurations) {
  const std::string plain = "a text with nothing to hide, see /usr/lib/x.so and v1.2.3";
  const std::vector<Case> cases = {
      {"empty", "", "", "", "", ""},
      {"nothing to find", plain, plain, "", plain, ""},
      {"token as a password value", "password=" + kGithub, "password=[REDACTED_TOKEN]", "tokens=1",
       "password=[REDACTED_TOKEN]", "tokens=1"},
      {"quoted JSON key", R"({"password": "hunter2hunter"})", R"({"password": "[REDACTED]"})", "assignments=1",
       R"({"password": "[REDACTED]"})", "assignments=1"},
      {"bare key, separator over a line break", "password:\n  hunter2", "password:\n  [REDACTED]",
       "assignments=1", "password:\n  [REDACTED]", "assignments=1"},
      {"quoted value keeps its quotes", "api_key = 'abc123' rest", "api_key = '[REDACTED]' rest", "assignments=1",
       "api_key = '[REDACTED]' rest", "assignments=1"},
      {"prefixed variable name", "MY_PASSWORD=abc", "MY_PASSWORD=[REDACTED]", "assignments=1",
       "MY_PASSWORD=[REDACTED]", "assignments=1"},
      {"a comparison is no assignment", "if token == x", "if token == x", "", "if token == x", ""},
      {"name ending in another word", "token_count=5", "token_count=5", "", "token_count=5", ""},
      {"unlisted plural", "tokens=abc", "tokens=abc", "", "tokens=abc", ""},
      {"URL password", "postgres://admin:s3cret@db.example.com/x", "postgres://admin:[REDACTED]@db.example.com/x",
       "url_credentials=1", "postgres://admin:[REDACTED]@db.example.com/x", "url_credentials=1"},
      {"URL password without user", "redis://:pw@cache", "redis://:[REDACTED]@cache", "url_credentials=1",
       "redis://:[REDACTED]@cache", "url_credentials=1"},
      {"URL user without password", "http://user@host.example.org/a", "http://[REDACTED_EMAIL]/a", "emails=1",
       "http://[REDACTED_EMAIL]/a", "emails=1"},
      {"slash before the at sign", "http://a/b:c@d", "http://a/b:c@d", "", "http://a/b:c@d", ""},
      {"private key block", "x\n" + kKey + "\nafter", "x\n[REDACTED_PRIVATE_KEY]\nafter", "private_keys=1",
       "x\n[REDACTED_PRIVATE_KEY]\nafter", "private_keys=1"},
      {"begin line without end line", "x\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B",
       "x\n[REDACTED_PRIVATE_KEY]", "private_keys=1", "x\n[REDACTED_PRIVATE_KEY]", "private_keys=1"},
      {"e-mail always", "mail bob@example.com now", "mail [REDACTED_EMAIL] now", "emails=1",
       "mail [REDACTED_EMAIL] now", "emails=1"},
      {"AWS key id", "id " + kAws, "id [REDACTED_AWS_KEY]", "tokens=1", "id [REDACTED_AWS_KEY]", "tokens=1"},
      {"Anthropic key counts once", kAnthropic, "[REDACTED_TOKEN]", "tokens=1", "[REDACTED_TOKEN]", "tokens=1"},
      {"Slack webhook", "post " + kWebhook, "post [REDACTED_WEBHOOK]", "tokens=1", "post [REDACTED_WEBHOOK]",
       "tokens=1"},
      {"JSON Web Token", "Bearer " + kJwt, "Bearer [REDACTED_JWT]", "jwts=1", "Bearer [REDACTED_JWT]", "jwts=1"},
      {"social-security number", "ssn 123-45-6789", "ssn 123-45-6789", "", "ssn [REDACTED_SSN]", "pii=1"},
      {"card, spaced", "card 4111 1111 1111 1111", "card 4111 1111 1111 1111", "", "card [REDACTED_CC]", "pii=1"},
      {"card, hyphens", "4111-1111-1111-1111", "4111-1111-1111-1111", "", "[REDACTED_CC]", "pii=1"},
      {"card, run of 16", "4111111111111111", "4111111111111111", "", "[REDACTED_CC]", "pii=1"},
      {"15 digits", "411111111111111", "411111111111111", "", "411111111111111", ""},
      {"17 digits", "41111111111111111", "41111111111111111", "", "41111111111111111", ""},
      {"phone, four groups", "call +1 415 555 1234", "call +1 415 555 1234", "", "call [REDACTED_PHONE]", "pii=1"},
      {"phone, three groups", "call 555-123-4567", "call 555-123-4567", "", "call 555-123-4567", ""},
      {"dotted quad read as phone", "172.31.255.255", "172.31.255.255", "", "[REDACTED_PHONE]", "pii=1"},
      {"private addresses stay",
       "10.0.0.1 127.0.0.1 169.254.1.1 172.16.0.1 192.168.1.1 100.64.0.1 0.1.2.3",
       "10.0.0.1 127.0.0.1 169.254.1.1 172.16.0.1 192.168.1.1 100.64.0.1 0.1.2.3", "",
       "10.0.0.1 127.0.0.1 169.254.1.1 172.16.0.1 192.168.1.1 100.64.0.1 0.1.2.3", ""},
      {"public addresses go", "8.8.8.8 172.32.0.1 100.128.0.1", "8.8.8.8 172.32.0.1 100.128.0.1", "",
       "[REDACTED_IP] [REDACTED_IP] [REDACTED_IP]", "ip_addresses=3"},
      {"part above 255", "300.1.1.1", "300.1.1.1", "", "300.1.1.1", ""},
      {"22 distinct characters", "k " + kDistinct22, "k " + kDistinct22, "", "k [REDACTED_HIGH_ENTROPY]",
       "high_entropy=1"},
      {"23 distinct characters", "k " + kDistinct23, "k [REDACTED_HIGH_ENTROPY]", "high_entropy=1",
       "k [REDACTED_HIGH_ENTROPY]", "high_entropy=1"},
      {"repeats and a longer run count once", kDistinct23 + " and " + kDistinct23 + "/x",
       "[REDACTED_HIGH_ENTROPY] and [REDACTED_HIGH_ENTROPY]/x", "high_entropy=1",
       "[REDACTED_HIGH_ENTROPY] and [REDACTED_HIGH_ENTROPY]/x", "high_entropy=1"},
      {"hexadecimal", kHex40, kHex40, "", "[REDACTED_HIGH_ENTROPY]", "high_entropy=1"},
      {"lower-case only", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", "",
       "[REDACTED_HIGH_ENTROPY]", "high_entropy=1"},
      {"path skipped whole", "/srv/" + kDistinct23 + ".txt", "/srv/" + kDistinct23 + ".txt", "",
       "/srv/" + kDistinct23 + ".txt", ""},
      {"non-ASCII skipped whole", kDistinct23 + "é", kDistinct23 + "é", "", kDistinct23 + "é", ""},
      {"markers are not exempt", "[REDACTED_HIGH_ENTROPY]", "[REDACTED_HIGH_ENTROPY]", "",
       "[[REDACTED_HIGH_ENTROPY]]", "high_entropy=1"},
  };
  const Redactor ident;
  const Redactor prose = Redactor::with_config(prose_config());
  for (const auto& c : cases) {
    const auto a = ident.report(c.input);
    EXPECT_EQ(a.text, c.ident) << c.name;
    EXPECT_EQ(counters(a), c.ident_counts) << c.name;
    EXPECT_EQ(ident.run(c.input), a.text) << c.name;
    const auto b = prose.report(c.input);
    EXPECT_EQ(b.text, c.prose) << c.name << " (prose)";
    EXPECT_EQ(counters(b), c.prose_counts) << c.name << " (prose)";
  }
}

TEST(Redactor, EntropyOffChangesNothing) {
  config::RedactionConfig c;
  c.entropy_enabled = false;
  const auto r = Redactor::with_config(std::move(c)).report("k " + kDistinct23);
  EXPECT_EQ(r.text, "k " + kDistinct23);
  EXPECT_EQ(r.high_entropy, 0u);
}

TEST(Redactor, CustomRulesRunFirstWithTemplates) {
  config::RedactionConfig c;
  auto p = Pattern::compile(R"(ticket-(?P<n>\d+))");
  ASSERT_TRUE(p.has_value());
  c.custom_rules.push_back({"tickets", "T<${n}>$$", *p});
  const auto r = Redactor::with_config(std::move(c)).report("see ticket-12 and ticket-7, bob@example.com");
  EXPECT_EQ(r.text, "see T<12>$ and T<7>$, [REDACTED_EMAIL]");
  EXPECT_EQ(counters(r), "emails=1 custom=2");
  EXPECT_FALSE(Pattern::compile("(unclosed").has_value());
}

TEST(Redactor, SharedAcrossThreads) {
  const Redactor r;
  const std::string input = "mail bob@example.com and " + kGithub;
  std::vector<std::thread> threads;
  std::vector<std::string> out(8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) out[i] = r.run(input);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : out) EXPECT_EQ(s, "mail [REDACTED_EMAIL] and [REDACTED_TOKEN]");
}

// Every known shape of credential, under every configuration a caller uses:
// none comes out in clear, and each is something the secret search finds.
TEST(Redactor, EveryKnownShapeIsScrubbedAndFound) {
  config::RedactionConfig kinds;
  kinds.markers = config::Markers::Kind;
  kinds.redact_emails = false;
  const Redactor redactors[] = {Redactor(), Redactor::with_config(prose_config()), Redactor::with_config(kinds)};
  for (const auto& shape : zelk_test::secret_shapes()) {
    for (const auto& r : redactors) {
      const std::string out = r.run("before " + shape.text + " after");
      EXPECT_EQ(out.find(shape.secret), std::string::npos) << shape.name << ": " << out;
      EXPECT_TRUE(out.starts_with("before ")) << shape.name << ": " << out;
    }
    const std::string text = "x = \"\"\"" + shape.text + "\"\"\"";
    const auto found = redactors[0].secrets(text);
    const std::size_t at = text.find(shape.secret);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.begin <= at && at < f.end; }))
        << shape.name;
  }
}

TEST(Redactor, KindMarkersNameWhatWasThere) {
  config::RedactionConfig c;
  c.markers = config::Markers::Kind;
  c.redact_ips = true;
  const Redactor r = Redactor::with_config(std::move(c));
  const struct {
    std::string in, out;
  } cases[] = {
      {"push with " + kGithub, "push with [REDACTED:github-token]"},
      {"id " + kAws, "id [REDACTED:aws-key]"},
      {kAnthropic, "[REDACTED:anthropic-key]"},
      {"Bearer " + kJwt, "Bearer [REDACTED:jwt]"},
      {kKey, "[REDACTED:private-key]"},
      {"redis://u:pw@cache", "redis://u:[REDACTED:password]@cache"},
      {"token=" + kGithub, "token=[REDACTED:github-token]"},
      {"password = hunter2", "password = [REDACTED:secret]"},
      {"mail bob@example.com", "mail [REDACTED:email]"},
      {"k " + kDistinct23, "k [REDACTED:high-entropy]"},
      {"8.8.8.8", "[REDACTED:ip]"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.run(c.in), c.out) << c.in;
  // A second pass leaves the markers as they are.
  for (const auto& c : cases) EXPECT_EQ(r.run(c.out), c.out) << c.out;
  config::RedactionConfig quiet;
  quiet.redact_emails = false;
  EXPECT_EQ(Redactor::with_config(std::move(quiet)).run("mail bob@example.com"), "mail bob@example.com");
}

// What a check of committed code counts: literals, not code that handles a
// secret by name.
TEST(Redactor, SecretSearchTellsLiteralsFromCode) {
  const Redactor r;
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"password = get_password()", false},
      {"self.token = token", false},
      {"token = os.environ[\"TOKEN\"]", false},
      {"if password == \"\":", false},
      {"api_key = None", false},
      {"password = \"hunter2\"", true},
      {"DB_PASSWORD=s3cr3t", true},
      {"secret: 'x'", true},
      {"h = \"Bearer \" + t", false},
      {"k = \"sk-abc\"", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!r.secrets(c.text).empty(), c.found) << c.text;
  for (const char* name : {"password", "DB_PASSWORD", "apiKey", "client_secret", "SecretAccessKey", "x-auth-token"})
    EXPECT_TRUE(r.secret_name(name)) << name;
  for (const char* name : {"tokens", "token_count", "passenger", "n", ""}) EXPECT_FALSE(r.secret_name(name)) << name;
}

// The needle scan answers by group: exact needles as written, caseless ones
// in any ASCII case, a needle at the very end of the text, none in a text
// shorter than two bytes.
TEST(NeedleScan, FindsEachGroupsNeedlesAsWritten) {
  patterns::NeedleScan scan;
  scan.add(0, "AKIA|ASIA");
  scan.add(1, "bearer", true);
  scan.add(2, "://");
  const struct {
    const char* text;
    std::uint64_t groups;
  } cases[] = {
      {"key AKIA0000", 0b001},     {"key akia0000", 0b000},  {"x ASIA", 0b001},
      {"BeArEr token", 0b010},     {"https://x", 0b100},     {"a:/ /", 0b000},
      {"ASIA bearer ftp://", 0b111}, {"A", 0b000},            {"", 0b000},
      {"pa\xC5\xBFs", 0b010},      // a caseless group lets the long s through
  };
  for (const auto& c : cases) EXPECT_EQ(scan.scan(c.text), c.groups) << c.text;
}

// Skipping the patterns whose needles a text lacks finds what every pattern
// run on it finds, including the letters Unicode folds onto ASCII ones
// (the long s, the Kelvin sign) in a caseless pattern.
TEST(Redactor, SecretSearchWithNeedlesFindsWhatThePatternsFind) {
  const Redactor r;
  const struct {
    const char* text;
    const char* kind;  // nullptr: nothing found
  } cases[] = {
      {"pa\xC5\xBFsword = \"hunter2\"", "secret"},
      {"api_\xE2\x84\xAA" "ey = \"v1\"", "secret"},
      {"BEARER abcdefghijklmnopqrstuvwx", "bearer"},
      {"bEaReR\tabcdefghijklmnopqrstuvwx", "bearer"},
      {"tail xoxb-1234567890", "slack-token"},
      {"mask-abcdefghijklmnopqrstuvwx", nullptr},
      {"u = \"https://bob:pw@host/\"", "password"},
      {"-----BEGIN PRIVATE KEY-----\nabc", "private-key"},
      {"akia0123456789ABCDEF", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = r.secrets(c.text);
    if (!c.kind) {
      EXPECT_TRUE(found.empty()) << c.text;
      continue;
    }
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.kind == c.kind; })) << c.text;
  }
}

// The fast search finds, finding for finding, what every pass run over the
// whole text finds: credentials at the text's start and end, candidates
// that overlap or follow one another, stems inside longer words, near-misses
// of each check the fast search makes before the pattern, CRLF, UTF-8 (the
// letters a caseless pattern folds onto ASCII ones among them) and bytes
// that are no UTF-8.
TEST(Redactor, SecretSearchAgreesWithTheFullSearch) {
  const patterns::PatternSet set;
  auto sorted = [](std::vector<patterns::Finding> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return std::tie(a.begin, a.end, a.kind) < std::tie(b.begin, b.end, b.kind);
    });
    return v;
  };
  const std::string pad(40, 'x');  // moves a case across the scan's blocks of 32 bytes
  const std::vector<std::string> cases = {
      "password=\"hunter2\"",
      "x = 1\ntoken: 'abc1'",
      "api_key='v'",
      "private_key = \"k1\"\r\nsecret_key=\"k2\"",
      "secret_key=s3cr3t-1",
      "client_secret = 'c'; access_token=\"t\"",
      "passwordpassword = \"x1\"",
      "token=a1 token=b2 token=c3",
      "token=token=a1",
      "mytoken = \"t1\"",
      "key = \"k\"",
      "tokens = 5",
      "token",
      "token =",
      "token = \"",
      "password\t\r\n=\r\n'pw1'",
      "password\xC2\xA0= 'nbsp'",
      "password \xE2\x80\x83: \"em\"",
      "pa\xC5\xBFsword = \"hunter2\"",
      "api_\xE2\x84\xAA" "ey = \"v1\" and token = \"t2\"",
      "\xC5\xBF",
      "pass\xFFword = \"x\" token = \"\xFF\"",
      "\xFFtoken=\"a\"",
      "caf\xC3\xA9 secret = \"\xC3\xA9t\xC3\xA9\"",
      "PASSWORD => 'P'",
      "Token := \"go\"",
      "password == \"\"",
      "secret: [REDACTED]",
      "redis://u:pw@cache",
      "see https://bob:pw@host/ and ftp://ann:x@y/",
      "u = \"postgres://a:b@c/\"x",
      "9abc://u:p@h",
      "a.b+c-d://u:p@h",
      "x://://u:p@h",
      "http://u:p@h://v:q@i",
      "http://host/path no password",
      "http://u:p",
      "://u:p@h",
      "\xFFhttp://u:p@h",
      "mail bob@example.com",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
      "-----BEGIN PRIVATE KEY-----\nabc",
      kGithub + " " + kAws + " " + kJwt,
      "Bearer abcdefghijklmnopqrstuvwx",
      "",
      "t",
  };
  for (const std::string& c : cases)
    for (const std::string& text : {c, pad + c, c + pad, pad + c + "\r\n" + c + pad}) {
      EXPECT_EQ(sorted(set.secrets(text)), sorted(set.secrets_full_search(text))) << text;
    }
  // Texts of pieces put together at random (the same ones every run): the
  // two searches agree on each.
  const std::vector<std::string> pieces = {
      "password", "pass", "pwd", "secret", "token", "key", "api", "_", "-", "private", "access", "client",
      "auth", "s", "\"", "'", " ", "\t", "\r\n", "=", ":", "=>", ":=", "==", "a1", "x", "()", ".",
      "[", ";", ",", "\xC3\xA9", "\xC2\xA0", "\xC5\xBF", "\xE2\x84\xAA", "\xFF", "://", "http", "9",
      "@", "/", "u", "+"};
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = next() % 40;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    ASSERT_EQ(sorted(set.secrets(text)), sorted(set.secrets_full_search(text))) << text;
  }
}

// The scan's hits are every occurrence of the collected groups' needles, by
// position, and its groups those a plain search of every needle finds: at
// the first and last byte, on each side of the 32-byte blocks the scan reads
// at a time, overlapping one another, in any case for a caseless group.
TEST(NeedleScan, HitsAreEveryOccurrenceOfTheCollectedGroups) {
  patterns::NeedleScan scan;
  scan.add(0, "AKIA|ASIA");
  scan.add(1, "key|token", true);
  scan.add(2, "://");
  scan.add(3, "eyJ");
  struct Needle {
    std::string_view text;
    unsigned group;
    bool caseless;
  };
  const Needle needles[] = {{"AKIA", 0, false}, {"ASIA", 0, false}, {"key", 1, true},     {"token", 1, true},
                            {"\xC5\xBF", 1, false}, {"\xE2\x84\xAA", 1, false}, {"://", 2, false},
                            {"eyJ", 3, false}};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto reference = [&](std::string_view text, std::uint64_t collect, std::vector<patterns::NeedleScan::Hit>& hits) {
    std::uint64_t groups = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      for (const Needle& n : needles) {
        if (n.text.size() > text.size() - i) continue;
        bool same = true;
        for (std::size_t j = 0; j < n.text.size() && same; ++j)
          same = n.caseless ? lower(text[i + j]) == n.text[j] : text[i + j] == n.text[j];
        if (!same) continue;
        groups |= std::uint64_t{1} << n.group;
        if ((collect >> n.group) & 1) hits.push_back({i, n.text.size(), n.group});
      }
    return groups;
  };
  std::vector<std::string> texts = {"", "k", "ke", "key", "KEY", "akia", "AKIA", "eyj", "token:/", "://", "tokey"};
  for (std::size_t at : {0, 1, 30, 31, 32, 33, 63, 64, 65, 95}) {
    for (std::string_view word : {"Key", "TOKEN", "AKIA", "://", "eyJ", "\xE2\x84\xAA", "keytoken", "ke"}) {
      std::string text(100, '.');
      text.replace(at, word.size(), word);
      texts.push_back(text);
      texts.push_back(text.substr(0, at + word.size()));  // the word ends the text
    }
  }
  for (const std::string& text : texts) {
    for (std::uint64_t collect : {std::uint64_t{0}, std::uint64_t{0b0110}}) {
      std::vector<patterns::NeedleScan::Hit> got, want;
      const std::uint64_t groups = reference(text, collect, want);
      EXPECT_EQ(scan.scan(text, collect, got), groups) << text;
      EXPECT_EQ(got, want) << text;
      EXPECT_EQ(scan.scan(text), groups) << text;
    }
  }
}

// Needles sharing their first two bytes ("self" and "secret" both start
// "se") are told apart by the bytes after them, in either case for caseless
// ones and as written for exact ones, at every distance from the text's end
// (fewer than four bytes left takes another road than four or more).
TEST(NeedleScan, NeedlesSharingTheirFirstBytesAreToldApartByTheRest) {
  struct Needle {
    std::string_view text;
    unsigned group;
    bool caseless;
  };
  const Needle needles[] = {{"secret", 0, true}, {"sec", 1, true},  {"self", 2, false},
                            {"seLf", 3, false},  {"se_k", 4, true}, {"sel", 5, false}};
  patterns::NeedleScan scan;
  // A caseless group holds the two letters Unicode folds onto ASCII ones too,
  // added after its own needles.
  std::vector<Needle> added;
  for (const Needle& n : needles) {
    scan.add(n.group, n.text, n.caseless);
    added.push_back(n);
    if (n.caseless)
      for (std::string_view folds : {"\xC5\xBF", "\xE2\x84\xAA"}) added.push_back({folds, n.group, false});
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto reference = [&](std::string_view text, std::vector<patterns::NeedleScan::Hit>& hits) {
    std::uint64_t groups = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      for (const Needle& n : added) {
        if (n.text.size() > text.size() - i) continue;
        bool same = true;
        for (std::size_t j = 0; j < n.text.size() && same; ++j)
          same = n.caseless ? lower(text[i + j]) == lower(n.text[j]) : text[i + j] == n.text[j];
        if (!same) continue;
        groups |= std::uint64_t{1} << n.group;
        hits.push_back({i, n.text.size(), n.group});
      }
    return groups;
  };
  const std::uint64_t all = 0b111111;
  std::vector<std::string> texts;
  for (std::string_view word : {"self", "SELF", "seLf", "sElf", "secret", "SeCrEt", "secreT", "secrets", "secr",
                                "sec", "SEC", "se_k", "SE_K", "se_K", "se\xC5\xBF", "se\x80" "f", "se\xDFk", "se\xDFK",
                                "sel", "se", "s", "\xE2\x84\xAA"}) {
    // Short texts and the blocks of 32 bytes the long ones are scanned in:
    // the word across a block's end, as its last bytes, at a text's end.
    for (std::size_t before : {0, 1, 5, 29, 30, 31, 32, 33, 62, 63}) {
      const std::string text = std::string(before, '.') + std::string(word);
      texts.push_back(text);              // the word ends the text
      texts.push_back(text + ".");
      texts.push_back(text + "..... x");  // four bytes or more after its start
      texts.push_back(text + std::string(70, '.'));
    }
  }
  texts.push_back("self.secret = self.sec; SELF.SECRET seLf");
  for (const std::string& text : texts) {
    std::vector<patterns::NeedleScan::Hit> got, want;
    const std::uint64_t groups = reference(text, want);
    EXPECT_EQ(scan.scan(text, all, got), groups) << text;
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(scan.scan(text), groups) << text;
  }
}

}  // namespace
}  // namespace zelk_redact
