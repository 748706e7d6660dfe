// The host database: schema, connection and every statement on it.

#include "host/host_db/host_db.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "host/host_db/connection_impl.hpp"

#include <iterator>
#include <limits>
#include <utility>

#include "zelk/crypto.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"

namespace zelk::host_db {

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;
TimePoint Connection::clock() const { return impl_->clock(); }
std::string Connection::now() const { return format_time(impl_->clock()); }

std::string format_time(TimePoint t) {
  return time::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(t), time::Digits::autosi,
                              false);
}

namespace {

// The schema, in the order it is applied: the pragmas, the tables, the indexes.
constexpr std::string_view kSchema[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA foreign_keys = ON",
    "CREATE TABLE IF NOT EXISTS organizations (id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, password_hash TEXT NOT "
    "NULL, email TEXT, display_name TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS org_members (org_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL DEFAULT "
    "'member', joined_at TEXT NOT NULL, PRIMARY KEY (org_id, user_id))",
    "CREATE TABLE IF NOT EXISTS repos (id TEXT PRIMARY KEY, org_id TEXT NOT NULL, github_full_name TEXT NOT NULL, "
    "github_repo_id INTEGER, default_branch TEXT NOT NULL DEFAULT 'main', is_active INTEGER NOT NULL DEFAULT 1, "
    "created_at TEXT NOT NULL, UNIQUE (org_id, github_full_name))",
    "CREATE TABLE IF NOT EXISTS api_tokens (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, org_id TEXT NOT NULL, "
    "token_hash TEXT NOT NULL UNIQUE, label TEXT NOT NULL DEFAULT 'default', last_used TEXT, created_at TEXT NOT "
    "NULL)",
    "CREATE TABLE IF NOT EXISTS live_sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, org_id TEXT NOT NULL, "
    "repo_id TEXT NOT NULL, branch TEXT NOT NULL, active_functions TEXT NOT NULL DEFAULT '[]', last_heartbeat TEXT "
    "NOT NULL, started_at TEXT NOT NULL, UNIQUE (user_id, repo_id))",
    "CREATE TABLE IF NOT EXISTS live_events (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, repo_id TEXT NOT NULL, "
    "branch TEXT NOT NULL, file_path TEXT NOT NULL, changes TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS impact_alerts (id TEXT PRIMARY KEY, repo_id TEXT NOT NULL, source_user_id TEXT NOT "
    "NULL, source_branch TEXT NOT NULL, source_function TEXT NOT NULL, affected_user_id TEXT NOT NULL, "
    "affected_branch TEXT NOT NULL, affected_functions TEXT NOT NULL DEFAULT '[]', impact_type TEXT NOT NULL "
    "DEFAULT 'modified', resolved INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS team_messages (id TEXT PRIMARY KEY, repo_id TEXT NOT NULL, org_id TEXT NOT NULL, "
    "from_user_id TEXT NOT NULL, to_user_id TEXT, branch TEXT NOT NULL, message TEXT NOT NULL, is_agent INTEGER NOT "
    "NULL DEFAULT 0, read_by TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS function_bodies (id TEXT PRIMARY KEY, repo_id TEXT NOT NULL, branch TEXT NOT NULL, "
    "file_path TEXT NOT NULL, function_name TEXT NOT NULL, function_kind TEXT NOT NULL DEFAULT 'function', "
    "content_hash TEXT NOT NULL, body TEXT NOT NULL, pushed_by TEXT NOT NULL, pushed_at TEXT NOT NULL, UNIQUE "
    "(repo_id, branch, file_path, function_name))",
    "CREATE TABLE IF NOT EXISTS sync_cursors (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, repo_id TEXT NOT NULL, "
    "branch TEXT NOT NULL, last_pulled_at TEXT NOT NULL DEFAULT '1970-01-01T00:00:00+00:00', UNIQUE (user_id, "
    "repo_id, branch))",
    "CREATE TABLE IF NOT EXISTS invite_codes (id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, org_id TEXT NOT NULL, "
    "created_by TEXT NOT NULL, for_username TEXT, max_uses INTEGER NOT NULL DEFAULT 5, uses INTEGER NOT NULL "
    "DEFAULT 0, expires_at TEXT NOT NULL, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sentinel_zones (id TEXT PRIMARY KEY, org_id TEXT NOT NULL, repo_id TEXT NOT NULL, "
    "user_id TEXT NOT NULL, patterns TEXT NOT NULL DEFAULT '[]', mode TEXT NOT NULL DEFAULT 'warn', label TEXT, "
    "created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS team_knowledge (id TEXT PRIMARY KEY, org_id TEXT NOT NULL, repo_id TEXT, user_id "
    "TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'general', question TEXT NOT NULL, answer TEXT NOT NULL, source "
    "TEXT NOT NULL DEFAULT 'agent', tags TEXT NOT NULL DEFAULT '[]', upvotes INTEGER NOT NULL DEFAULT 0, created_at "
    "TEXT NOT NULL, updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS function_body_history (id TEXT PRIMARY KEY, repo_id TEXT NOT NULL, branch TEXT NOT "
    "NULL, file_path TEXT NOT NULL, function_name TEXT NOT NULL, function_kind TEXT NOT NULL DEFAULT 'function', "
    "content_hash TEXT NOT NULL, body TEXT NOT NULL, intent TEXT, pushed_by TEXT NOT NULL, pushed_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS file_scaffolds (id TEXT PRIMARY KEY, repo_id TEXT NOT NULL, branch TEXT NOT NULL, "
    "file_path TEXT NOT NULL, content_hash TEXT NOT NULL, content TEXT NOT NULL, file_type TEXT NOT NULL DEFAULT "
    "'code', pushed_by TEXT NOT NULL, pushed_at TEXT NOT NULL, UNIQUE (repo_id, branch, file_path))",
    "CREATE INDEX IF NOT EXISTS idx_file_scaffolds_repo ON file_scaffolds (repo_id, branch)",
    "CREATE INDEX IF NOT EXISTS idx_fbh_function ON function_body_history (repo_id, branch, file_path, "
    "function_name, pushed_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_fbh_repo ON function_body_history (repo_id, pushed_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_sentinel_zones_repo ON sentinel_zones (repo_id)",
    "CREATE INDEX IF NOT EXISTS idx_sentinel_zones_org ON sentinel_zones (org_id)",
    "CREATE INDEX IF NOT EXISTS idx_team_knowledge_org ON team_knowledge (org_id, category)",
    "CREATE INDEX IF NOT EXISTS idx_team_knowledge_repo ON team_knowledge (repo_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_team_knowledge_tags ON team_knowledge (tags)",
    "CREATE INDEX IF NOT EXISTS idx_api_tokens_hash ON api_tokens (token_hash)",
    "CREATE INDEX IF NOT EXISTS idx_repos_org ON repos (org_id)",
    "CREATE INDEX IF NOT EXISTS idx_org_members_user ON org_members (user_id)",
    "CREATE INDEX IF NOT EXISTS idx_live_sessions_repo ON live_sessions (repo_id)",
    "CREATE INDEX IF NOT EXISTS idx_live_sessions_org ON live_sessions (org_id)",
    "CREATE INDEX IF NOT EXISTS idx_live_sessions_heartbeat ON live_sessions (last_heartbeat)",
    "CREATE INDEX IF NOT EXISTS idx_live_events_repo ON live_events (repo_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_live_events_user ON live_events (user_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_impact_alerts_affected ON impact_alerts (affected_user_id, resolved, created_at "
    "DESC)",
    "CREATE INDEX IF NOT EXISTS idx_impact_alerts_repo ON impact_alerts (repo_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_team_messages_repo ON team_messages (repo_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_team_messages_to ON team_messages (to_user_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_team_messages_org ON team_messages (org_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_function_bodies_repo_branch ON function_bodies (repo_id, branch)",
    "CREATE INDEX IF NOT EXISTS idx_function_bodies_pushed_at ON function_bodies (pushed_at)",
};
// Two pragmas, sixteen tables, twenty-three indexes.
static_assert(std::size(kSchema) == 2 + 16 + 23);

Error db_error(const std::exception& e) { return Error{std::string("database: ") + e.what()}; }

// Runs `body` and turns the library's exceptions into an error value.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(db_error(e));
  }
}

