/*
 * Signs the command line in to the cloud by device code, reports who is signed in, and signs out.
 * `connect` asks for a code, shows it, polls until the service approves or refuses or time runs
 * out, and then stores the address and token in the configuration. `whoami` reads that stored pair
 * back to query the account, and `disconnect` removes the token without contacting the service.
 * Texts from the service pass through `shown` before they are printed, while requests use the raw
 * values.
 */
#include "cloud/cloud_connect/cloud_connect.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/version.hpp"

namespace zelk::cloud_connect {

namespace {

constexpr std::chrono::seconds kTimeout{15};

// Paths are appended with a leading slash, so "host//" has to become "host" to avoid doubled
// slashes. A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A text of the service as it may be shown: control characters (C0, DEL)
// become U+FFFD, so an answer cannot move the cursor or rewrite the line.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

cloud_endpoint::CloudClient client() {
  // Sign-in and who-am-I always verify the certificate: no pin applies.
  cloud_endpoint::CloudClient c;
  c.timeout = kTimeout;
  return c;
}

http::Request post_json(const std::string& url, const Json& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = json::dump(body);
  return request;
}

std::string status_error(long status) { return fmt::format("HTTP {}", cloud_request::status_line(status)); }

// Reads a non-negative integer. A negative number, a fraction such as 5.0, or a number in quotes
// gives nullopt, just like a missing member. The signed branch covers non-negative values that are
// held in the signed form.
std::optional<std::uint64_t> u64_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The service's answer to the start request. `user_code` and `verify_url` are for the person,
// `device_code` goes back with each poll; `expires_in` and `poll_interval` are in seconds.
struct StartResp {
  std::string user_code;
  std::string device_code;
  std::string verify_url;
  std::uint64_t expires_in = 0;
  std::uint64_t poll_interval = 0;
};

// All five fields are required. The error names the first one that fails in the order of the list
// below, and the optionals are dereferenced only after that loop has passed.
Result<StartResp> read_start(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(fmt::format("start answer: {}", value.error().message));
  StartResp r;
  auto user_code = json::string_member(*value, "user_code");
  auto device_code = json::string_member(*value, "device_code");
  auto verify_url = json::string_member(*value, "verify_url");
  auto expires_in = u64_member(*value, "expires_in");
  auto poll_interval = u64_member(*value, "poll_interval");
  for (auto [name, present] : {std::pair{"user_code", user_code.has_value()},
                               std::pair{"device_code", device_code.has_value()},
                               std::pair{"verify_url", verify_url.has_value()},
                               std::pair{"expires_in", expires_in.has_value()},
                               std::pair{"poll_interval", poll_interval.has_value()}}) {
    if (!present) return fail(fmt::format("start answer: missing or mistyped field `{}`", name));
  }
  r.user_code = *user_code;
  r.device_code = *device_code;
  r.verify_url = *verify_url;
  r.expires_in = *expires_in;
  r.poll_interval = *poll_interval;
  return r;
}

// Only `status` is required, because an answer that is still pending need not carry the rest.
// `connect` checks for the token once the status is approved.
struct PollResp {
  std::string status;
  std::optional<std::string> token;
  std::optional<std::string> user;
  std::optional<std::string> org_slug;
};

// Gives nullopt for a body that isn't JSON or has no text `status`; `connect` treats that as a
// passing disturbance and polls again.
std::optional<PollResp> read_poll(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  auto status = json::string_member(*value, "status");
  if (!status) return std::nullopt;
  return PollResp{*status, json::string_member(*value, "token"), json::string_member(*value, "user"),
                  json::string_member(*value, "org_slug")};
}

}  // namespace

std::string client_name() {
#if defined(__linux__)
  constexpr std::string_view os = "linux";
#elif defined(__APPLE__)
  constexpr std::string_view os = "macos";
#else
  constexpr std::string_view os = "unknown";
#endif
  return fmt::format("zelk-cli v{} on {}", zelk::kVersion, os);
}

bool is_web_url(std::string_view url) {
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// Best effort: a foreign scheme, a missing opener or a failed run is silently ignored. The scheme
// is checked first because the opener would also accept things other than web pages.
void open_in_browser(const repo::Context& context, const std::string& url) {
  if (!is_web_url(url)) return;
  auto opener = proc::which("xdg-open", context.var("PATH"));
  if (!opener) return;
  proc::Command command;
  command.program = opener->string();
  command.args = {url};
  command.timeout = std::chrono::seconds(10);
  (void)proc::run(command);  // the page's address is on screen either way
}

// Blocks until the sign-in is decided or the window ends. The configuration is written only after
// approval with a token, so every earlier failure leaves the stored sign-in as it was.
Result<void> connect(const repo::Context& context, const std::optional<std::string>& address, bool no_browser,
                     const Io& io, const Hooks& hooks) {
  const term::Paint paint{io.colour};
  std::string base;
  // A given address wins over the stored one, and an absent or empty stored one falls back to the
  // public origin.
  if (address) {
    base = *address;
  } else {
    const config::ZelkConfig stored = config::ConfigDerudur::load(context);
    base = stored.cloud_url && !stored.cloud_url->empty() ? *stored.cloud_url
                                                          : std::string(cloud_endpoint::kPublicWebOrigin);
  }
  base = without_trailing_slashes(std::move(base));
  const cloud_endpoint::CloudClient http = client();

  Json start_body = Json::object();
  start_body["client_name"] = client_name();
  auto started = http.send(post_json(base + "/api/v2/auth/device/start", start_body));
  if (!started) return fail(started.error().message);
  if (started->status >= 400) return fail(status_error(started->status));
  auto start = read_start(started->body);
  if (!start) return std::unexpected(start.error());

  io.out << "\n" << "  " << paint.bold_cyan("Zelk Connect") << "\n\n";
  io.out << "  Your code: " << paint.bold_yellow(shown(start->user_code)) << "\n";
  io.out << "  Open in browser: " << paint.wrap("4", shown(start->verify_url)) << "\n\n";
  if (!no_browser) {
    // The hook gets the raw address, since the replaced text shown above might no longer be the
    // same link.
    if (hooks.open_url && is_web_url(start->verify_url)) hooks.open_url(start->verify_url);
    io.out << "  Browser should open automatically. If not, copy the URL above.\n";
  } else {
    io.out << "  Open the URL on any device to approve.\n";
  }
  io.out << "\n  Waiting for approval… (expires in " << start->expires_in << "s)\n";
  // Flushed before the wait, or the code could sit in the buffer while the person needs it.
  io.out.flush();

  // A window too long to add to the clock waits as long as the clock can count.
  const auto now = context.now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::time_point::max() - now);
  // Compared as whole seconds before adding, so a huge `expires_in` can't overflow the clock. 600
  // gives now plus ten minutes; the largest 64-bit value gives the clock's maximum.
  const auto deadline = start->expires_in >= static_cast<std::uint64_t>(room.count())
                            ? std::chrono::system_clock::time_point::max()
                            : now + std::chrono::seconds(start->expires_in);
  // Zero would poll without a break, so it becomes one second. Longer intervals are capped at an
  // hour: 5 stays 5 seconds, 7200 becomes 3600, which also keeps the conversion to milliseconds in
  // range.
  const std::chrono::milliseconds pause =
      start->poll_interval == 0 ? std::chrono::milliseconds(1000)
                                : std::chrono::seconds(std::min<std::uint64_t>(start->poll_interval, 3600));

  Json poll_body = Json::object();
  poll_body["device_code"] = start->device_code;
  PollResp approved;
  for (;;) {
    // The deadline is tested before the pause, so the last poll may be sent up to one pause after
    // it. The first poll also waits a full pause.
    if (context.now() >= deadline) return fail("Timed out waiting for approval.");
    if (hooks.sleep) hooks.sleep(pause);
    auto polled = http.send(post_json(base + "/api/v2/auth/device/poll", poll_body));
    // A failed request doesn't end the sign-in; the approval may still come, and the deadline
    // bounds the retries.
    if (!polled) continue;
    // Apart from 410, the HTTP status is not looked at: the `status` text in the body decides, and
    // an error page without one leads to another poll.
    if (polled->status == 410) return fail("This device code was already used. Run `zelk connect` again.");
    auto answer = read_poll(polled->body);
    if (!answer) continue;
    if (answer->status == "pending") continue;
    if (answer->status == "expired") return fail("Approval window expired. Run `zelk connect` again.");
    if (answer->status == "invalid") return fail("Device code no longer valid.");
    if (answer->status != "approved") return fail("Unexpected status from server: " + shown(answer->status));
    approved = std::move(*answer);
    break;
  }
  if (!approved.token) return fail("approved response missing token");

  // Without a home there is nowhere to keep the token: a success line
  // would claim a sign-in that the next command does not have.
  if (!config::ConfigDerudur::get_config_path(context)) return fail("no home directory to store the cloud token in");
  auto saved = config::ConfigDerudur::update(context, [&](config::ZelkConfig& cfg) {
    // The address is saved with the token, so that later commands send the token to the service
    // that issued it.
    cfg.cloud_url = base;
    cfg.cloud_api_token = *approved.token;
    cfg.sync_enabled = true;
  });
  if (!saved) return std::unexpected(saved.error());

  io.out << "\n  " << paint.tick() << " Connected as @" << shown(approved.user.value_or("you")) << " at "
         << shown(approved.org_slug.value_or("(no org)")) << "\n";
  // The sign-in is already stored here, so a missing or failing installer gives a warning and
  // `connect` still succeeds.
  Result<std::string> daemon = hooks.install_daemon ? hooks.install_daemon()
                                                    : Result<std::string>(fail("no daemon installer"));
  if (daemon) {
    io.out << "  " << paint.cyan("☁") << " Background daemon: " << *daemon << "\n";
  } else {
    io.out << "  " << paint.warn() << " Daemon install skipped (" << daemon.error().message
           << ") — run `zelk daemon` manually.\n";
  }
  io.out << "\n";
  io.out.flush();
  return {};
}

// Needs a stored token and asks the service about it, so a token that was revoked there is
// reported as rejected rather than as connected. Nothing in the configuration is changed.
Result<void> whoami(const repo::Context& context, const Io& io) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  if (!cfg.cloud_api_token || cfg.cloud_api_token->empty()) return fail("Not connected. Run `zelk connect`.");
  const std::string base = without_trailing_slashes(
      cfg.cloud_url ? *cfg.cloud_url : std::string(cloud_endpoint::kPublicWebOrigin));
  http::Request request;
  request.url = base + "/api/v2/me";
  request.headers.push_back({"Authorization", "Bearer " + *cfg.cloud_api_token, true});
  auto res = client().send(std::move(request));
  if (!res) return fail(res.error().message);
  // Must come before the general check for 400 and above, which would hide the advice to sign in
  // again.
  if (res->status == 401) return fail("Token rejected. Run `zelk connect` to re-authenticate.");
  if (res->status >= 400) return fail(status_error(res->status));
  auto me = json::parse(res->body);
  if (!me) return fail(me.error().message);
  if (!me->is_object()) return fail("the answer is not a JSON object");
  std::string login = "(unknown)";
  if (auto user = me->find("user"); user != me->end())
    if (auto name = json::string_member(*user, "github_login")) login = shown(*name);
  std::vector<std::string> slugs;
  // Absent or null `organizations` counts as none, but another type is an error. Entries without a
  // text `slug` are left out.
  if (auto orgs = me->find("organizations"); orgs != me->end() && !orgs->is_null()) {
    if (!orgs->is_array()) return fail("`organizations` is not an array");
    for (const Json& org : *orgs)
      if (auto slug = json::string_member(org, "slug")) slugs.push_back(shown(*slug));
  }
  io.out << "Cloud: " << shown(base) << "\n";
  io.out << "User:  @" << login << "\n";
  io.out << "Orgs:  " << (slugs.empty() ? std::string("(none)") : text::join(slugs, ", ")) << "\n";
  io.out.flush();
  return {};
}

// Clears only the token; the stored address stays, so a later `connect` without an address goes to
// the same service.
Result<void> disconnect(const repo::Context& context, const Io& io) {
  auto saved = config::ConfigDerudur::update_if(
      context,
      [](config::ZelkConfig& cfg) {
        // False means there was no token to clear, and it leads to the "Nothing to do" message
        // below, which still counts as success.
        if (!cfg.cloud_api_token) return false;
        cfg.cloud_api_token.reset();
        return true;
      },
      config::ConfigDerudur::Unparsed::LeaveAlone);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) {
    io.out << "Not connected. Nothing to do.\n";
  } else {
    io.out << term::Paint{io.colour}.tick() << " Disconnected. Cloud token cleared.\n";
  }
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_connect
