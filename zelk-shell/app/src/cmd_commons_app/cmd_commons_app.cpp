/*
 * Fetches one URL on behalf of a named app and returns status, body and a truncation flag as JSON.
 * The app id selects a host list, and the same check runs on the first URL and again on every
 * redirect target before it is requested. Redirects are followed in a loop here, and one deadline
 * covers all the hops.
 */
#include "cmd_commons_app/cmd_commons_app.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zelk/http.hpp"
#include "zelk/url.hpp"

namespace zelk_shell::cmd_commons_app {

using zelk::Json;

const Apps& builtin_apps() {
  // Built on the first call and shared afterwards. No certificate is pinned, so the field stays
  // nullopt.
  static const Apps apps{{{"hackernews", {"hn.algolia.com", "hacker-news.firebaseio.com"}},
                          {"reddit", {"reddit.com", "www.reddit.com", "old.reddit.com"}}},
                         std::nullopt,
                         std::chrono::seconds(20)};
  return apps;
}

namespace {
// The scheme and host test every URL of the exchange meets: the page's and
// every redirect's.
zelk::Result<void> allowed(const zelk::url::Url& u, const std::string& app, const std::vector<std::string>& hosts) {
  if (u.scheme != "https") return zelk::fail("only https is allowed");
  if (!u.host || u.host->empty()) return zelk::fail("url has no host");
  if (std::find(hosts.begin(), hosts.end(), *u.host) == hosts.end())
    return zelk::fail(fmt::format("host {} not allowed for app {}", *u.host, app));
  return {};
}
}  // namespace

zelk::Result<Json> commons_app_fetch(const std::string& app, const std::string& url, const Apps& apps) {
  auto entry = apps.hosts.find(app);
  if (entry == apps.hosts.end()) return zelk::fail(fmt::format("unknown builtin app: {}", app));
  auto parsed = zelk::url::parse(url);
  if (!parsed) return zelk::fail(fmt::format("bad url: {}", parsed.error().message));
  if (auto ok = allowed(*parsed, app, entry->second); !ok) return std::unexpected(ok.error());

  // Set once, outside the loop: each hop gets only what is left. If the first request takes 15 s
  // of the 20, the next has 5 s, and its connect timeout shrinks from 10 s to 5 s as well.
  const auto deadline = std::chrono::steady_clock::now() + apps.limit;
  std::string current = parsed->href();
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return zelk::fail("request failed: the time limit passed");
    zelk::http::Request request;
    request.url = current;
    request.timeout = left;
    request.connect_timeout = std::min(left, std::chrono::milliseconds(10000));
    request.max_body = kMaxBody;
    request.keep_prefix = true;  // never more than the cap is read
    request.pinned_cert_sha256 = apps.pinned_cert_sha256;
    request.headers = {{"user-agent",
                        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/126.0.0.0 Safari/537.36"},
                       {"accept", "application/json, text/plain, */*"},
                       {"accept-language", "en-US,en;q=0.9"}};
    auto response = zelk::http::send(request);
    if (!response) return zelk::fail(fmt::format("request failed: {}", response.error().message));
    // A 3xx answer without a location, such as a 304, is not followed but returned to the caller
    // like any other status.
    const bool redirect = response->status >= 300 && response->status < 400 && !response->location.empty();
    if (!redirect) {
      Json out = Json::object();
      out["status"] = static_cast<std::uint16_t>(response->status);
      out["body"] = zelk::json::utf8_lossy(response->body);
      out["truncated"] = response->truncated;
      return out;
    }
    // `redirects` counts the hops already followed, so at most four requests are sent and a fourth
    // redirect fails.
    if (redirects == 3) return zelk::fail("request failed: more than 3 redirects");
    auto next = zelk::url::parse(response->location);
    if (!next) return zelk::fail(fmt::format("request failed: bad redirect: {}", next.error().message));
    // Checked before `current` changes, so a refused host is never contacted.
    if (auto ok = allowed(*next, app, entry->second); !ok)
      return zelk::fail(fmt::format("request failed: redirect refused: {}", ok.error().message));
    current = next->href();
  }
}

}  // namespace zelk_shell::cmd_commons_app