SQLite::Database& db(Connection& c) { return c.impl().db; }

std::optional<std::string> opt_text(const SQLite::Column& col) {
  if (col.isNull()) return std::nullopt;
  return col.getString();
}

void bind_opt(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
  if (value) s.bind(index, *value);
  else s.bind(index);
}

// A column that must hold text; a number or a blob there fails the read.
std::string text_col(const SQLite::Column& col) {
  if (!col.isText()) throw std::runtime_error(std::string("column `") + col.getName() + "` is not text");
  return col.getString();
}

Result<std::optional<std::string>> one_text(Connection& c, const char* sql, const std::string* param) {
  return guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement s(db(c), sql);
    if (param) s.bind(1, *param);
    if (!s.executeStep()) return std::optional<std::string>{};
    if (!s.getColumn(0).isText()) return std::optional<std::string>{};
    return std::optional<std::string>{s.getColumn(0).getString()};
  });
}

Result<std::int64_t> one_count(Connection& c, const char* sql) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c), sql);
    if (!s.executeStep()) return 0;
    return s.getColumn(0).getInt64();
  });
}

Organization org_of(SQLite::Statement& s) {
  return Organization{text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4))};
}

Repo repo_of(SQLite::Statement& s) {
  Repo r;
  r.id = text_col(s.getColumn(0));
  r.org_id = text_col(s.getColumn(1));
  r.github_full_name = text_col(s.getColumn(2));
  if (!s.getColumn(3).isNull()) r.github_repo_id = s.getColumn(3).getInt64();
  r.default_branch = text_col(s.getColumn(4));
  r.is_active = s.getColumn(5).getInt() != 0;
  r.created_at = text_col(s.getColumn(6));
  return r;
}

