#pragma once
// URLs as web browsers read them: the parser and serialiser of the URL
// standard (special schemes, hosts as domains, IPv4 and IPv6 addresses or
// opaque hosts, dot segments, percent-encoding by component). Domains with
// letters outside ASCII are lower-cased and Punycode-encoded per label; the
// wider Unicode mapping of international domain names is not applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: "example.com", "1.2.3.4", "[::1]", "" (empty host)
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::vector<std::string> path;      // segments, unless the path is opaque
  std::optional<std::string> opaque_path;  // "mailto:x" has the opaque path "x"
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  bool special() const;
  std::string href() const;  // the whole serialised URL
  std::string origin() const;  // "https://a.example:8443", or "null"
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return host.value_or(""); }
  std::string pathname() const;
  std::string search() const;  // "" or "?..." ("" also for an empty query)
  std::string hash() const;    // "" or "#..."
  bool operator==(const Url&) const = default;
};

// Parses `input` against `base` (none: the input must be absolute). Fails
// with "invalid URL" for what a browser refuses.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("https": 443); none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace zelk::url
