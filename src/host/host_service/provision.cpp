// First-run provisioning: a fresh host gets an administrator, the "team"
// organisation and an invite code, so the operator can hand out access at once.

#include <ostream>

#include "host/host_service/host.hpp"

namespace zelk::host {

namespace {

constexpr std::int32_t kInviteUses = 10;
constexpr std::int64_t kInviteHours = 168;

std::optional<std::string> later_start(host_db::Connection& db) {
  auto org = host_db::first_org_id(db);
  auto user = host_db::first_user_id(db);
  if (!org || !*org || !user || !*user) return std::nullopt;
  auto code = host_db::create_invite_code(db, **org, **user, std::nullopt, kInviteUses, kInviteHours);
  if (!code) return std::nullopt;
  return code->code;
}

}  // namespace

std::optional<std::string> auto_provision_if_needed(host_db::Connection& db, int bcrypt_cost, std::ostream& err) {
  auto users = host_db::count_users(db);
  if (users && *users > 0) return later_start(db);

  const std::string password = host_db::generate_code(16);
  auto hash = hash_password(password, bcrypt_cost);
  if (!hash) return std::nullopt;
  // All of it or none: an administrator without the organisation would make
  // every later start skip the first run and leave nobody able to invite.
  auto tx = host_db::Transaction::begin(db);
  if (!tx) return std::nullopt;
  auto user = host_db::create_user(db, "mothership", *hash, std::nullopt);
  if (!user) return std::nullopt;
  auto org = host_db::create_org(db, "team", "Team");
  if (!org) return std::nullopt;
  static_cast<void>(host_db::add_org_member(db, org->id, user->id, "owner"));
  // The token itself is not kept: only its digest is stored, as for every token.
  static_cast<void>(host_db::create_api_token(db, user->id, org->id, hash_api_token(generate_api_token()), "default"));
  auto code = host_db::create_invite_code(db, org->id, user->id, std::nullopt, kInviteUses, kInviteHours);
  if (!code) return std::nullopt;
  if (!tx->commit()) return std::nullopt;
  err << "  First run — admin account created:\n"
      << "    Username: mothership\n"
      << "    Password: " << password << "\n"
      << "    (save this — it won't be shown again)\n"
      << "\n";
  err.flush();
  return code->code;
}

}  // namespace zelk::host
