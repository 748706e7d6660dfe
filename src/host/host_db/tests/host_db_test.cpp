// The host database judged by sqlite3 itself, and the rules its operations keep.

#include <gtest/gtest.h>

#include <chrono>

#include "host/host_db/host_db.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace std::chrono;
using zelk::host_db::Connection;
using zelk_test::TempDir;

// Gives each test its own database file and a clock that moves only when the test changes `at`, so
// stored times can be checked as exact text. The clock handed to init_db captures `this`, so a Db
// must stay where it was built. `c` is declared last and is therefore destroyed first, while `dir`
// and the `at` its clock reads still exist.
struct Db {
  TempDir dir{"zelk-host-db"};
  system_clock::time_point at = system_clock::time_point(seconds(1'700'000'000));
  std::unique_ptr<Connection> c;
  Db() {
    auto opened = zelk::host_db::init_db(path(), [this] { return at; });
    EXPECT_TRUE(opened) << opened.error().message;
    c = std::move(*opened);
  }
  std::filesystem::path path() const { return dir / "mothership.db"; }
  // Runs the statement in a separate sqlite3 process, so it sees only what the connection has
  // committed and judges the file independently of the code under test. Only the printed output
  // comes back: a failing statement shows up as unexpected text, not as an error.
  std::string sql(const std::string& statement) const {
    return zelk_test::chomp(zelk_test::run("sqlite3", {path().string(), statement}).out);
  }
};

TEST(HostDbSchema, SqliteSeesEveryTableAndIndexInWalModeAndReopenKeepsData) {
  Db db;
  EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "16");
  // The name pattern leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY
  // constraints. Adding a table or a named index to the schema means changing these counts.
  EXPECT_EQ(db.sql("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "23");
  EXPECT_EQ(db.sql("PRAGMA journal_mode"), "wal");
  // SQLite removes the -wal file when the last connection closes, so this holds only while `db.c`
  // is open.
  EXPECT_TRUE(std::filesystem::exists(db.dir / "mothership.db-wal"));
  ASSERT_TRUE(zelk::host_db::create_user(*db.c, "ann", "h", std::nullopt));
  // A second connection beside the first (as a subcommand beside the host) sees it.
  auto second = zelk::host_db::init_db(db.path(), [&] { return db.at; });
  ASSERT_TRUE(second);
  EXPECT_EQ(*zelk::host_db::count_users(**second), 1);
  EXPECT_EQ(db.sql("PRAGMA integrity_check"), "ok");
}

TEST(HostDbSchema, AnOldInviteTableGainsTheUserNameColumn) {
  TempDir dir("zelk-host-db");
  const auto path = (dir / "mothership.db").string();
  // The table is built by hand, without for_username and with one row, before init_db first opens
  // the file. The old row must survive the upgrade and read back with no user name. This test runs
  // on the real clock, hence the expiry in the year 9999.
  zelk_test::run("sqlite3", {path,
                             "CREATE TABLE invite_codes (id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, org_id TEXT "
                             "NOT NULL, created_by TEXT NOT NULL, max_uses INTEGER NOT NULL DEFAULT 5, uses INTEGER "
                             "NOT NULL DEFAULT 0, expires_at TEXT NOT NULL, created_at TEXT NOT NULL);"
                             "INSERT INTO invite_codes VALUES ('i','abc','o','u',5,0,'9999-01-01T00:00:00+00:00','x');"});
  auto c = zelk::host_db::init_db(path, [] { return system_clock::now(); });
  ASSERT_TRUE(c) << c.error().message;
  auto code = zelk::host_db::validate_invite_code(**c, "abc");
  ASSERT_TRUE(code && *code);
  EXPECT_FALSE((*code)->for_username);
}

// Fractions come in groups of three digits, so 120 ms is written .120 and not .12. Text order
// still matches time order because '+' sorts before '.' and before the digits: a whole second
// precedes its fractions, and .123+ precedes .123456+. The last case needs a system_clock that
// ticks in nanoseconds.
TEST(HostDbTime, StoredTimesKeepTheFewestFractionDigitsAndSortAsText) {
  const struct {
    nanoseconds after;
    const char* text;
  } cases[] = {{nanoseconds(0), "1970-01-01T00:00:00+00:00"},
               {milliseconds(120), "1970-01-01T00:00:00.120+00:00"},
               {microseconds(123456), "1970-01-01T00:00:00.123456+00:00"},
               {nanoseconds(123456789), "1970-01-01T00:00:00.123456789+00:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(zelk::host_db::format_time(system_clock::time_point(duration_cast<system_clock::duration>(c.after))),
              c.text);
}

TEST(HostDbTransaction, ADroppedTransactionLeavesNothingAndACommittedOneStays) {
  Db db;
  {
    // Leaving the block destroys `tx` without a commit, which must roll the insert back. The
    // second begin on the same connection also shows that the first transaction has really ended.
    auto tx = zelk::host_db::Transaction::begin(*db.c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(zelk::host_db::create_user(*db.c, "gone", "h", std::nullopt));
  }
  EXPECT_EQ(*zelk::host_db::count_users(*db.c), 0);
  auto tx = zelk::host_db::Transaction::begin(*db.c);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(zelk::host_db::create_user(*db.c, "kept", "h", std::nullopt));
  // A failing statement inside (the same name again) does not undo the rest.
  EXPECT_FALSE(zelk::host_db::create_user(*db.c, "kept", "h", std::nullopt));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(db.sql("SELECT username FROM users"), "kept");
}

TEST(HostDbInvites, UsesExpiryAndBoundsDecideAdmission) {
  Db db;
  auto code = zelk::host_db::create_invite_code(*db.c, "org", "user", std::nullopt, 2, 1);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code.size(), 8u);
  EXPECT_EQ(code->code.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(code->uses, 0);
  EXPECT_EQ(code->expires_at, "2023-11-14T23:13:20+00:00");
  // Validating does not spend a use; only the increment does. With a maximum of 2, the checks at 0
  // and 1 uses pass and the one at 2 is refused.
  for (int use = 0; use < 2; ++use) {
    auto ok = zelk::host_db::validate_invite_code(*db.c, code->code);
    ASSERT_TRUE(ok && *ok) << use;
    ASSERT_TRUE(zelk::host_db::increment_invite_uses(*db.c, code->code));
  }
  EXPECT_FALSE(*zelk::host_db::validate_invite_code(*db.c, code->code));

  auto hour = zelk::host_db::create_invite_code(*db.c, "org", "user", std::string("bob"), 5, 1);
  ASSERT_TRUE(hour);
  EXPECT_EQ(hour->for_username, std::optional<std::string>("bob"));
  // One microsecond before expiry: now reads 23:13:19.999999 against 23:13:20, so the code is
  // still good. The next step lands exactly on the expiry, which already counts as expired.
  db.at += hours(1) - nanoseconds(1000);
  EXPECT_TRUE(*zelk::host_db::validate_invite_code(*db.c, hour->code));
  db.at += microseconds(1);
  EXPECT_FALSE(*zelk::host_db::validate_invite_code(*db.c, hour->code));  // at its expiry instant

  // A lifetime of 0 hours expires at the instant of creation; it does not mean unlimited.
  auto never = zelk::host_db::create_invite_code(*db.c, "org", "user", std::nullopt, 5, 0);
  ASSERT_TRUE(never);
  EXPECT_FALSE(*zelk::host_db::validate_invite_code(*db.c, never->code));
  // A lifetime past the year 9999, or one whose seconds overflow, is refused.
  EXPECT_FALSE(zelk::host_db::create_invite_code(*db.c, "org", "user", std::nullopt, 5, 100'000'000));
  EXPECT_FALSE(zelk::host_db::create_invite_code(*db.c, "org", "user", std::nullopt, 5, INT64_MAX));
  // Far but writable: kept as a date the text comparison still orders.
  auto far = zelk::host_db::create_invite_code(*db.c, "org", "user", std::nullopt, 5, 24 * 365 * 3000LL);
  ASSERT_TRUE(far) << far.error().message;
  EXPECT_TRUE(*zelk::host_db::validate_invite_code(*db.c, far->code));
}

TEST(HostDbOrgs, CreateRenamesByExactSlugAndMembershipKeepsItsFirstRole) {
  Db db;
  auto first = zelk::host_db::create_org(*db.c, "acme", "Acme");
  ASSERT_TRUE(first);
  // Moves the clock so that a refreshed updated_at can be told from the kept created_at.
  db.at += seconds(5);
  auto again = zelk::host_db::create_org(*db.c, "acme", "Acme Two");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->created_at, first->created_at);
  EXPECT_NE(again->updated_at, first->updated_at);
  EXPECT_EQ(again->name, "Acme Two");
  auto upper = zelk::host_db::create_org(*db.c, "ACME", "zeta");
  ASSERT_TRUE(upper);
  EXPECT_NE(upper->id, first->id);

  // The user joins `upper` first, although it was created later and its name sorts last, so the
  // lookup of the first organisation below cannot pass by creation or name order. Joining again as
  // owner succeeds but leaves the role as member.
  ASSERT_TRUE(zelk::host_db::add_org_member(*db.c, upper->id, "u1", "member"));
  ASSERT_TRUE(zelk::host_db::add_org_member(*db.c, first->id, "u1", "member"));
  ASSERT_TRUE(zelk::host_db::add_org_member(*db.c, upper->id, "u1", "owner"));
  EXPECT_EQ(db.sql("SELECT role FROM org_members WHERE org_id = '" + upper->id + "'"), "member");
  EXPECT_EQ(**zelk::host_db::get_first_org_for_user(*db.c, "u1"), upper->id);
  auto orgs = zelk::host_db::get_user_orgs(*db.c, "u1");
  ASSERT_TRUE(orgs);
  ASSERT_EQ(orgs->size(), 2u);
  EXPECT_EQ((*orgs)[0].name, "Acme Two");  // upper case sorts first
  EXPECT_EQ((*orgs)[1].name, "zeta");
  EXPECT_FALSE(*zelk::host_db::get_first_org_for_user(*db.c, "nobody"));
}

TEST(HostDbRepos, UpsertKeepsTheRowAndOnlyActiveOnesAreListed) {
  Db db;
  auto a = zelk::host_db::upsert_repo(*db.c, "o1", "acme/web");
  db.at += seconds(1);
  auto b = zelk::host_db::upsert_repo(*db.c, "o1", "acme/web");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->created_at, b->created_at);
  EXPECT_FALSE(a->github_repo_id);
  EXPECT_EQ(a->default_branch, "main");
  // Names differing only in case are separate repositories, and so is the same name in another
  // organisation, which makes three rows in the count below.
  ASSERT_TRUE(zelk::host_db::upsert_repo(*db.c, "o1", "Acme/web"));
  ASSERT_TRUE(zelk::host_db::upsert_repo(*db.c, "o2", "acme/web"));
  db.sql("UPDATE repos SET is_active = 0 WHERE github_full_name = 'Acme/web'");
  auto listed = zelk::host_db::get_org_repos(*db.c, "o1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].github_full_name, "acme/web");
  // Lookup by name still returns an inactive repository, unlike the listing, so a caller that
  // cares must test is_active itself.
  auto hidden = zelk::host_db::get_repo_by_name_and_org(*db.c, "Acme/web", "o1");
  ASSERT_TRUE(hidden && *hidden);
  EXPECT_FALSE((*hidden)->is_active);
  EXPECT_EQ(*zelk::host_db::count_repos(*db.c), 3);
  EXPECT_NE((**zelk::host_db::get_repo_by_name_and_org(*db.c, "acme/web", "o2")).id, a->id);
}

TEST(HostDbTokens, ADigestIsStoredOnceAndEachUseIsStamped) {
  Db db;
  ASSERT_TRUE(zelk::host_db::create_api_token(*db.c, "u", "o", "digest", "cli"));
  EXPECT_FALSE(zelk::host_db::create_api_token(*db.c, "u", "o", "digest", "cli"));
  auto first = zelk::host_db::get_token_by_hash(*db.c, "digest");
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((*first)->last_used);
  db.at += seconds(3);
  auto second = zelk::host_db::get_token_by_hash(*db.c, "digest");
  ASSERT_TRUE(second && *second);
  // The lookup returns the stamp of the previous use and then writes its own: the second call
  // reports :20 while the row already holds :23.
  EXPECT_EQ((*second)->last_used, std::optional<std::string>("2023-11-14T22:13:20+00:00"));
  EXPECT_EQ(db.sql("SELECT last_used FROM api_tokens"), "2023-11-14T22:13:23+00:00");
  EXPECT_FALSE(*zelk::host_db::get_token_by_hash(*db.c, "other"));
}

TEST(HostDbUsers, DeletingAUserTakesItsTokensMembershipsAndSessions) {
  Db db;
  auto u = zelk::host_db::create_user(*db.c, "ann", "h", std::string(""));
  ASSERT_TRUE(u);
  // quote() tells an empty string from NULL: the empty email is stored as given, while the display
  // name that was never set is NULL.
  EXPECT_EQ(db.sql("SELECT quote(email), quote(display_name), created_at = updated_at FROM users"), "''|NULL|1");
  ASSERT_TRUE(zelk::host_db::create_api_token(*db.c, u->id, "o", "d", "x"));
  ASSERT_TRUE(zelk::host_db::add_org_member(*db.c, "o", u->id, "owner"));
  // The values are positional and must follow the column order of live_sessions.
  db.sql("INSERT INTO live_sessions VALUES ('s','" + u->id + "','o','r','main','[]','t','t')");
  ASSERT_TRUE(zelk::host_db::delete_user(*db.c, u->id));
  // Counts cannot be negative, so a sum of 0 means each of the four tables is empty.
  EXPECT_EQ(db.sql("SELECT (SELECT count(*) FROM users) + (SELECT count(*) FROM api_tokens) + (SELECT count(*) FROM "
                   "org_members) + (SELECT count(*) FROM live_sessions)"),
            "0");
}

}  // namespace
