/*
 * Parses a comma-separated allowlist and answers whether a host and port are on it.
 * Egress::from_arg cuts the argument into pieces, Endpoint::parse checks each one and
 * Endpoint::make brings it to trimmed lower case; permits then compares requests with the stored
 * endpoints. The detail helpers work on bytes and know only ASCII letters and digits, so the
 * locale has no effect. The remaining functions put the policy into words or JSON.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text.hpp"
#include "zelk_egress/egress.hpp"

namespace zelk_egress {
namespace detail {
namespace {

// Length of the white-space character starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  // Gives 0 past the end, so a sequence cut short never matches and nothing is read out of bounds.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    bool cut = false;
    // Going backwards, the length of the last character is unknown, so 1, 2 and 3 bytes are tried.
    // A match must reach exactly to the end; for a trailing U+3000 only the try with 3 bytes lands
    // on its lead byte.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      const std::size_t i = s.size() - len;
      if (space_at(s, i) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value stays below 655360 and cannot wrap however long the input
    // is. "99999" fails at its fifth digit, while "00080" gives 80. Zero passes, and
    // Endpoint::parse turns it away itself.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

}  // namespace detail

namespace policy {

namespace {

// An allow-list entry the wall cannot read.
zelk::Error invalid(std::string message) { return zelk::Error{std::move(message), zelk::Reason::invalid_input}; }

}  // namespace

using detail::trim;

// Does no checking of the host; parse does that before calling it.
Endpoint Endpoint::make(std::string_view host, std::uint16_t port) {
  return Endpoint{detail::ascii_lower(trim(host)), port};
}

zelk::Result<Endpoint> Endpoint::parse(std::string_view entry) {
  const std::string_view e = trim(entry);
  if (e.empty()) return std::unexpected(invalid("an empty host allows nothing"));
  std::string_view host;
  // An entry without a colon means HTTPS: "example.com" becomes example.com:443.
  std::uint16_t port = 443;
  if (const auto colon = e.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port_text = e.substr(colon + 1);
    const auto p = detail::parse_port(trim(port_text));
    if (!p) return std::unexpected(invalid(fmt::format("`{}` is not a port", port_text)));
    if (*p == 0) return std::unexpected(invalid("port 0 is not a port to reach"));
    host = trim(e.substr(0, colon));
    if (host.empty()) return std::unexpected(invalid(fmt::format("`{}` names a port but no host", e)));
    port = *p;
  } else {
    host = e;
  }
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return std::unexpected(invalid(fmt::format("`{}` is not a hostname", host)));
  }
  return make(host, port);
}

std::string Endpoint::display() const { return fmt::format("{}:{}", host, port); }

zelk::Json Endpoint::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["host"] = host;
  j["port"] = port;
  return j;
}

std::string_view to_json_value(Reason reason) {
  switch (reason) {
    case Reason::Declared: return "declared";
    case Reason::Model: return "model";
    case Reason::Remote: return "remote";
  }
  // Reached only by a value outside the enumerators, which is then shown as declared.
  return "declared";
}

std::string_view sentence(Reason reason) {
  switch (reason) {
    case Reason::Declared: return "this project asked for it";
    case Reason::Model: return "the agent cannot answer without its own model";
    case Reason::Remote: return "this is where the code came from";
  }
  return "this project asked for it";
}

zelk::Json Allowed::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["endpoint"] = endpoint.to_json();
  j["reason"] = std::string(to_json_value(reason));
  return j;
}

// One bad entry fails the whole list, so a caller never gets part of a policy. Empty pieces are
// skipped: "a,,b," gives two endpoints, and an empty argument gives a policy that permits nothing.
// Duplicates are kept.
zelk::Result<Egress> Egress::from_arg(std::string_view arg) {
  Egress out;
  std::size_t at = 0;
  // With <=, a trailing comma leads to one last empty piece; substr accepts a start equal to the
  // size.
  while (at <= arg.size()) {
    const std::size_t comma = arg.find(',', at);
    const std::string_view piece =
        trim(arg.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (!piece.empty()) {
      auto endpoint = Endpoint::parse(piece);
      if (!endpoint) return std::unexpected(endpoint.error());
      out.allowed.push_back(Allowed{std::move(*endpoint), Reason::Declared});
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

// Host and port must both match one entry, and the host must match whole: allowing example.com:443
// permits neither api.example.com:443 nor example.com:80. An empty list permits nothing.
bool Egress::permits(std::string_view host, std::uint16_t port) const {
  const std::string_view h = trim(host);
  for (const auto& a : allowed) {
    // Case is ignored on both sides, so an endpoint filled in without make still matches.
    if (a.endpoint.port == port && detail::ascii_iequal(a.endpoint.host, h)) return true;
  }
  return false;
}

// Counts entries, so one host on two ports reads as two machines.
std::string Egress::summary() const {
  if (allowed.empty()) return "nothing at all — the agent phase can reach no machine";
  if (allowed.size() == 1) return "one machine: " + allowed[0].endpoint.display();
  std::string out = fmt::format("{} machines: ", allowed.size());
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) out += ", ";
    out += allowed[i].endpoint.display();
  }
  return out;
}

}  // namespace policy
}  // namespace zelk_egress
