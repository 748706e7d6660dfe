/*
 * Files checkpoints on the shadow branch of scratch repositories and checks the result with the
 * git command line, so what libgit2 wrote is read back by a second implementation. Most tests open
 * a repository handle, file one or more checkpoints built by a shared helper, then compare the
 * branch's paths, contents and commit subjects. Some move or rewrite the branch by hand between
 * filings to imitate clones, teammates or older layouts. The remaining tests cover the record of
 * HEAD, which is a file in the git directory and not part of the branch.
 */
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture/commit_capture/shadow_branch.hpp"
#include "zelk/git.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace sb = zelk::shadow_branch;
using zelk_test::GitRepo;

// Everything but the id and the timestamp is fixed, so two filings of one id differ only when
// their timestamps do. The two nodes are what the metadata later reports as `ast_node_count` 2.
zelk::checkpoint::CheckpointData checkpoint(std::string id, std::uint64_t ts = 1700000000000) {
  zelk::checkpoint::CheckpointData c;
  c.id = std::move(id);
  c.agent_id = "tester";
  c.intent = "why";
  c.timestamp = ts;
  c.ast_nodes.resize(2);
  for (auto& n : c.ast_nodes) {
    n.node_id = "node1_0000000000000000";
    n.kind = "function_definition";
    n.content_hash = "ast1_0000000000000000";
  }
  return c;
}

// Initialises the library before opening, as libgit2 requires. The check is an EXPECT because the
// ASSERT macros return from the enclosing function, which a constructor does not allow.
struct Opened {
  zelk::git::Repository repo;
  explicit Opened(const std::filesystem::path& root) {
    zelk::git::init();
    EXPECT_EQ(git_repository_open(zelk::git::out_ptr(repo), root.c_str()), 0);
  }
};

TEST(CommitCaptureShadowBranch, FilesCheckpointsInTheDocumentedLayout) {
  GitRepo g;
  g.write("a.py", "def a():\n    return 1\n");
  g.git({"add", "a.py"});
  g.git({"commit", "-q", "-m", "one"});
  Opened o(g.root());
  const auto transcripts = g.outside() / "transcripts";
  zelk_test::write_text(transcripts / "old.jsonl", "{\"n\":1}\n");
  // Written second, yet the filing is expected to hold the text of old.jsonl: the ending is
  // matched by case, so .JSONL is not a transcript.
  zelk_test::write_text(transcripts / "CAPS.JSONL", "{\"n\":2}\n");

  const std::string a = "ab111111-2222-4333-8444-555555555555", b = "ab999999-2222-4333-8444-555555555555";
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(a), std::string("{\"s\":1}"), transcripts));
  // The second filing of the same id has neither a session nor a transcript, so directory 1 holds
  // checkpoint.json alone.
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(a), std::nullopt, g.outside() / "none"));
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(b), std::nullopt, g.outside() / "none"));

  const std::string ref(sb::kShadowRef);
  EXPECT_EQ(g.git({"ls-tree", "-r", "--name-only", ref}),
            "ab/111111-2222-4333-8444-555555555555/0/checkpoint.json\n"
            "ab/111111-2222-4333-8444-555555555555/0/session.json\n"
            "ab/111111-2222-4333-8444-555555555555/0/transcript.jsonl\n"
            "ab/111111-2222-4333-8444-555555555555/1/checkpoint.json\n"
            "ab/111111-2222-4333-8444-555555555555/metadata.json\n"
            "ab/999999-2222-4333-8444-555555555555/0/checkpoint.json\n"
            "ab/999999-2222-4333-8444-555555555555/metadata.json");
  // The first 38 characters are the newest subject (37) and the separator; the author and parent
  // fields after them are cut off.
  EXPECT_EQ(g.git({"log", "--format=%s|%an|%ae|%P", ref}).substr(0, 38), "zelk: checkpoint ab999999 (session 0)|");
  EXPECT_EQ(g.git({"log", "--format=%s", ref}),
            "zelk: checkpoint ab999999 (session 0)\nzelk: checkpoint ab111111 (session 1)\n"
            "zelk: checkpoint ab111111 (session 0)");
  // The left side lists every root commit and the right side is the oldest commit's 40-digit id.
  // They are equal only when the branch has a single root, so each filing was built on the one
  // before.
  EXPECT_EQ(g.git({"rev-list", "--max-parents=0", ref}), g.git({"rev-list", "--reverse", ref}).substr(0, 40));
  EXPECT_EQ(g.git({"show", ref + ":ab/111111-2222-4333-8444-555555555555/metadata.json"}),
            "{\"checkpoint_id\":\"" + a +
                "\",\"agent_id\":\"tester\",\"session_count\":2,\"latest_timestamp\":1700000000000,\"ast_node_count\":2}");
  // The file ends in a line feed, but the `git` helper drops the one at the end of the output.
  EXPECT_EQ(g.git({"show", ref + ":ab/111111-2222-4333-8444-555555555555/0/transcript.jsonl"}), "{\"n\":1}");
  EXPECT_EQ(g.git({"show", ref + ":ab/111111-2222-4333-8444-555555555555/0/session.json"}), "{\"s\":1}");
  g.git({"fsck", "--strict", "--no-dangling"});
  auto count = sb::count_shadow_checkpoints(o.repo.get());
  ASSERT_TRUE(count);
  // Filings are counted, not ids: two of `a` and one of `b`.
  EXPECT_EQ(*count, 3u);
}

