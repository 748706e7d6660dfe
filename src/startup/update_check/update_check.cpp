/*
 * Finds out whether a newer release exists and records when that was last asked. The lookup
 * fetches the release answer, takes the tag from its JSON, strips the leading 'v's and compares
 * three numbers with the current version; a failure at any step ends as "nothing newer". The due
 * test, the stamp and the notice are separate steps that a caller joins up, and the lookup itself
 * neither checks nor writes the stamp.
 */
#include "startup/update_check/update_check.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::update_check {

bool is_due(std::uint64_t now, std::uint64_t last) {
  // The values are unsigned, so without this guard a stamp in the future would wrap to a huge
  // elapsed time and make the check due.
  const std::uint64_t elapsed = now > last ? now - last : 0;
  return elapsed > kDaySeconds;
}

std::optional<std::array<std::uint64_t, 3>> triple(std::string_view version) {
  std::array<std::uint64_t, 3> out{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (start > version.size()) return std::nullopt;
    std::size_t dot = version.find('.', start);
    if (dot == std::string_view::npos && i < 2) return std::nullopt;
    // The third part also ends at a dot if there is one, so whatever follows it is ignored.
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::size_t n = 0;
    while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
    // Rejects a part with no leading digit, which includes an empty one as in "1..2".
    if (n == 0) return std::nullopt;
    auto [p, ec] = std::from_chars(part.data(), part.data() + n, out[i]);
    (void)p;
    // Only digits reach the conversion, so the error met here is a number too large for 64 bits.
    if (ec != std::errc()) return std::nullopt;
    start = dot == std::string_view::npos ? version.size() + 1 : dot + 1;
  }
  return out;
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  auto a = triple(candidate);
  auto b = triple(current);
  // Arrays compare from the first element on, so 0.20.0 beats 0.19.55 because 20 > 19 and the last
  // part is not reached. If either version is unreadable, the answer is false.
  return a && b && *a > *b;
}

std::optional<std::string> newer_from_release_body(std::string_view body, std::string_view current) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("tag_name");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  std::string tag = it->get<std::string>();
  std::size_t v = 0;
  while (v < tag.size() && tag[v] == 'v') ++v;
  tag.erase(0, v);
  // The comparison needs the 'v's gone, since a part must start with a digit.
  if (!version_is_newer(tag, current)) return std::nullopt;
  return tag;
}

std::optional<std::string> check_for_updates(const std::string& url, std::string_view current,
                                             std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = url;
  request.headers.push_back({"User-Agent", "zelk-cli-updater"});
  request.timeout = timeout;
  // The connection gets the same limit as the whole request, so a shorter time-out also shortens
  // the wait for a host that does not respond.
  request.connect_timeout = timeout;
  request.max_body = 1u << 20;
  auto r = http::send(request);
  if (!r) return std::nullopt;
  return newer_from_release_body(r->body, current);
}

bool stamp(const repo::Context& context, std::uint64_t now) {
  if (!config::ConfigDerudur::get_config_path(context)) return false;
  // Read, stamped and written under the file's lock: a command that changes
  // another key meanwhile keeps its change. A file that does not read as the
  // record, judged under the same lock, is not stamped over.
  auto done = config::ConfigDerudur::update_if(
      context,
      [&](config::ZelkConfig& record) {
        record.last_update_check = now;
        return true;
      },
      config::ConfigDerudur::Unparsed::LeaveAlone);
  // Two layers must both hold: the update went through without an error, and it gave back a value.
  return done && done->has_value();
}

std::string notice(std::string_view version, bool colour) {
  if (!colour) {
    return fmt::format("\nℹ️  A new version of Zelk ({}) is available!\n   Run zelk update to upgrade instantly.\n\n", version);
  }
  return fmt::format(
      "\n\x1b[1m\x1b[34mℹ️ \x1b[0m A new version of Zelk (\x1b[36m{}\x1b[0m) is available!\n"
      "   Run \x1b[1m\x1b[3mzelk update\x1b[0m to upgrade instantly.\n\n",
      version);
}

}  // namespace zelk::update_check
