#pragma once
// Secret and personal-data scrubbing of free text. Pure text in, text out:
// nothing is read, nothing is kept between calls and no input makes it fail.
// A redactor is costly to build (it compiles every pattern) and free to share
// between threads afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/regex.hpp"

namespace zelk_redact {

// A compiled regular expression (UTF-8, Unicode-aware classes). Searches on one
// pattern may run on many threads at once.
class Pattern {
 public:
  using Match = zelk::regex::Match;

  // Patterns from outside run under a match limit, so a runaway pattern stops
  // matching instead of hanging.
  static zelk::Result<Pattern> compile(std::string_view pattern, bool caseless = false, bool dot_all = false);

  // All non-overlapping matches, leftmost first.
  std::vector<Match> find_all(std::string_view text) const;
  // The group number of a named group, or -1.
  int group_number(std::string_view name) const;
  // The template with "$1", "$name", "${name}" and "$$" expanded for a match.
  std::string expand(std::string_view tmpl, std::string_view text, const Match& match) const;

 private:
  zelk::regex::Regex regex_;
  bool compiled_ = false;
};

namespace config {

struct CustomRule {
  std::string label;
  std::string replacement;  // a template: $1, $name, ${name}, $$
  Pattern pattern;
};

// How a finding is written. `Bucket` writes the marker of its counter
// ("[REDACTED_TOKEN]", "[REDACTED]", ...); `Kind` writes "[REDACTED:{kind}]"
// with the finding's kind ("github-token", "private-key", "secret" ...), for
// texts whose reader should see what sort of thing was there.
enum class Markers { Bucket, Kind };

struct RedactionConfig {
  std::vector<CustomRule> custom_rules;
  Markers markers = Markers::Bucket;
  bool redact_emails = true;
  double entropy_threshold = 4.5;
  std::size_t entropy_min_len = 20;
  bool entropy_enabled = true;
  bool entropy_require_mix = true;
  bool redact_ips = false;
  bool redact_private_ips = false;
  bool redact_pii = false;
};

}  // namespace config

struct RedactionReport {
  std::string text;
  std::uint64_t emails = 0;
  std::uint64_t tokens = 0;
  std::uint64_t private_keys = 0;
  std::uint64_t jwts = 0;
  std::uint64_t url_credentials = 0;
  std::uint64_t assignments = 0;
  std::uint64_t ip_addresses = 0;
  std::uint64_t pii = 0;
  std::uint64_t high_entropy = 0;
  std::uint64_t custom = 0;
};

namespace patterns {

enum class Bucket { Token, Jwt };

// Which needles a text holds, found in one pass over it. Each pattern is
// given texts of which every match of it holds at least one; a text holding
// none of a pattern's cannot match it and is spared its search, so most texts
// are searched by few of the patterns.
class NeedleScan {
 public:
  // An occurrence of a needle: where it starts, its length and its group.
  struct Hit {
    std::size_t at = 0;
    std::size_t length = 0;
    unsigned group = 0;
    friend bool operator==(const Hit&, const Hit&) = default;
  };

  // Adds the needles (two bytes or more, "a|b|c") of group `group` (below
  // 64). Caseless needles compare ASCII letters regardless of case; a text
  // with the two non-ASCII letters Unicode folds onto ASCII ones (the long s
  // and the Kelvin sign, which a caseless pattern matches as "s" and "k")
  // holds each caseless group.
  void add(unsigned group, std::string_view list, bool caseless = false);
  // One bit per group (1 << group) of which the text holds a needle.
  std::uint64_t scan(std::string_view text) const;
  // The same bits; and every occurrence of a needle of the groups in
  // `collect` (bits as above) appended to `hits`, by position, the needles
  // at one position in the order they were added.
  std::uint64_t scan(std::string_view text, std::uint64_t collect, std::vector<Hit>& hits) const;