constexpr const char* kRepoColumns =
    "SELECT id, org_id, github_full_name, github_repo_id, default_branch, is_active, created_at FROM repos ";

}  // namespace

Result<std::unique_ptr<Connection>> init_db(const std::filesystem::path& path, Clock clock) {
  return guarded([&]() -> Result<std::unique_ptr<Connection>> {
    auto impl = std::make_unique<Connection::Impl>(path, std::move(clock));
    sqlite3_extended_result_codes(impl->db.getHandle(), 1);
    for (std::string_view statement : kSchema) {
      SQLite::Statement s(impl->db, std::string(statement));
      while (s.executeStep()) {
      }
    }
    // Databases made before invite codes could be bound to a user name gain
    // the column; on a current one the statement is refused, which is fine.
    try {
      impl->db.exec("ALTER TABLE invite_codes ADD COLUMN for_username TEXT");
    } catch (const std::exception&) {
    }
    return std::make_unique<Connection>(std::move(impl));
  });
}

// ---- transactions ----

Result<Transaction> Transaction::begin(Connection& c) {
  return guarded([&]() -> Result<Transaction> {
    // IMMEDIATE takes the write lock at once, so a subcommand's connection
    // writing beside the host waits here (busy time-out) rather than failing
    // half-way through a request.
    db(c).exec("BEGIN IMMEDIATE");
    return Transaction(c);
  });
}

Transaction::Transaction(Transaction&& other) noexcept : c_(std::exchange(other.c_, nullptr)) {}

Transaction::~Transaction() {
  if (!c_) return;
  try {
    db(*c_).exec("ROLLBACK");
  } catch (const std::exception&) {
    // SQLite may already have rolled back after a failed statement.
  }
}

