#pragma once
// The join token a team host prints for a teammate: the host's base URL, an
// invite code and the host's certificate fingerprint (empty for a host
// without TLS), as compact JSON in that member order, in URL-safe base64
// without padding.

#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::team_host {

struct JoinToken {
  std::string url;
  std::string code;
  std::string fp;

  std::string encode() const;
  // Only unpadded URL-safe base64 of UTF-8 JSON, an object with the three
  // members as strings; anything else is an error.
  static Result<JoinToken> decode(std::string_view text);
};

}  // namespace zelk::team_host
