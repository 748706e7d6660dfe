/*
 * Signs an email address up for a waiting list over HTTP and keeps the accepted signup in a small
 * JSON file in the user's home. `join` checks the address, posts it and, only on a 2xx answer,
 * hands over to `remember`, which writes the file and returns its content.
 * `mobile_waitlist_status` later reads that file without asking the service. That file is the only
 * state the two paths share.
 */
#include "cmd_mobile_waitlist/cmd_mobile_waitlist.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "service_origins.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk_shell::cmd_mobile_waitlist {

namespace stdfs = std::filesystem;
using zelk::Json;

std::string service_origin() { return ZELK_SHELL_WAITLIST_ORIGIN; }

namespace {
// The full shape of a status, also used as the answer for a missing or malformed file, so readers
// find the same four keys in either case.
Json nothing_remembered() { return Json{{"joined", false}, {"email", ""}, {"platform", nullptr}, {"joined_at", ""}}; }

zelk::Result<stdfs::path> state_path(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("no HOME / USERPROFILE");
  return *context.home / ".zelk" / "mobile_waitlist.json";
}
}  // namespace

bool looks_like_email(std::string_view raw) {
  const std::string_view t = zelk::text::trim(raw);
  if (t.size() < 5 || t.size() > 254) return false;
  // Steps by code point rather than byte, because several of the spaces refused here, such as the
  // no-break space 0xa0, take more than one byte in UTF-8.
  for (std::size_t at = 0; at < t.size(); at = zelk::text::utf8_next(t, at)) {
    const char32_t c = zelk::text::utf8_at(t, at).value;
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
        c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000)
      return false;
  }
  const auto at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = t.substr(at + 1);
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  return t.back() != '.';
}

std::optional<std::string> platform_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string p = value.get<std::string>();
  if (p == "ios" || p == "android" || p == "both") return p;
  return std::nullopt;
}

// A file that can't be found or doesn't hold the expected JSON means not joined; only a missing
// home or a file that exists but can't be read is an error.
zelk::Result<Json> mobile_waitlist_status(const zelk::repo::Context& context) {
  auto path = state_path(context);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return nothing_remembered();
  auto text = zelk::fs::read_file(*path, {.max_bytes = std::size_t{1} << 20, .follow_links = true});
  if (!text) return zelk::fail(fmt::format("read {}: {}", path->string(), text.error().message));
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return nothing_remembered();
  auto joined = v->find("joined");
  if (joined == v->end() || !joined->is_boolean()) return nothing_remembered();
  // Known keys are copied one by one into the default shape, so unknown keys are dropped and
  // absent ones keep their defaults. A known key of the wrong type voids the whole record.
  Json out = nothing_remembered();
  out["joined"] = joined->get<bool>();
  for (const char* key : {"email", "joined_at"})
    if (auto it = v->find(key); it != v->end()) {
      if (!it->is_string()) return nothing_remembered();
      out[key] = *it;
    }
  if (auto p = v->find("platform"); p != v->end() && !p->is_null()) {
    auto platform = platform_of(*p);
    if (!platform) return nothing_remembered();
    out["platform"] = *platform;
  }
  return out;
}

// `platform` is stored unchecked. It should be one that `platform_of` accepts, since with another
// value the status would read the record back as not joined.
zelk::Result<Json> remember(const zelk::repo::Context& context, const std::string& email, const std::string& platform) {
  Json state = {{"joined", true}, {"email", email}, {"platform", platform},
                {"joined_at", zelk::time::format_rfc3339(context.now(), zelk::time::Digits::autosi, false)}};
  auto path = state_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  stdfs::create_directories(path->parent_path(), ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", path->parent_path().string(), ec.message()));
  // Mode 0600 lets only the owner read the file, which holds an email address.
  auto written = fs_atomic::replace(*path, zelk::json::dump_pretty(state), 0600);
  if (!written) return zelk::fail(fmt::format("write {}: {}", path->string(), written.error().detail));
  return state;
}

// Local checks come before the request, so a bad address or an empty `origin` fails without
// network traffic. The error texts are worded for the user.
zelk::Result<Json> join(const zelk::repo::Context& context, const std::string& origin, const std::string& raw_email,
                        const std::optional<std::string>& raw_name, const std::string& platform, const std::string& app_version) {
  const std::string email(zelk::text::trim(raw_email));
  if (!looks_like_email(email)) return zelk::fail("That doesn't look like an email address.");
  const std::string name(raw_name ? zelk::text::trim(*raw_name) : std::string_view{});
  Json body = {{"email", email}, {"platform", platform}, {"source", "desktop-app"}, {"app_version", app_version}, {"os", "linux"}};
  // A blank name is left out of the body instead of being sent empty.
  if (!name.empty()) body["name"] = name;
  if (origin.empty()) return zelk::fail("Couldn't reach the waitlist. Check your connection and try again.");
  zelk::http::Request request;
  request.method = "POST";
  request.url = origin + "/api/v2/waitlist";
  request.timeout = std::chrono::seconds(20);
  request.max_body = std::size_t{1} << 20;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = zelk::json::dump(body);
  auto response = zelk::http::send(request);
  if (!response) {
    if (response.error().reason == zelk::Reason::timed_out)
      return zelk::fail("Couldn't reach the waitlist \u2014 the request timed out. Try again in a moment.");
    return zelk::fail("Couldn't reach the waitlist. Check your connection and try again.");
  }
  // The service has accepted the signup by now; an error from `remember` concerns only the local
  // file.
  if (response->status >= 200 && response->status <= 299) return remember(context, email, platform);
  // A refusal with a string `error` in its JSON body is shown in the service's own words;
  // otherwise the message gives the status code.
  if (auto v = zelk::json::parse(response->body); v && v->is_object())
    if (auto e = v->find("error"); e != v->end() && e->is_string()) return zelk::fail(e->get<std::string>());
  return zelk::fail(fmt::format("The waitlist turned that down ({}). Try again in a moment.", response->status));
}

}  // namespace zelk_shell::cmd_mobile_waitlist