 private:
  struct Word {
    std::uint16_t key;  // the first two bytes, ASCII-lower-cased
    std::string text;   // lower-cased when caseless
    unsigned group;
    bool caseless;
    // The first four bytes of `text` (fewer in a shorter word) as a word
    // loaded from memory, and a mask of the bytes it has: one compare settles
    // most candidates, such as the many "self" a "secret" shares a key with.
    std::uint32_t head = 0;
    std::uint32_t head_mask = 0;
  };
  // The needles starting at `i` (with a byte after it) of groups not yet in
  // `found`, or of groups in `collect`.
  void check(const unsigned char* t, std::size_t n, std::size_t i, std::uint64_t& found, std::uint64_t collect,
             std::vector<Hit>* hits) const;
  std::uint64_t run(std::string_view text, std::uint64_t collect, std::vector<Hit>* hits) const;

  std::vector<Word> words_;          // by key
  std::vector<std::uint8_t> first_;  // by key: 1 + the index of its first word, 0 when no word has it
  std::uint64_t groups_ = 0;
  // Eight buckets of needles, a bit each, by the low and the high half of
  // their first (`first_`), second (`second_`) and third (`third_`) byte: a
  // position whose three bytes share no bucket starts no needle. A needle of
  // two bytes puts its bucket under every third byte.
  std::array<std::uint8_t, 16> first_low_{}, first_high_{}, second_low_{}, second_high_{};
  std::array<std::uint8_t, 16> third_low_{}, third_high_{};
};

struct Shape {
  Pattern pattern;
  std::string replacement;
  Bucket bucket = Bucket::Token;
  std::string kind;  // "github-token", "aws-key", "jwt" ...
};

// A credential found in a text: its bytes and its kind.
struct Finding {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string kind;
  friend bool operator==(const Finding&, const Finding&) = default;
};

class PatternSet {
 public:
  PatternSet();
  std::string scrub(std::string_view text, const config::RedactionConfig& config, RedactionReport& report) const;
  // Every credential the secret passes find in the text as it stands (the
  // shape table, private-key blocks, passwords in URLs, values of
  // secret-named keys written as literals), in no particular order and
  // possibly overlapping. Personal data and the entropy pass are no part of
  // it: this is what a check for committed secrets judges code by.
  std::vector<Finding> secrets(std::string_view text) const;
  // What `secrets` finds, by every pass run over the whole text with no
  // needle scan and no shortcut: the plain search `secrets` must agree with.
  std::vector<Finding> secrets_full_search(std::string_view text) const;
  // Whether a name (a JSON key, a variable) names a secret by the same
  // words the assignment pass knows: "password", "DB_PASSWORD", "apiKey" ...
  bool secret_name(std::string_view name) const;

 private:
  std::vector<Shape> shapes_;
  NeedleScan needles_;  // groups: the shapes by index, then private keys, URL passwords, assignments
  Pattern private_key_;
  Pattern private_key_begin_;
  Pattern url_credentials_;
  Pattern assignment_;
  // The assignment and the URL password, anchored at the start of the text
  // they are given: tried where a needle says a match may start.
  Pattern assignment_here_;
  Pattern url_credentials_here_;
  Pattern secret_name_;
  Pattern email_;
  Pattern phone_;
  Pattern ssn_;
  Pattern card_;
  Pattern ipv4_;
};

}  // namespace patterns

namespace entropy {

// The text with every qualifying high-entropy word replaced, and the number of
// distinct words replaced.
std::pair<std::string, std::uint64_t> scrub(std::string_view text, const config::RedactionConfig& config,
                                            std::string_view replacement);

// Shannon entropy in bits per character.
double shannon(std::string_view token);

}  // namespace entropy

class Redactor {
 public:
  Redactor();
  explicit Redactor(config::RedactionConfig config);
  static Redactor with_config(config::RedactionConfig config) { return Redactor(std::move(config)); }

  std::string run(std::string_view text) const;
  RedactionReport report(std::string_view text) const;
  std::vector<patterns::Finding> secrets(std::string_view text) const { return patterns_->secrets(text); }
  bool secret_name(std::string_view name) const { return patterns_->secret_name(name); }
  const config::RedactionConfig& config() const { return config_; }

 private:
  config::RedactionConfig config_;
  // The patterns do not depend on the configuration and never change once compiled, so every
  // redactor of the process shares one set, compiled by the first redactor made (compiling them is
  // nearly all of a redactor's cost; a commit makes several).
  const patterns::PatternSet* patterns_;
};

}  // namespace zelk_redact
