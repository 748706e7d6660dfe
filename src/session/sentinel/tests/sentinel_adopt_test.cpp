// The sentinel files linked checkouts kept in their private directories,
// adopted into the shared sentinel once by the first sentinel operation.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/sentinel/sentinel.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::sentinel;
using zelk::Json;

// The parse result is dereferenced without a check, so the file must exist and hold valid JSON.
Json read_json(const stdfs::path& p) { return *zelk::json::parse(zelk_test::read_text(p)); }

TEST(SentinelAdopt, ClaimPathsAndFieldsSetOnlyWhenAbsent) {
  // The path is cut after the segment naming the checkout, so "/w/feat/src/a.rs" with "feat"
  // leaves "src/a.rs".
  EXPECT_EQ(adopted_claim_path("/w/feat/src/a.rs", "feat", "/r"), "src/a.rs");
  EXPECT_EQ(adopted_claim_path("src/b.rs", "feat", "/r"), "src/b.rs");
  EXPECT_EQ(adopted_claim_path("/w/feat/lib/feat/x.rs", "feat", "/r"), "x.rs");  // the last occurrence
  // A path below neither the checkout nor the root has no relative form and comes back as it is.
  EXPECT_EQ(adopted_claim_path("/elsewhere/c.md", "feat", "/r"), "/elsewhere/c.md");
  EXPECT_EQ(adopted_claim_path("/r/docs/c.md", "feat", "/r"), "docs/c.md");
  // Cutting the root off here would leave an empty path, so the whole text is kept.
  EXPECT_EQ(adopted_claim_path("/r/", "feat", "/r"), "/r/");
  EXPECT_EQ(adopted_claim_path("", "feat", "/r"), "");

  Json v = Json::object();
  set_if_absent(v, "k", "a");
  EXPECT_EQ(v["k"], "a");
  set_if_absent(v, "k", "b");
  EXPECT_EQ(v["k"], "a");
  // A JSON null counts as absent and is overwritten; msg-3 in the next test depends on this.
  v["n"] = nullptr;
  set_if_absent(v, "n", "c");
  EXPECT_EQ(v["n"], "c");
  Json arr = Json::array();
  // On a value that is no object the call does nothing, which lets msg-4, an array, be adopted
  // unchanged.
  set_if_absent(arr, "k", "a");
  EXPECT_EQ(arr, Json::array());
}