Result<void> Transaction::commit() {
  if (!c_) return fail("transaction already ended");
  Connection* c = std::exchange(c_, nullptr);
  return guarded([&]() -> Result<void> {
    try {
      db(*c).exec("COMMIT");
    } catch (...) {
      try {
        db(*c).exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    return {};
  });
}

// ---- users ----

Result<User> create_user(Connection& c, const std::string& username, const std::string& password_hash,
                         const std::optional<std::string>& email) {
  return guarded([&]() -> Result<User> {
    User u{uuid::v4(), username, password_hash, email, std::nullopt, c.now(), {}};
    u.updated_at = u.created_at;
    SQLite::Statement s(db(c),
                        "INSERT INTO users (id, username, password_hash, email, created_at, updated_at) VALUES (?1, "
                        "?2, ?3, ?4, ?5, ?6)");
    s.bind(1, u.id);
    s.bind(2, u.username);
    s.bind(3, u.password_hash);
    bind_opt(s, 4, u.email);
    s.bind(5, u.created_at);
    s.bind(6, u.updated_at);
    s.exec();
    return u;
  });
}

Result<std::optional<User>> get_user_by_username(Connection& c, const std::string& username) {
  return guarded([&]() -> Result<std::optional<User>> {
    SQLite::Statement s(db(c),
                        "SELECT id, username, password_hash, email, display_name, created_at, updated_at FROM users "
                        "WHERE username = ?1");
    s.bind(1, username);
    if (!s.executeStep()) return std::optional<User>{};
    return std::optional<User>{User{text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                                    opt_text(s.getColumn(3)), opt_text(s.getColumn(4)), text_col(s.getColumn(5)),
                                    text_col(s.getColumn(6))}};
  });
}

Result<bool> user_exists(Connection& c, const std::string& user_id) {
  return guarded([&]() -> Result<bool> {
    SQLite::Statement s(db(c), "SELECT 1 FROM users WHERE id = ?1");
    s.bind(1, user_id);
    return s.executeStep();
  });
}

Result<std::int64_t> count_users(Connection& c) { return one_count(c, "SELECT COUNT(*) FROM users"); }

Result<std::vector<UserListing>> list_users(Connection& c) {
  return guarded([&]() -> Result<std::vector<UserListing>> {
    SQLite::Statement s(db(c), "SELECT username, created_at FROM users ORDER BY created_at");
    std::vector<UserListing> out;
    while (s.executeStep()) {
      if (!s.getColumn(0).isText() || !s.getColumn(1).isText()) continue;
      out.push_back({s.getColumn(0).getString(), s.getColumn(1).getString()});
    }
    return out;
  });
}

Result<void> delete_user(Connection& c, const std::string& user_id) {
  return guarded([&]() -> Result<void> {
    for (const char* sql : {"DELETE FROM api_tokens WHERE user_id = ?1", "DELETE FROM org_members WHERE user_id = ?1",
                            "DELETE FROM live_sessions WHERE user_id = ?1", "DELETE FROM users WHERE id = ?1"}) {
      SQLite::Statement s(db(c), sql);
      s.bind(1, user_id);
      s.exec();
    }
    return {};
  });
}

// ---- organisations ----

Result<Organization> create_org(Connection& c, const std::string& slug, const std::string& name) {
  auto written = guarded([&]() -> Result<void> {
    const std::string at = c.now();
    SQLite::Statement s(db(c),
                        "INSERT INTO organizations (id, slug, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                        "?5) ON CONFLICT(slug) DO UPDATE SET name = excluded.name, updated_at = ?5");
    s.bind(1, uuid::v4());
    s.bind(2, slug);
    s.bind(3, name);
    s.bind(4, at);
    s.bind(5, at);
    s.exec();
    return {};
  });
  if (!written) return std::unexpected(written.error());
  auto org = get_org_by_slug(c, slug);
  if (!org) return std::unexpected(org.error());
  if (!*org) return fail("database: the organisation just written is gone");
  return **org;
}

Result<std::optional<Organization>> get_org_by_slug(Connection& c, const std::string& slug) {
  return guarded([&]() -> Result<std::optional<Organization>> {
    SQLite::Statement s(db(c), "SELECT id, slug, name, created_at, updated_at FROM organizations WHERE slug = ?1");
    s.bind(1, slug);
    if (!s.executeStep()) return std::optional<Organization>{};
    return std::optional<Organization>{org_of(s)};
  });
}

Result<std::vector<Organization>> get_user_orgs(Connection& c, const std::string& user_id) {
  return guarded([&]() -> Result<std::vector<Organization>> {
    SQLite::Statement s(db(c),
                        "SELECT o.id, o.slug, o.name, o.created_at, o.updated_at FROM organizations o JOIN "
                        "org_members om ON o.id = om.org_id WHERE om.user_id = ?1 ORDER BY o.name");
    s.bind(1, user_id);
    std::vector<Organization> out;
    while (s.executeStep()) out.push_back(org_of(s));
    return out;
  });
}

Result<void> add_org_member(Connection& c, const std::string& org_id, const std::string& user_id,
                            const std::string& role) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO org_members (org_id, user_id, role, joined_at) VALUES (?1, ?2, ?3, ?4) ON "
                        "CONFLICT(org_id, user_id) DO NOTHING");
    s.bind(1, org_id);
    s.bind(2, user_id);
    s.bind(3, role);
    s.bind(4, c.now());
    s.exec();
    return {};
  });
}

Result<bool> is_member(Connection& c, const std::string& org_id, const std::string& user_id) {
  return guarded([&]() -> Result<bool> {
    SQLite::Statement s(db(c), "SELECT 1 FROM org_members WHERE org_id = ?1 AND user_id = ?2");
    s.bind(1, org_id);
    s.bind(2, user_id);
    return s.executeStep();
  });
}

Result<std::optional<std::string>> get_first_org_for_user(Connection& c, const std::string& user_id) {
  // The rowid order is the order of insertion, so this is the earliest
  // membership whatever plan SQLite picks.
  return one_text(c, "SELECT org_id FROM org_members WHERE user_id = ?1 ORDER BY rowid LIMIT 1", &user_id);
}

