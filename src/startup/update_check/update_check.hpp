#pragma once
// The daily check for a newer release: when it is due, the stamp in the global
// configuration, the release lookup and the notice.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/repo.hpp"

namespace zelk::update_check {

// Where the latest release is asked for unless ZELK_UPDATE_URL says otherwise.
inline constexpr std::string_view kDefaultReleaseUrl = "https://api.github.com/repos/zelk-dev/zelk/releases/latest";
inline constexpr std::uint64_t kDaySeconds = 86400;

// Strictly more than a day since `last` (a stamp in the future counts as no time passed).
bool is_due(std::uint64_t now, std::uint64_t last);

// The first three dot-separated parts, each cut to its leading ASCII digits.
std::optional<std::array<std::uint64_t, 3>> triple(std::string_view version);
bool version_is_newer(std::string_view candidate, std::string_view current);

// The newer version named by a latest-release answer body (`tag_name`, leading 'v's
// removed), or nothing.
std::optional<std::string> newer_from_release_body(std::string_view body, std::string_view current);

// Blocking: asks `url` and returns the newer version, nothing on any failure.
std::optional<std::string> check_for_updates(const std::string& url, std::string_view current,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Records `now` as the last check in the global configuration file of `context`'s home.
// The file is read again first and only `last_update_check` changes; a file that exists but
// does not load is left alone (writing defaults would replace the user's keys). Returns
// whether it wrote.
bool stamp(const repo::Context& context, std::uint64_t now);

// The two-line notice.
std::string notice(std::string_view version, bool colour);

}  // namespace zelk::update_check
