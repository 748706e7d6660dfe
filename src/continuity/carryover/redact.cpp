/*
 * Replaces credentials and public IPv4 addresses with markers in texts, JSON values and carry-over
 * records. A text passes through the shared redactor first, and the output then goes through an
 * address pass that keeps private, reserved and documentation ranges. JSON is walked recursively
 * with a flag that remembers whether an enclosing key names a secret. The record pass applies
 * these to chosen fields in place and hides the whole path of a file whose name suggests secrets.
 */
#include "continuity/carryover/redact.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/regex.hpp"
#include "zelk/text.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::continuity::redact {

namespace {

regex::Regex must(std::string_view pattern, regex::Options options = {}) {
  auto re = regex::Regex::compile(pattern, options);
  // The patterns are fixed in the program; one that does not compile is a
  // programming error caught by the tests.
  if (!re) std::abort();
  return std::move(*re);
}

// Credentials are found by the one redactor every outgoing text goes
// through, with markers that name the kind of what was there. E-mail
// addresses stay (a hand-over names the people it is about); public
// addresses go through the pass below, which knows the ranges a hand-over
// may keep.
const zelk_redact::Redactor& redactor() {
  static const zelk_redact::Redactor r = [] {
    zelk_redact::config::RedactionConfig c;
    c.markers = zelk_redact::config::Markers::Kind;
    c.redact_emails = false;
    return zelk_redact::Redactor::with_config(std::move(c));
  }();
  return r;
}

const regex::Regex& ipv4_re() {
  static const regex::Regex re = must("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\b");
  return re;
}

std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view s) {
  std::array<unsigned, 4> parts{};
  std::size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    std::size_t j = s.find('.', i);
    std::string_view part = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars may stop early, so the end pointer is compared as well; 256 parses but is out of
    // range.
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return std::nullopt;
    parts[static_cast<std::size_t>(k)] = v;
    // The first three parts need a dot after them and the fourth must have none, so 1.2.3 and
    // 1.2.3.4.5 both fail.
    if (k < 3) {
      if (j == std::string_view::npos) return std::nullopt;
      i = j + 1;
    } else if (j != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return parts;
}

bool keeps_address(const std::array<unsigned, 4>& a) {
  if (a == std::array<unsigned, 4>{255, 255, 255, 255}) return true;
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 192 && a[1] == 0 && a[2] == 2) return true;
  if (a[0] == 198 && a[1] == 51 && a[2] == 100) return true;
  if (a[0] == 203 && a[1] == 0 && a[2] == 113) return true;
  if (a[0] >= 224 && a[0] <= 239) return true;
  return false;
}

// The text with every match replaced by what `with` makes of it.
template <class F>
std::string replace_all(std::string_view text, const std::vector<regex::Match>& matches, F with) {
  std::string out;
  std::size_t at = 0;
  for (const auto& m : matches) {
    out.append(text.substr(at, m.start() - at));
    out += with(m);
    at = m.end();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string redact_text(std::string_view input) {
  std::string text = redactor().run(input);
  if (auto matches = ipv4_re().find_all(text); !matches.empty()) {
    // The callback reads text while the result grows in a separate string; the assignment happens
    // only after replace_all returns, so the match offsets stay valid throughout.
    text = replace_all(text, matches, [&](const regex::Match& m) {
      std::string found = text.substr(m.start(), m.end() - m.start());
      auto parts = parse_ipv4(found);
      if (!parts || keeps_address(*parts)) return found;
      return std::string("[REDACTED:ip]");
    });
  }
  return text;
}

namespace {

// Under a key that names a secret, every text is the secret, whatever it
// looks like.
void redact_json_under(Json& value, bool secret) {
  if (value.is_string()) {
    value = secret ? std::string("[REDACTED:secret]") : redact_text(value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    // Once set, the flag holds for everything nested below: in {"k": {"x": ["v"]}} the text v is
    // hidden if secret_name accepts either k or x.
    for (auto& [key, v] : value.items()) redact_json_under(v, secret || redactor().secret_name(key));
  } else if (value.is_array()) {
    for (auto& v : value) redact_json_under(v, secret);
  }
}

}  // namespace

void redact_json(Json& value) { redact_json_under(value, false); }

bool is_sensitive_file(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  const std::string name = text::to_lower_ascii(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (std::string_view exact : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", ".netrc", ".npmrc", ".pgpass",
                                 ".htpasswd", ".env"}) {
    if (name == exact) return true;
  }
  // The trailing dot matters: .env.local is caught, .environment is not.
  if (name.starts_with(".env.")) return true;
  for (std::string_view ext : {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks"}) {
    if (name.ends_with(ext)) return true;
  }
  return name.find("credentials") != std::string::npos || name.find("secret") != std::string::npos;
}

void redact_carryover(model::ZelkCarryover& r) {
  auto scrub = [](std::string& s) { s = redact_text(s); };
  if (r.session) {
    if (r.session->first_prompt) scrub(*r.session->first_prompt);
    if (r.session->summary) {
      scrub(r.session->summary->intent);
      scrub(r.session->summary->outcome);
      for (auto& s : r.session->summary->open_items) scrub(s);
      for (auto& s : r.session->summary->learnings) scrub(s);
    }
  }
  for (auto& i : r.intents) scrub(i.intent);
  for (auto& n : r.touched_nodes) {
    scrub(n.intent);
    if (n.signature) scrub(*n.signature);
  }
  for (auto& f : r.working_tree.files) {
    // Tested before scrubbing, because a rewritten name might no longer match. The whole path is
    // replaced and the status letter stays.
    if (is_sensitive_file(f.path)) {
      f.path = "[REDACTED:sensitive-file]";
    } else {
      scrub(f.path);
    }
  }
  if (r.memory) redact_json(*r.memory);
  for (auto& t : r.recent_turns) scrub(t.text);
}

}  // namespace zelk::continuity::redact