Result<std::optional<std::string>> org_slug(Connection& c, const std::string& org_id) {
  return one_text(c, "SELECT slug FROM organizations WHERE id = ?1", &org_id);
}

// The earliest rows: on a provisioned host the "team" organisation and its
// administrator, never whichever account registered itself first in a page
// order SQLite happens to pick.
Result<std::optional<std::string>> first_org_id(Connection& c) {
  return one_text(c, "SELECT id FROM organizations ORDER BY rowid LIMIT 1", nullptr);
}

Result<std::optional<std::string>> first_user_id(Connection& c) {
  return one_text(c, "SELECT id FROM users ORDER BY rowid LIMIT 1", nullptr);
}

// ---- API tokens ----

Result<ApiToken> create_api_token(Connection& c, const std::string& user_id, const std::string& org_id,
                                  const std::string& token_hash, const std::string& label) {
  return guarded([&]() -> Result<ApiToken> {
    ApiToken t{uuid::v4(), user_id, org_id, token_hash, label, std::nullopt, c.now()};
    SQLite::Statement s(db(c),
                        "INSERT INTO api_tokens (id, user_id, org_id, token_hash, label, created_at) VALUES (?1, ?2, "
                        "?3, ?4, ?5, ?6)");
    s.bind(1, t.id);
    s.bind(2, t.user_id);
    s.bind(3, t.org_id);
    s.bind(4, t.token_hash);
    s.bind(5, t.label);
    s.bind(6, t.created_at);
    s.exec();
    return t;
  });
}

Result<std::optional<ApiToken>> get_token_by_hash(Connection& c, const std::string& token_hash) {
  auto row = guarded([&]() -> Result<std::optional<ApiToken>> {
    SQLite::Statement s(db(c),
                        "SELECT id, user_id, org_id, token_hash, label, last_used, created_at FROM api_tokens WHERE "
                        "token_hash = ?1");
    s.bind(1, token_hash);
    if (!s.executeStep()) return std::optional<ApiToken>{};
    return std::optional<ApiToken>{ApiToken{text_col(s.getColumn(0)), text_col(s.getColumn(1)),
                                            text_col(s.getColumn(2)), text_col(s.getColumn(3)),
                                            text_col(s.getColumn(4)), opt_text(s.getColumn(5)),
                                            text_col(s.getColumn(6))}};
  });
  if (!row || !*row) return row;
  // The stamp is best effort: a token whose use could not be recorded still
  // authenticates.
  auto stamped = guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c), "UPDATE api_tokens SET last_used = ?1 WHERE id = ?2");
    s.bind(1, c.now());
    s.bind(2, (*row)->id);
    s.exec();
    return {};
  });
  static_cast<void>(stamped);
  return row;
}

// ---- invite codes ----

std::string generate_code(std::size_t length) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    for (unsigned char b : crypto::random_bytes(length * 2)) {
      // 252 is the largest multiple of 36 below 256: the rest are redrawn,
      // so every character is equally likely.
      if (b >= 252) continue;
      out.push_back(kAlphabet[b % 36]);
      if (out.size() == length) break;
    }
  }
  return out;
}

Result<InviteCode> create_invite_code(Connection& c, const std::string& org_id, const std::string& created_by,
                                      const std::optional<std::string>& for_username, std::int32_t max_uses,
                                      std::int64_t expires_hours) {
  InviteCode code;
  code.id = uuid::v4();
  code.created_at = c.now();
  code.code = generate_code(8);
  code.org_id = org_id;
  code.created_by = created_by;
  code.for_username = for_username;
  code.max_uses = max_uses;
  // The expiry must be a date the stored form can write: hours that overflow
  // the second count or leave the years 0001-9999 are refused.
  const std::int64_t now_s = time::unix_seconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(c.clock()));
  constexpr std::int64_t kMaxHours = std::numeric_limits<std::int64_t>::max() / 3600;
  if (expires_hours > kMaxHours || expires_hours < -kMaxHours) return fail("invite lifetime out of range");
  const std::int64_t secs = expires_hours * 3600;
  if ((secs > 0 && now_s > std::numeric_limits<std::int64_t>::max() - secs) ||
      (secs < 0 && now_s < std::numeric_limits<std::int64_t>::min() - secs))
    return fail("invite lifetime out of range");
  const std::int64_t end = now_s + secs;
  // Within the span a time point holds, keep the fraction the clock has.
  constexpr std::int64_t kSpan = 9'000'000'000LL;  // about the year 2255
  if (end > -kSpan && end < kSpan) {
    code.expires_at = format_time(c.clock() + std::chrono::seconds(secs));
  } else {
    auto text = time::format_rfc3339_seconds(end, false);
    if (!text) return fail("invite lifetime out of range");
    code.expires_at = *text;
  }
  return guarded([&]() -> Result<InviteCode> {
    SQLite::Statement s(db(c),
                        "INSERT INTO invite_codes (id, code, org_id, created_by, for_username, max_uses, expires_at, "
                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.bind(1, code.id);
    s.bind(2, code.code);
    s.bind(3, code.org_id);
    s.bind(4, code.created_by);
    bind_opt(s, 5, code.for_username);
    s.bind(6, code.max_uses);
    s.bind(7, code.expires_at);
    s.bind(8, code.created_at);
    s.exec();
    return code;
  });
}