TEST(CommitCaptureShadowBranch, NoticesWhenHeadMoves) {
  GitRepo g;
  Opened o(g.root());
  // Throughout this test `value_or` is given the opposite of the expected answer, so a call that
  // fails with an error cannot pass for the right result.
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);  // unborn HEAD
  g.write("a.txt", "1");
  g.git({"add", "a.txt"});
  g.git({"commit", "-q", "-m", "one"});
  const auto base = g.root() / ".git" / "zelk-sessions" / "base_commit.txt";
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);  // first record
  // The record is the seven-digit id alone, without a line feed.
  EXPECT_EQ(zelk_test::read_text(base), g.git({"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
  g.write("a.txt", "2");
  g.git({"commit", "-q", "-am", "two"});
  // HEAD has moved since the last record, so this call answers true and records the new id; the
  // next one answers false again.
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(false), true);
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
  zelk_test::write_text(base, "  \n");
  // A record of nothing but white space counts as no record, not as a different id, so no move is
  // reported.
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
}

TEST(CommitCaptureShadowBranch, ARecordThatAlreadyNamesHeadIsLeftAsItStands) {
  GitRepo g;
  g.write("a.txt", "1");
  g.git({"add", "a.txt"});
  g.git({"commit", "-q", "-m", "one"});
  Opened o(g.root());
  const auto base = g.root() / ".git" / "zelk-sessions" / "base_commit.txt";
  // Looks the path up afresh on each call, so a file renamed over the record shows as a new
  // number.
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(base.c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
  const auto first = inode();
  // Every rewrite renames a new file into place: the same inode is the same file.
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
  EXPECT_EQ(inode(), first);
  // The same id with a line feed is not the record's own form: written again, and no move.
  const std::string head = g.git({"rev-parse", "--short=7", "HEAD"});
  zelk_test::write_text(base, head + "\n");
  EXPECT_EQ(sb::migrate_shadow_if_needed(o.repo.get()).value_or(true), false);
  EXPECT_EQ(zelk_test::read_text(base), head);
}

// The checkpoint's blob written by another handle while the branch is filed:
// the branch moves only once that write has answered, and names a stored blob
// whether the write succeeded or not, with libgit2 checking the objects a
// tree names or not.
TEST(CommitCaptureShadowBranch, ABlobStillBeingWrittenIsNamedOnlyOnceStored) {
  struct Case {
    const char* name;
    bool stored_elsewhere;  // the other handle stores the blob (else it fails)
    bool strict_objects;    // libgit2 checks every object a tree names
  };
  const Case cases[] = {
      {"stored, unchecked trees", true, false},
      {"stored, checked trees", true, true},
      {"not stored, unchecked trees", false, false},
      {"not stored, checked trees", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GitRepo g;
    g.write("a.txt", "1");
    g.git({"add", "a.txt"});
    g.git({"commit", "-q", "-m", "one"});
    Opened o(g.root());
    // A second handle on the same repository plays the other writer.
    Opened other(g.root());
    // This option belongs to the whole process, not to a handle. It is switched on again straight
    // after the filing, before an ASSERT can leave the test, so later tests are not affected.
    // While it is on, libgit2 refuses to make a tree that names an object the store lacks.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, k.strict_objects ? 1 : 0);
    const std::string id = "cd111111-2222-4333-8444-555555555555";
    const auto cp = checkpoint(id);
    // These bytes differ from what the checkpoint itself would be written as, so finding them on
    // the branch proves that the given text was filed.
    const std::string text = "{\"id\": \"" + id + "\", \"made\": \"elsewhere\"}\n";
    int asked = 0;
    bool branch_moved_first = false;
    // The blob id is left empty and the callback set, which selects the path where the id is
    // worked out from the text while the blob may not exist yet.
    const sb::StoredText stored{text, 2, {}, [&] {
                                  ++asked;
                                  git_reference* ref = nullptr;
                                  const std::string name(sb::kShadowRef);
                                  // The repository is new and has no shadow branch, so a lookup
                                  // that succeeds here means the branch moved before the write had
                                  // answered.
                                  branch_moved_first = git_reference_lookup(&ref, o.repo.get(), name.c_str()) == 0;
                                  git_reference_free(ref);
                                  // Nothing was stored in this case, so the filing has to write
                                  // the blob itself before it moves the branch.
                                  if (!k.stored_elsewhere) return false;
                                  git_oid made;
                                  // The blob is made only now, inside the callback, so an earlier
                                  // dependence on it would show up.
                                  EXPECT_EQ(git_blob_create_from_buffer(&made, other.repo.get(), text.data(), text.size()), 0);
                                  return true;
                                }};
    const auto filed = sb::condense_to_shadow(o.repo.get(), cp, std::nullopt, g.outside() / "none", &stored);
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_OBJECT_CREATION, 1);
    ASSERT_TRUE(filed) << filed.error().message;
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(branch_moved_first);
    const std::string ref(sb::kShadowRef);
    // The line feed puts back the one the `git` helper removed, so the text is compared whole.
    EXPECT_EQ(g.git({"show", ref + ":cd/111111-2222-4333-8444-555555555555/0/checkpoint.json"}) + "\n", text);
    g.git({"fsck", "--strict", "--no-dangling"});
  }
}

TEST(CommitCaptureShadowBranch, CountsALegacyDirectoryOnce) {
  GitRepo g;
  Opened o(g.root());
  const std::string id = "cd111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(id), std::nullopt, g.outside() / "none"));
  // Rewrite the tip so the checkpoint directory also holds checkpoint.json itself.
  const std::string ref(sb::kShadowRef);
  // The blob of filing 0 is used again, so the added entry names an object that exists.
  const std::string blob = g.git({"rev-parse", ref + ":cd/111111-2222-4333-8444-555555555555/0/checkpoint.json"});
  // These steps change the branch without a checkout: the tip's tree is loaded into the index, one
  // entry is added by mode and id, the index is written out as a tree, and a commit on top of the
  // old tip takes the branch forward.
  g.git({"read-tree", ref});
  g.git({"update-index", "--add", "--cacheinfo", "100644," + blob + ",cd/111111-2222-4333-8444-555555555555/checkpoint.json"});
  const std::string tree = g.git({"write-tree"});
  const std::string commit = g.git({"commit-tree", tree, "-p", ref, "-m", "legacy"});
  g.git({"update-ref", ref, commit});
  auto count = sb::count_shadow_checkpoints(o.repo.get());
  ASSERT_TRUE(count);
  // The directory now holds both checkpoint.json and 0/checkpoint.json, which must not count as
  // two.
  EXPECT_EQ(*count, 1u);
}

// A filing directory with a gap in its numbers (made outside the store): the next filing takes
// one more than the largest number, and every earlier filing stays.
TEST(CommitCaptureShadowBranch, AGapInTheFilingsNeverReplacesOne) {
  GitRepo g;
  Opened o(g.root());
  const std::string id = "ef111111-2222-4333-8444-555555555555";
  const std::string dir = "ef/111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(id), std::nullopt, g.outside() / "none"));
  const std::string ref(sb::kShadowRef);
  // Add a filing "2" holding other bytes than filing 0.
  const std::string other = g.git({"hash-object", "-w", "--stdin"}, {.at = std::nullopt, .input = "{\"kept\":2}"});
  g.git({"read-tree", ref});
  g.git({"update-index", "--add", "--cacheinfo", "100644," + other + "," + dir + "/2/checkpoint.json"});
  const std::string tree = g.git({"write-tree"});
  g.git({"update-ref", ref, g.git({"commit-tree", tree, "-p", ref, "-m", "by hand"})});

  // Filings 0 and 2 exist. Numbering by how many there are would give 2 and replace the one made
  // by hand; one more than the largest gives 3.
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(id), std::nullopt, g.outside() / "none"));
  EXPECT_EQ(g.git({"ls-tree", "-r", "--name-only", ref}),
            dir + "/0/checkpoint.json\n" + dir + "/2/checkpoint.json\n" + dir + "/3/checkpoint.json\n" + dir +
                "/metadata.json");
  EXPECT_EQ(g.git({"show", ref + ":" + dir + "/2/checkpoint.json"}), "{\"kept\":2}");
  EXPECT_EQ(g.git({"log", "-1", "--format=%s", ref}), "zelk: checkpoint ef111111 (session 3)");
  // The count follows the numbering, not the number of directories: filing 3 makes it 4, although
  // only 0, 2 and 3 exist.
  EXPECT_NE(g.git({"show", ref + ":" + dir + "/metadata.json"}).find("\"session_count\":4"), std::string::npos);
  g.git({"fsck", "--strict", "--no-dangling"});
}

