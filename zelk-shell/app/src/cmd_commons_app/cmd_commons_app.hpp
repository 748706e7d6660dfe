#pragma once
// Data for the page's two built-in web apps: one https GET to a host of the
// app's fixed list, up to three redirects followed, each to an https URL of
// the same list, and at most 2 MiB of the body handed back.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::cmd_commons_app {

inline constexpr std::size_t kMaxBody = 2097152;

struct Apps {
  std::map<std::string, std::vector<std::string>, std::less<>> hosts;  // app id -> allowed hosts
  std::optional<std::string> pinned_cert_sha256;                      // a test server's own certificate
  std::chrono::milliseconds limit{20000};                             // the whole exchange, redirects included
};
// hackernews: Algolia's search API and the Firebase API; reddit: its three web hosts.
const Apps& builtin_apps();

// {"status", "body", "truncated"} for any HTTP status; the texts of the checks otherwise.
zelk::Result<zelk::Json> commons_app_fetch(const std::string& app, const std::string& url, const Apps& apps = builtin_apps());

}  // namespace zelk_shell::cmd_commons_app