TEST(SentinelAdopt, LegacyCheckoutStateIsAdoptedOnce) {
  zelk_test::GitRepo repo;
  // The folder name "feat" is the value that adopted records get as their worktree when they carry
  // none.
  const stdfs::path legacy = repo.root() / ".zelk" / "worktrees" / "feat" / "sentinel";
  const std::string root = repo.root().string();
  zelk_test::write_text(legacy / "messages" / "msg-1.json", R"({"id":"msg-1","content":"hi"})");
  zelk_test::write_text(legacy / "messages" / "msg-2.json", R"({"id":"msg-2","from_worktree":"other"})");
  zelk_test::write_text(legacy / "messages" / "msg-3.json", R"({"id":"msg-3","from_worktree":null})");
  zelk_test::write_text(legacy / "messages" / "msg-4.json", R"([1,2])");
  // The content is valid JSON, so only the ending of the name can keep this file out.
  zelk_test::write_text(legacy / "messages" / "msg-5.json.bak", R"({"id":"x"})");
  zelk_test::write_text(legacy / "messages" / "broken.json", "{not json");
  // The three claims cover the three path forms: below the linked checkout, already relative, and
  // below the main root. All must end up relative.
  zelk_test::write_text(legacy / "claims" / "s1.json",
                        Json{{"session_id", "s1"},
                             {"claims", Json::array({Json{{"file_path", "/w/feat/src/a.rs"}},
                                                     Json{{"file_path", "src/b.rs"}},
                                                     Json{{"file_path", root + "/docs/c.md"}}})}}
                            .dump());
  zelk_test::write_text(legacy / "zones" / "zone-1.json", R"({"zone_id":"zone-1","worktree":"kept"})");
  // A plain file among the checkout folders must not stop the adoption of the others.
  zelk_test::write_text(repo.root() / ".zelk" / "worktrees" / "plain-file", "x");
  // A record of the same name already in the shared plane is never replaced.
  const stdfs::path shared = repo.root() / ".zelk" / "sentinel";
  // Only the shared copy has "mine", so the check below can tell which of the two records
  // survived.
  zelk_test::write_text(shared / "claims" / "s2.json", R"({"session_id":"s2","mine":true})");
  zelk_test::write_text(legacy / "claims" / "s2.json", R"({"session_id":"s2"})");

  // The first sentinel operation adopts; the legacy files stay.
  SentinelDerudur s(repo.root(), [] { return std::uint64_t{1000}; });
  s.ensure_dirs();
  // The marker holds the number of files copied: msg-1 to msg-4, s1 and zone-1 make 6. The .bak
  // file, the broken one and s2 add nothing.
  EXPECT_EQ(zelk_test::read_text(shared / ".adopted-shared-v1"), "6\n");
  EXPECT_EQ(read_json(shared / "messages" / "msg-1.json")["from_worktree"], "feat");
  EXPECT_EQ(read_json(shared / "messages" / "msg-2.json")["from_worktree"], "other");
  EXPECT_EQ(read_json(shared / "messages" / "msg-3.json")["from_worktree"], "feat");
  EXPECT_EQ(read_json(shared / "messages" / "msg-4.json"), Json::array({1, 2}));
  EXPECT_FALSE(stdfs::exists(shared / "messages" / "msg-5.json.bak"));
  EXPECT_FALSE(stdfs::exists(shared / "messages" / "broken.json"));
  const Json claims = read_json(shared / "claims" / "s1.json");
  EXPECT_EQ(claims["worktree"], "feat");
  EXPECT_EQ(claims["claims"][0]["file_path"], "src/a.rs");
  EXPECT_EQ(claims["claims"][1]["file_path"], "src/b.rs");
  EXPECT_EQ(claims["claims"][2]["file_path"], "docs/c.md");
  EXPECT_EQ(read_json(shared / "claims" / "s2.json")["mine"], true);
  EXPECT_EQ(read_json(shared / "zones" / "zone-1.json")["worktree"], "kept");
  EXPECT_TRUE(stdfs::exists(legacy / "messages" / "msg-1.json"));
  // The legacy text is still the same to the byte: from_worktree was added to the copy alone.
  EXPECT_EQ(zelk_test::read_text(legacy / "messages" / "msg-1.json"), R"({"id":"msg-1","content":"hi"})");

  // With the marker nothing more is copied; without it only what is missing.
  zelk_test::write_text(legacy / "messages" / "msg-6.json", R"({"id":"msg-6"})");
  EXPECT_EQ(adopt_legacy_sentinel_state(repo.root()), 0u);
  EXPECT_FALSE(stdfs::exists(shared / "messages" / "msg-6.json"));
  stdfs::remove(shared / ".adopted-shared-v1");
  // The earlier records are found by name in the shared folders and skipped, so only msg-6 counts.
  EXPECT_EQ(adopt_legacy_sentinel_state(repo.root()), 1u);
  EXPECT_EQ(read_json(shared / "messages" / "msg-6.json")["from_worktree"], "feat");
}

TEST(SentinelAdopt, NothingToAdoptStillLeavesTheMarker) {
  zelk_test::GitRepo repo;
  // A run that copies nothing still writes its count, and that marker ends the search for later
  // calls too.
  EXPECT_EQ(adopt_legacy_sentinel_state(repo.root()), 0u);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "sentinel" / ".adopted-shared-v1"), "0\n");
  EXPECT_EQ(adopt_legacy_sentinel_state(repo.root()), 0u);
  // Outside a repository nothing is written.
  zelk_test::TempDir outside;
  // A plain temporary folder is no repository, so the call returns 0 before it creates anything.
  EXPECT_EQ(adopt_legacy_sentinel_state(outside.path()), 0u);
  EXPECT_FALSE(stdfs::exists(outside.path() / ".zelk"));
}

}  // namespace
