#pragma once
// The team host's database, `mothership.db`: one SQLite file with sixteen
// tables, opened in write-ahead-log mode with a 5 s busy time-out, so the
// `zelk host` subcommands can open their own connection beside a running
// host. Every statement is prepared and every value bound; SQLite stays in
// the implementation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::host_db {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// One open connection. Not safe for two threads at once: the host keeps its
// one connection behind one mutex.
class Connection {
 public:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Impl& impl() { return *impl_; }
  // The current time in the stored form (see format_time).
  std::string now() const;
  TimePoint clock() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens (creating when missing) the file and applies the schema; the clock
// stamps every stored time.
Result<std::unique_ptr<Connection>> init_db(const std::filesystem::path& path, Clock clock);

// UTC as 2024-01-02T03:04:05[.fff|.ffffff|.fffffffff]+00:00 with the fewest
// fraction digits that keep the value, so stored times sort as text.
std::string format_time(TimePoint t);

// A transaction on the connection: rolled back when dropped uncommitted, so
// a request that fails part-way leaves nothing of itself behind.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& c);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& c) : c_(&c) {}
  Connection* c_;
};

struct User {
  std::string id;
  std::string username;
  std::string password_hash;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::string created_at;
  std::string updated_at;
};

struct Organization {
  std::string id;
  std::string slug;
  std::string name;
  std::string created_at;
  std::string updated_at;
};

struct ApiToken {
  std::string id;
  std::string user_id;
  std::string org_id;
  std::string token_hash;
  std::string label;
  std::optional<std::string> last_used;
  std::string created_at;
};

struct InviteCode {
  std::string id;
  std::string code;
  std::string org_id;
  std::string created_by;
  std::optional<std::string> for_username;
  std::int32_t max_uses = 0;
  std::int32_t uses = 0;
  std::string expires_at;
  std::string created_at;
};

struct Repo {
  std::string id;
  std::string org_id;
  std::string github_full_name;
  std::optional<std::int64_t> github_repo_id;
  std::string default_branch;
  bool is_active = true;
  std::string created_at;
};

// ---- users ----
Result<User> create_user(Connection& c, const std::string& username, const std::string& password_hash,
                         const std::optional<std::string>& email);
Result<std::optional<User>> get_user_by_username(Connection& c, const std::string& username);
Result<bool> user_exists(Connection& c, const std::string& user_id);
Result<std::int64_t> count_users(Connection& c);
struct UserListing {
  std::string username;
  std::string created_at;
};
// Every user, oldest first.
Result<std::vector<UserListing>> list_users(Connection& c);
// Removes the user with its tokens, memberships and live sessions.
Result<void> delete_user(Connection& c, const std::string& user_id);

// ---- organisations and members ----
// Creates the organisation, or renames the one with that slug.
Result<Organization> create_org(Connection& c, const std::string& slug, const std::string& name);
Result<std::optional<Organization>> get_org_by_slug(Connection& c, const std::string& slug);
Result<std::vector<Organization>> get_user_orgs(Connection& c, const std::string& user_id);
// An existing membership stays as it is.
Result<void> add_org_member(Connection& c, const std::string& org_id, const std::string& user_id,
                            const std::string& role);
Result<bool> is_member(Connection& c, const std::string& org_id, const std::string& user_id);
// The organisation of the user's earliest membership, if any.
Result<std::optional<std::string>> get_first_org_for_user(Connection& c, const std::string& user_id);
Result<std::optional<std::string>> org_slug(Connection& c, const std::string& org_id);
// The organisation and the user made first: the operator's own, whose
// invite codes the host hands out.
Result<std::optional<std::string>> first_org_id(Connection& c);
Result<std::optional<std::string>> first_user_id(Connection& c);

// ---- API tokens (only their digests are stored) ----
Result<ApiToken> create_api_token(Connection& c, const std::string& user_id, const std::string& org_id,
                                  const std::string& token_hash, const std::string& label);
// The row, as it was before this use stamped its `last_used`.
Result<std::optional<ApiToken>> get_token_by_hash(Connection& c, const std::string& token_hash);

// ---- invite codes ----
// A lifetime whose end cannot be written as a date is refused.
Result<InviteCode> create_invite_code(Connection& c, const std::string& org_id, const std::string& created_by,
                                      const std::optional<std::string>& for_username, std::int32_t max_uses,
                                      std::int64_t expires_hours);
// The code when it admits a join now: it exists, has uses left and has not expired.
Result<std::optional<InviteCode>> validate_invite_code(Connection& c, const std::string& code);
Result<void> increment_invite_uses(Connection& c, const std::string& code);
// Eight characters of 0-9a-z, uniformly drawn.
std::string generate_code(std::size_t length);

// ---- repositories ----
Result<std::optional<Repo>> get_repo_by_name_and_org(Connection& c, const std::string& full_name,
                                                     const std::string& org_id);
Result<Repo> upsert_repo(Connection& c, const std::string& org_id, const std::string& full_name);
Result<std::vector<Repo>> get_org_repos(Connection& c, const std::string& org_id);
Result<std::int64_t> count_repos(Connection& c);

// Live sessions whose last heartbeat lies within the last two minutes.
Result<std::int64_t> count_active_peers(Connection& c);

}  // namespace zelk::host_db