// Ids that cannot be split into a shard of two bytes and a non-empty rest, each on a whole
// character, are refused and file nothing.
TEST(CommitCaptureShadowBranch, IdsThatCannotBeSplitAreRefused) {
  GitRepo g;
  Opened o(g.root());
  // The first three leave no rest after two bytes. In the next two the cut after byte 2 falls
  // inside a character: é takes bytes 2 and 3, and the euro sign takes bytes 1 to 3. The last has
  // a rest that begins with a continuation byte. The literals are split because a hex escape would
  // otherwise take in the digits or letters that follow it.
  for (const std::string id : {"", "a", "ab", "a\xc3\xa9" "123", "\xe2\x82\xac" "12", "ab\x80" "cd"}) {
    auto r = sb::condense_to_shadow(o.repo.get(), checkpoint(id), std::nullopt, g.outside() / "none");
    EXPECT_FALSE(r) << id;
  }
  auto count = sb::count_shadow_checkpoints(o.repo.get());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  // A multi-byte character after the shard is a whole character of the rest.
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint("ab\xe2\x82\xac"), std::nullopt, g.outside() / "none"));
  // By default git prints such path bytes as quoted octal escapes; with quotePath off they come
  // out as they are.
  EXPECT_EQ(g.git({"-c", "core.quotePath=false", "ls-tree", "-r", "--name-only", std::string(sb::kShadowRef)}),
            "ab/\xe2\x82\xac/0/checkpoint.json\nab/\xe2\x82\xac/metadata.json");
}

