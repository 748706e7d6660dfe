#pragma once
// The bodies of the `zelk host` subcommands that work on the database.

#include <cstdint>
#include <optional>
#include <string>

#include "host/host_service/host.hpp"

namespace zelk::host {

struct InviteArgs {
  std::optional<std::string> for_user;
  std::int32_t max_uses = 1;
  std::int64_t expires_hours = 168;
};
// Creates an invite code for the host's organisation and prints its join token.
void invite(const repo::Context& ctx, const InviteArgs& args, const Output& output);
void list_users(const repo::Context& ctx, const Output& output);
// Removes the user with its tokens, memberships and live sessions; its
// session tokens stop working at once.
void kick(const repo::Context& ctx, const std::string& username, const Output& output);
// The process report, then the database's counts.
void status_report(const repo::Context& ctx, const Output& output);

}  // namespace zelk::host
