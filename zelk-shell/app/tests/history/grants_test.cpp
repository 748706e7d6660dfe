/*
 * Covers listing and revoking pending grants, and the strict mode derived from the user's
 * credentials file. Grants are JSON files in one folder; the listing reads their contents, while
 * revoking turns an id into a file name, so the ids it accepts and the folder it resolves to are
 * both tested. Times are measured against the fixture's fixed clock, which lets the remaining
 * seconds be compared exactly.
 */
#include "cmd_zelk/grants.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

class Grants : public HistoryCommands {
 protected:
  stdfs::path pending() const { return dir.path() / ".zelk" / "grants" / "pending"; }
  void grant(const std::string& name, const std::string& body) const { spit(pending() / name, body); }
  Json list() { return ok("zelk_grants_pending", {{"repoRoot", root()}}); }
  std::string revoke_err(const std::string& id) {
    return err("zelk_grant_revoke", {{"repoRoot", root()}, {"grantId", id}});
  }
};

TEST_F(Grants, PendingGrantsListSoonestFirstAndUnreadableOnesAreLeftOut) {
  const std::int64_t now = clock_secs;
  EXPECT_EQ(list(), Json::array());
  // The doubled braces are fmt's escape for literal ones; the lone pair takes the expiry.
  grant("a.json", fmt::format(R"({{"grant_id":"a","operation":"push","target":"main","issued_by":"me","expires_at":{},"sig":"x"}})", now + 90));
  // A wrongly typed `operation` reads as an empty string and does not cost the grant its place.
  // Nor does having expired: it is listed with -3600 seconds left.
  grant("b.json", fmt::format(R"({{"grant_id":"b","operation":7,"expires_at":{}}})", now - 3600));
  // Neither 1.5 nor 2^64 - 1 in the next file fits a signed 64-bit integer; both expiries are
  // taken as 0.
  grant("c.json", R"({"grant_id":"c","expires_at":1.5})");
  grant("d.json", R"({"grant_id":"d","expires_at":18446744073709551615})");
  // An empty id keeps a grant out of the list, just as text that is not JSON does.
  grant("e.json", R"({"grant_id":"","expires_at":1})");
  grant("f.json", "not json");
  // This one is listed too: the `.json` ending is not required here.
  grant("g.txt", fmt::format(R"({{"grant_id":"g","expires_at":{}}})", now + 10));
  ASSERT_EQ(::mkfifo((pending() / "h.json").c_str(), 0600), 0);  // never opened
  const Json rows = list();
  std::vector<std::string> ids;
  for (const Json& r : rows) ids.push_back(r["id"]);
  ASSERT_EQ(ids.size(), 5u);
  // c and d both count as expiring at 0; they keep the listing's order.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.begin() + 2), (std::set<std::string>{"c", "d"}));
  // The rest follow by expiry: b at now - 3600, g at now + 10, a at now + 90.
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()), (std::vector<std::string>{"b", "g", "a"}));
  // An expiry of 0 minus the clock leaves the whole clock value, negated.
  EXPECT_EQ(rows[0]["expires_in"], -now);
  EXPECT_EQ(rows[2], Json::parse(R"({"id":"b","operation":"","target":"","issued_by":"","expires_in":-3600})"));
  EXPECT_EQ(rows[4], Json::parse(R"({"id":"a","operation":"push","target":"main","issued_by":"me","expires_in":90})"));
}

TEST_F(Grants, RevokeDeletesOnlyTheNamedGrantInsideThePendingFolder) {
  zelk_test::TempDir outside;
  spit(outside / "victim.json", "keep");
  // This is the file that `../x` would reach if the id were joined to the pending folder
  // unchecked.
  spit(dir.path() / ".zelk" / "grants" / "x.json", "keep");
  grant("g1.json", R"({"grant_id":"g1"})");
  // Empty ids, separators of either kind and leading dots are refused before anything is deleted;
  // `..victim` is refused although it holds no separator.
  for (const std::string id : {"", "../x", "..", "a/b", "a\\b", "..victim"})
    EXPECT_EQ(revoke_err(id), "not a grant id: " + id);
  // A well-formed id with no file answers null just like a real deletion, so revoking twice is no
  // error.
  EXPECT_EQ(ok("zelk_grant_revoke", {{"repoRoot", root()}, {"grantId", "nothing"}}), Json(nullptr));
  EXPECT_EQ(ok("zelk_grant_revoke", {{"repoRoot", root()}, {"grantId", "g1"}}), Json(nullptr));
  EXPECT_FALSE(stdfs::exists(pending() / "g1.json"));
  EXPECT_TRUE(stdfs::exists(dir.path() / ".zelk" / "grants" / "x.json"));

  // A pending folder that links out of the repository is neither listed nor
  // deleted from.
  stdfs::remove(pending());
  // The plain remove before this works because g1.json, the folder's one file, is already gone.
  // `victim` is a well-formed id and its file exists behind the link, so only a check on the
  // folder itself can stop the deletion.
  stdfs::create_directory_symlink(outside.path(), pending());
  EXPECT_EQ(list(), Json::array());
  EXPECT_TRUE(revoke_err("victim").starts_with("could not revoke: "));
  EXPECT_EQ(slurp(outside / "victim.json"), "keep");
}

TEST_F(Grants, StrictModeReadsTheUsersCredentials) {
  const stdfs::path creds = dir.path() / ".zelk" / "credentials.json";
  auto mode = [&] { return ok("zelk_strict_mode", Json::object())["mode"].get<std::string>(); };
  EXPECT_EQ(mode(), "off");
  struct Case {
    std::string body;
    std::string mode;
  };
  // `locked` needs both a boolean true and a non-empty hash. With the hash empty or missing the
  // mode is `on`, and the string "true" is no boolean, so it counts as `off`.
  for (const Case& c : {Case{R"({"strict_gatekeeper_mode":false,"strict_mode_passcode_hash":"h"})", "off"},
                        Case{R"({"strict_gatekeeper_mode":true,"strict_mode_passcode_hash":""})", "on"},
                        Case{R"({"strict_gatekeeper_mode":true})", "on"},
                        Case{R"({"strict_gatekeeper_mode":true,"strict_mode_passcode_hash":"h"})", "locked"},
                        Case{R"({"strict_gatekeeper_mode":"true","strict_mode_passcode_hash":"h"})", "off"}}) {
    spit(creds, c.body);
    EXPECT_EQ(mode(), c.mode) << c.body;
  }
  // A file that exists but cannot be parsed is an error, unlike an absent one, which means `off`.
  spit(creds, "{broken");
  EXPECT_TRUE(err("zelk_strict_mode", Json::object()).starts_with("parse credentials: ")) << "";
  stdfs::remove(creds);
  ASSERT_EQ(::mkfifo(creds.c_str(), 0600), 0);
  EXPECT_TRUE(err("zelk_strict_mode", Json::object()).starts_with("read credentials: "));
  // The FIFO is still in place, so `off` here shows that without a home no credentials file is
  // looked for.
  services.context.home.reset();
  EXPECT_EQ(mode(), "off");
}

}  // namespace
}  // namespace zelk_shell