// The transcripts directory sits in `.zelk`, which travels with the repository: nothing is made
// or read through a link there.
TEST(CommitCaptureShadowBranch, NothingIsMadeOrReadThroughALink) {
  GitRepo g;
  Opened o(g.root());
  const std::string ref(sb::kShadowRef);
  zelk_test::TempDir away;
  const auto zelk_dir = g.root() / ".zelk";
  const auto transcripts = zelk_dir / "transcripts";

  // `.zelk` itself leads out: no directory is made at the other end, the filing has no transcript.
  std::filesystem::create_symlink(away.path(), zelk_dir);
  // Without a hyphen the split is the same: "aa111111" is filed under aa/111111.
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint("aa111111"), std::nullopt, transcripts));
  EXPECT_FALSE(std::filesystem::exists(away / "transcripts"));

  // `.zelk/transcripts` leads out to a transcript: not read.
  std::filesystem::remove(zelk_dir);
  std::filesystem::create_directories(zelk_dir);
  zelk_test::write_text(away / "t" / "x.jsonl", "{\"away\":1}\n");
  std::filesystem::create_symlink(away / "t", transcripts);
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint("bb111111"), std::nullopt, transcripts));

  // A transcript that is a link is passed over for the real one beside it, even when newer.
  std::filesystem::remove(transcripts);
  zelk_test::write_text(transcripts / "real.jsonl", "{\"real\":1}\n");
  // Set back one hour so that the link's target, written moments ago, is the newer file. Choosing
  // by time alone would take the link.
  std::filesystem::last_write_time(transcripts / "real.jsonl",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  std::filesystem::create_symlink(away / "t" / "x.jsonl", transcripts / "newer.jsonl");
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint("cc111111"), std::nullopt, transcripts));

  // Only the third filing has a transcript.jsonl, the one read from a real file in a real
  // directory.
  EXPECT_EQ(g.git({"ls-tree", "-r", "--name-only", ref}),
            "aa/111111/0/checkpoint.json\naa/111111/metadata.json\n"
            "bb/111111/0/checkpoint.json\nbb/111111/metadata.json\n"
            "cc/111111/0/checkpoint.json\ncc/111111/0/transcript.jsonl\ncc/111111/metadata.json");
  EXPECT_EQ(g.git({"show", ref + ":cc/111111/0/transcript.jsonl"}), "{\"real\":1}");
}