Result<std::optional<InviteCode>> validate_invite_code(Connection& c, const std::string& code) {
  return guarded([&]() -> Result<std::optional<InviteCode>> {
    SQLite::Statement s(db(c),
                        "SELECT id, code, org_id, created_by, for_username, max_uses, uses, expires_at, created_at "
                        "FROM invite_codes WHERE code = ?1 AND uses < max_uses AND expires_at > ?2");
    s.bind(1, code);
    s.bind(2, c.now());
    if (!s.executeStep()) return std::optional<InviteCode>{};
    InviteCode r;
    r.id = text_col(s.getColumn(0));
    r.code = text_col(s.getColumn(1));
    r.org_id = text_col(s.getColumn(2));
    r.created_by = text_col(s.getColumn(3));
    r.for_username = opt_text(s.getColumn(4));
    r.max_uses = s.getColumn(5).getInt();
    r.uses = s.getColumn(6).getInt();
    r.expires_at = text_col(s.getColumn(7));
    r.created_at = text_col(s.getColumn(8));
    return std::optional<InviteCode>{std::move(r)};
  });
}

Result<void> increment_invite_uses(Connection& c, const std::string& code) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c), "UPDATE invite_codes SET uses = uses + 1 WHERE code = ?1");
    s.bind(1, code);
    s.exec();
    return {};
  });
}

// ---- repositories ----

Result<std::optional<Repo>> get_repo_by_name_and_org(Connection& c, const std::string& full_name,
                                                     const std::string& org_id) {
  return guarded([&]() -> Result<std::optional<Repo>> {
    SQLite::Statement s(db(c), std::string(kRepoColumns) + "WHERE github_full_name = ?1 AND org_id = ?2");
    s.bind(1, full_name);
    s.bind(2, org_id);
    if (!s.executeStep()) return std::optional<Repo>{};
    return std::optional<Repo>{repo_of(s)};
  });
}

Result<Repo> upsert_repo(Connection& c, const std::string& org_id, const std::string& full_name) {
  auto written = guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO repos (id, org_id, github_full_name, created_at) VALUES (?1, ?2, ?3, ?4) ON "
                        "CONFLICT(org_id, github_full_name) DO UPDATE SET github_full_name = "
                        "excluded.github_full_name");
    s.bind(1, uuid::v4());
    s.bind(2, org_id);
    s.bind(3, full_name);
    s.bind(4, c.now());
    s.exec();
    return {};
  });
  if (!written) return std::unexpected(written.error());
  auto repo = get_repo_by_name_and_org(c, full_name, org_id);
  if (!repo) return std::unexpected(repo.error());
  if (!*repo) return fail("database: the repository just written is gone");
  return **repo;
}

Result<std::vector<Repo>> get_org_repos(Connection& c, const std::string& org_id) {
  return guarded([&]() -> Result<std::vector<Repo>> {
    SQLite::Statement s(db(c), std::string(kRepoColumns) + "WHERE org_id = ?1 AND is_active = 1 ORDER BY "
                                                           "github_full_name");
    s.bind(1, org_id);
    std::vector<Repo> out;
    while (s.executeStep()) out.push_back(repo_of(s));
    return out;
  });
}

Result<std::int64_t> count_repos(Connection& c) { return one_count(c, "SELECT COUNT(*) FROM repos"); }

Result<std::int64_t> count_active_peers(Connection& c) {
  // The bound is written in the stored form, so the text comparison is one
  // of instants.
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c), "SELECT COUNT(*) FROM live_sessions WHERE last_heartbeat > ?1");
    s.bind(1, format_time(c.clock() - std::chrono::minutes(2)));
    if (!s.executeStep()) return 0;
    return s.getColumn(0).getInt64();
  });
}

}  // namespace zelk::host_db
