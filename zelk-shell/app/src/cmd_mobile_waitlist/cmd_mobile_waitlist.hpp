#pragma once
// Signing up for the mobile app's waiting list: the address checked, the
// signup sent to the maker's waitlist service, and an accepted one
// remembered in ~/.zelk/mobile_waitlist.json.

#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_mobile_waitlist {

// The service this build signs up at (an https origin); none when the build names none.
std::string service_origin();

bool looks_like_email(std::string_view text);
// "ios", "android" or "both"; anything else is no platform.
std::optional<std::string> platform_of(const zelk::Json& value);

zelk::Result<zelk::Json> mobile_waitlist_status(const zelk::repo::Context& context);
zelk::Result<zelk::Json> remember(const zelk::repo::Context& context, const std::string& email, const std::string& platform);
zelk::Result<zelk::Json> join(const zelk::repo::Context& context, const std::string& origin, const std::string& email,
                              const std::optional<std::string>& name, const std::string& platform,
                              const std::string& app_version);

}  // namespace zelk_shell::cmd_mobile_waitlist