// One repository plays both sides: the branch ref is moved between saved tips so that each history
// is built in turn from the same starting commit, and the two are then united.
TEST(CommitCaptureShadowBranch, AClonesFirstFilingBuildsOnTheRemotesAndTwoHistoriesUnite) {
  GitRepo g;
  g.write("a.py", "def a():\n    return 1\n");
  g.git({"add", "a.py"});
  g.git({"commit", "-q", "-m", "one"});
  Opened o(g.root());
  const auto none = g.outside() / "none";
  const std::string base = "aa000000-2222-4333-8444-555555555555";
  const std::string mine = "bb000000-2222-4333-8444-555555555555";
  const std::string theirs = "cc000000-2222-4333-8444-555555555555";
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(base), std::nullopt, none));
  const std::string remote = g.git({"rev-parse", "refs/heads/zelk/checkpoints"});
  // As a clone sees it: the branch only as the remote's.
  g.git({"update-ref", "refs/remotes/origin/zelk/checkpoints", remote});
  // With the local branch deleted, only the remote-tracking ref still leads to the first filing.
  g.git({"update-ref", "-d", "refs/heads/zelk/checkpoints"});
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(mine), std::nullopt, none));
  // The new filing's parent is the remote's tip, so the shared history goes on instead of starting
  // a second root.
  EXPECT_EQ(g.git({"rev-parse", "refs/heads/zelk/checkpoints^"}), remote);

  // A teammate filed `theirs` and a second filing of `base` meanwhile.
  const std::string ours = g.git({"rev-parse", "refs/heads/zelk/checkpoints"});
  // Back to the shared tip, so the next two filings grow a history that knows nothing of `mine`.
  g.git({"update-ref", "refs/heads/zelk/checkpoints", remote});
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(theirs), std::nullopt, none));
  // The later timestamp makes this filing 1 of `base` differ from the filing 1 that our side makes
  // below, so uniting cannot treat them as the same.
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(base, 1700000000001), std::nullopt, none));
  const std::string their_tip = g.git({"rev-parse", "refs/heads/zelk/checkpoints"});
  // ... while ours filed `base` once more under the same number.
  g.git({"update-ref", "refs/heads/zelk/checkpoints", ours});
  ASSERT_TRUE(sb::condense_to_shadow(o.repo.get(), checkpoint(base, 1700000000002), std::nullopt, none));

  auto united = sb::unite_shadow(o.repo.get(), their_tip);
  ASSERT_TRUE(united) << united.error().message;
  EXPECT_TRUE(*united);
  // The incoming tip is the second parent, which shows that a merge commit was made and not a
  // simple move forward.
  EXPECT_EQ(g.git({"rev-parse", "refs/heads/zelk/checkpoints^2"}), their_tip);
  auto count = sb::count_shadow_checkpoints(o.repo.get());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 5u);  // base three times, mine, theirs
  // Filing 0 is common to both sides. Both have a different filing 1, so ours keeps that number
  // and the incoming one becomes 2; metadata.json is rewritten to a count of 3.
  EXPECT_EQ(g.git({"ls-tree", "--name-only", "refs/heads/zelk/checkpoints:aa/000000-2222-4333-8444-555555555555"}),
            "0\n1\n2\nmetadata.json");
  EXPECT_NE(g.git({"show", "refs/heads/zelk/checkpoints:aa/000000-2222-4333-8444-555555555555/metadata.json"})
                .find("\"session_count\":3"),
            std::string::npos);
  // The incoming tip is now an ancestor of the branch, so uniting it again changes nothing and
  // answers false.
  EXPECT_FALSE(*sb::unite_shadow(o.repo.get(), their_tip));  // already inside
  EXPECT_EQ(g.run_git({"fsck", "--strict"}).exit_code, 0);
}

}  // namespace
