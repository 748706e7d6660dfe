#pragma once
// `zelk ws listen`: opens the live WebSocket for a bounded time and prints
// every text the server sent, one per line. The address is the configured
// cloud (ZELK_CLOUD_URL, else the stored one) with its token and certificate
// pin; without one it is a local development server on 127.0.0.1:3001, which
// is sent no token at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::ws_listen {

inline constexpr std::string_view kLocalOrigin = "http://127.0.0.1:3001";

struct Options {
  std::uint64_t seconds = 30;
  std::size_t stop_after = 0;
  std::size_t expect_min = 0;
  std::optional<std::string> format;
};

// The address and token a listen uses.
struct Target {
  std::string origin;
  std::string token;  // empty: none
  std::optional<std::string> pinned_cert_sha256;
};
Target target_for(const repo::Context& context);

// Prints the frames to `out`. Errors, for the caller to show after "ws listen: ":
// the listener's ("connect: …") and "expected ≥N payload frames, got M".
Result<void> run(const repo::Context& context, std::ostream& out, const Options& options);

}  // namespace zelk::ws_listen
