#include <git2.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <pthread.h>

#include <fstream>
#include <functional>

#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "zelk/git_notes_tree.hpp"
#include "code/checkpoint/store.hpp"
#include "code/checkpoint/tests/test_repo.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git.hpp"
#include "zelk/proc.hpp"

namespace zelk::checkpoint {
namespace {

using testing::GitRepo;
using testing::ids_of;
using testing::make_checkpoint;
using testing::make_node;
using testing::read_text;
using testing::ScopedCwd;
using testing::write_file;

CheckpointStore open_store(const GitRepo& repo) {
  auto store = CheckpointStore::open(repo.root());
  EXPECT_TRUE(store) << (store ? "" : store.error().message);
  return std::move(*store);
}

std::string pretty(const CheckpointData& cp) { return *to_pretty_text(cp); }

// Creates `count` empty commits on main with git fast-import, the first
// `noted` of them annotated on refs/notes/zelk with the texts from `note`, in
// one notes commit. Returns the commit ids, oldest first.
template <class NoteText>
std::vector<std::string> fast_import(GitRepo& repo, std::size_t count, std::size_t noted, NoteText note) {
  std::ostringstream s;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string msg = fmt::format("c{}", i);
    s << "commit refs/heads/main\nmark :" << i << "\ncommitter Test <test@example.com> " << 1'700'000'000 + i
      << " +0000\ndata " << msg.size() << "\n" << msg << "\n\n";
  }
  if (noted > 0) {
    s << "commit refs/notes/zelk\ncommitter Test <test@example.com> 1700000000 +0000\ndata 5\nnotes\n";
    for (std::size_t i = 1; i <= noted; ++i) {
      const std::string text = note(i);
      s << "N inline :" << i << "\ndata " << text.size() << "\n" << text << "\n";
    }
    s << "\n";
  }
  repo.git({"fast-import", "--quiet"}, s.str());
  std::vector<std::string> ids;
  std::istringstream lines(repo.git({"rev-list", "--reverse", "main"}));
  for (std::string line; std::getline(lines, line);) ids.push_back(line);
  return ids;
}

git_oid oid_of(const std::string& hex) {
  git_oid oid;
  git_oid_fromstr(&oid, hex.c_str());
  return oid;
}

TEST(CkptStore, NotesWrittenWithLibgit2AgreeWithGit) {
  GitRepo repo;
  const std::string c1 = repo.commit("one", {{"a.rs", "fn a() {}\n"}});
  const std::string c2 = repo.commit("two", {{"b.rs", "fn b() {}\n"}});
  auto store = open_store(repo);
  EXPECT_EQ(store.count(), 0u);

  CheckpointData cp = make_checkpoint("0b6f5d0e-1111-4222-8333-944445555666", 1'700'000'000'000ULL,
                                      {make_node("node1_0000000000000001", "a", "a.rs", 1, 1)});
  cp.file_oids["a.rs"] = "v3:" + repo.git({"hash-object", "a.rs"});
  ASSERT_TRUE(store.add_note(c1, cp));

  auto shown = repo.run_git({"notes", "--ref=zelk", "show", c1});
  ASSERT_TRUE(shown.success()) << shown.err;
  EXPECT_EQ(shown.out, pretty(cp));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>", "refs/notes/zelk"}),
            "Zelk Agent <agent@zelk.dev>|Zelk Agent <agent@zelk.dev>");
  auto fsck = repo.run_git({"fsck", "--strict", "--no-progress"});
  EXPECT_TRUE(fsck.success()) << fsck.out << fsck.err;
  EXPECT_EQ(fsck.err.find("error"), std::string::npos) << fsck.err;

  EXPECT_EQ(store.note_checkpoint(c1), cp);
  EXPECT_EQ(store.checkpoint_for_commit("HEAD~1"), cp);
  EXPECT_EQ(store.checkpoint_for_commit(c1.substr(0, 10)), cp);
  EXPECT_FALSE(store.checkpoint_for_commit("HEAD"));
  EXPECT_FALSE(store.checkpoint_for_commit("no-such-branch"));

  // A note of another tool is counted but never read as a checkpoint.
  repo.git({"notes", "--ref=zelk", "add", "-m", "not a checkpoint", c2});
  EXPECT_EQ(store.count(), 2u);
  EXPECT_FALSE(store.note_checkpoint(c2));
  auto all = store.get_all_checkpoints();
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), std::vector<std::string>{cp.id});

  // Bad targets are refused before anything is written.
  EXPECT_FALSE(store.add_note("1234", cp));
  EXPECT_FALSE(store.add_note(std::string(40, 'e'), cp));
  EXPECT_EQ(store.count(), 2u);
}

TEST(CkptStore, ThousandsOfNotesInFanOutTreesAreAllFound) {
  GitRepo repo;
  constexpr std::size_t kNotes = 3000;
  auto note = [](std::size_t i) {
    return *to_pretty_text(make_checkpoint(fmt::format("id-{:04}", i), 1'700'000'000'000ULL + i,
                                           {make_node(fmt::format("node1_{:016x}", i), "f", "f.rs")}));
  };
  auto commits = fast_import(repo, kNotes + 1, kNotes, note);
  ASSERT_EQ(commits.size(), kNotes + 1);

  // git keeps this many notes in fan-out subdirectories.
  const std::string top = repo.git({"ls-tree", "refs/notes/zelk"});
  ASSERT_NE(top.find(" tree "), std::string::npos) << top.substr(0, 200);

  auto store = open_store(repo);
  EXPECT_EQ(store.count(), kNotes);
  auto all = store.get_all_checkpoints();
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), kNotes);
  EXPECT_EQ(all->front().id, "id-3000");
  EXPECT_EQ(all->back().id, "id-0001");
  std::set<std::string> ids;
  for (const auto& cp : *all) ids.insert(cp.id);
  EXPECT_EQ(ids.size(), kNotes);
  EXPECT_EQ(store.note_checkpoint(commits[1233])->id, "id-1234");

  // A note added by the store lands inside the fan-out and git reads it.
  const CheckpointData added = make_checkpoint("id-new", 1'600'000'000'000ULL);
  ASSERT_TRUE(store.add_note(commits.back(), added));
  EXPECT_EQ(repo.run_git({"notes", "--ref=zelk", "show", commits.back()}).out, pretty(added));
  auto fsck = repo.run_git({"fsck", "--strict", "--no-progress"});
  EXPECT_TRUE(fsck.success()) << fsck.err;
  const std::string listed = repo.git({"notes", "--ref=zelk", "list"});
  EXPECT_EQ(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) + 1, kNotes + 1);
  EXPECT_EQ(store.count(), kNotes + 1);

  auto latest = store.latest_checkpoints(2);
  ASSERT_TRUE(latest);
  EXPECT_EQ(ids_of(*latest), (std::vector<std::string>{"id-new", "id-3000"}));
  auto everything = store.get_all_checkpoints();
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->size(), kNotes + 1);
  EXPECT_EQ(everything->back().id, "id-new");
}

std::string hex_of(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

// Stores commits whose ids begin with `prefix`, two for each hex digit that
// follows it: the first of each digit, then the second of each. Candidates are
// hashed in memory and only the matching ones are written.
std::vector<std::string> commits_with_prefix(git_repository* r, const std::string& prefix) {
  zelk::git::TreeBuilder builder;
  EXPECT_EQ(git_treebuilder_new(zelk::git::out_ptr(builder), r, nullptr), 0);
  git_oid empty;
  EXPECT_EQ(git_treebuilder_write(&empty, builder.get()), 0);
  git_odb* odb = nullptr;
  EXPECT_EQ(git_repository_odb(&odb, r), 0);
  std::map<char, std::vector<std::string>> by_digit;
  std::size_t found = 0;
  for (int i = 0; found < 32; ++i) {
    const std::string body = fmt::format("tree {}\nauthor T <t@e.x> 1700000000 +0000\ncommitter T <t@e.x> 1700000000 +0000\n\nd{}\n",
                                         hex_of(empty), i);
    git_oid id;
    EXPECT_EQ(git_odb_hash(&id, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
    const std::string hex = hex_of(id);
    if (!hex.starts_with(prefix) || by_digit[hex[prefix.size()]].size() == 2) continue;
    EXPECT_EQ(git_odb_write(&id, odb, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
    by_digit[hex[prefix.size()]].push_back(hex);
    ++found;
  }
  git_odb_free(odb);
  std::vector<std::string> out;
  for (std::size_t round = 0; round < 2; ++round)
    for (const auto& [digit, ids] : by_digit) out.push_back(ids[round]);
  return out;
}

// Whether the directory of the notes tree holds a subtree.
bool fanned_out(git_repository* r, const std::string& ref, const std::string& dir = "") {
  zelk::git::Object obj;
  EXPECT_EQ(git_revparse_single(zelk::git::out_ptr(obj), r, (ref + ":" + dir).c_str()), 0);
  const auto* tree = reinterpret_cast<const git_tree*>(obj.get());
  for (std::size_t i = 0; tree && i < git_tree_entrycount(tree); ++i)
    if (git_tree_entry_type(git_tree_entry_byindex(tree, i)) == GIT_OBJECT_TREE) return true;
  return false;
}

TEST(CkptStore, NotesTreeIsLaidOutAsGitLaysItOut) {
  // The same writes and removals go through the store on refs/notes/zelk and
  // through git's own notes commands on refs/notes/git; after every step the
  // two notes trees must be the same tree.
  GitRepo repo;
  auto regular = fast_import(repo, 100, 0, [](std::size_t) { return std::string(); });
  auto store = open_store(repo);
  git_repository* r = store.repository();
  const auto dense = commits_with_prefix(r, "ab");

  struct Step {
    std::string commit;
    std::optional<CheckpointData> note;  // nullopt: remove
  };
  std::vector<Step> steps;
  std::size_t written = 0;
  auto add = [&](const std::string& commit) {
    ++written;  // each later write carries an older time, so only the order of writes ranks them
    steps.push_back({commit, make_checkpoint(fmt::format("cp-{}", written), 1'800'000'000'000ULL - written)});
  };
  for (const auto& c : regular) add(c);
  for (const auto& c : dense) add(c);
  // Down to one note whose id begins with the rarest first digit, then that
  // note rewritten: git folds the whole tree back to flat there.
  std::map<char, std::vector<std::string>> by_first;
  for (const auto& c : regular) by_first[c[0]].push_back(c);
  const auto rarest = std::min_element(by_first.begin(), by_first.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
  ASSERT_GE(rarest->second.size(), 2u);
  for (std::size_t i = 0; i + 1 < rarest->second.size(); ++i) steps.push_back({rarest->second[i], std::nullopt});
  add(rarest->second.back());

  zelk::git::Signature sig;
  ASSERT_EQ(git_signature_now(zelk::git::out_ptr(sig), "Test", "test@example.com"), 0);
  auto tree_of = [&](const char* ref) {
    zelk::git::Object tree;
    EXPECT_EQ(git_revparse_single(zelk::git::out_ptr(tree), r, (std::string(ref) + "^{tree}").c_str()), 0);
    return tree ? hex_of(*git_object_id(tree.get())) : std::string();
  };

  std::vector<std::string> ours;
  std::vector<std::string> blobs;
  std::optional<std::size_t> root_fans_out_at;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    git_oid target = oid_of(step.commit);
    if (step.note) {
      ASSERT_TRUE(store.add_note(step.commit, *step.note));
      git_oid blob;
      const std::string text = pretty(*step.note);
      ASSERT_EQ(git_blob_create_from_buffer(&blob, r, text.data(), text.size()), 0);
      blobs.push_back(hex_of(blob));
    } else {
      ASSERT_TRUE(git::notes_tree::write(r, kNotesRef, target, nullptr, sig.get()));
      blobs.emplace_back();
    }
    ours.push_back(tree_of("refs/notes/zelk"));
    if (!root_fans_out_at && fanned_out(r, "refs/notes/zelk")) {
      root_fans_out_at = i;
      // Every note moved into the subtrees; the one just written is still the latest.
      auto latest = store.latest_checkpoints(2);
      ASSERT_TRUE(latest);
      EXPECT_EQ(ids_of(*latest), (std::vector<std::string>{step.note->id, steps[i - 1].note->id}));
    }
    if (i + 1 == regular.size() + dense.size()) {
      // Both levels fanned out; git finds notes at either depth.
      EXPECT_TRUE(fanned_out(r, "refs/notes/zelk", "ab"));
      EXPECT_EQ(repo.run_git({"notes", "--ref=zelk", "show", dense.back()}).out, pretty(*step.note));
      EXPECT_EQ(repo.run_git({"notes", "--ref=zelk", "show", regular[0]}).out, pretty(*steps[0].note));
    }
  }
  ASSERT_TRUE(root_fans_out_at);
  EXPECT_FALSE(fanned_out(r, "refs/notes/zelk"));  // folded back by the last rewrite

  // git's side in one shell loop: a process started from this test costs far
  // more than one started from a shell.
  std::string script;
  for (std::size_t i = 0; i < steps.size(); ++i)
    script += steps[i].note ? "add " + blobs[i] + " " + steps[i].commit + "\n" : "remove - " + steps[i].commit + "\n";
  proc::Command loop;
  loop.program = "sh";
  loop.args = {"-c",
               "while read -r op blob commit; do\n"
               "  if [ \"$op\" = add ]; then git notes --ref=git add -f -C \"$blob\" \"$commit\" || exit 1\n"
               "  else git notes --ref=git remove \"$commit\" 2>/dev/null || exit 1; fi\n"
               "  git rev-parse 'refs/notes/git^{tree}' || exit 1\n"
               "done"};
  loop.cwd = repo.root();
  loop.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.home().string()}, {"GIT_AUTHOR_NAME", "Test"},
              {"GIT_AUTHOR_EMAIL", "test@example.com"}, {"GIT_COMMITTER_NAME", "Test"},
              {"GIT_COMMITTER_EMAIL", "test@example.com"}};
  loop.stdin_data = script;
  loop.timeout = std::chrono::seconds(120);
  auto theirs = proc::run(loop);
  ASSERT_TRUE(theirs && theirs->success()) << (theirs ? theirs->err : theirs.error().message);
  std::istringstream lines(theirs->out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, ours.size());
    ASSERT_EQ(ours[i], line) << "step " << i;
  }
  EXPECT_EQ(i, steps.size());

  const std::string listed = repo.git({"notes", "--ref=zelk", "list"});
  EXPECT_EQ(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) + 1,
            regular.size() + dense.size() - (rarest->second.size() - 1));
  auto fsck = repo.run_git({"fsck", "--strict", "--no-progress"});
  EXPECT_TRUE(fsck.success()) << fsck.err;
  EXPECT_EQ(fsck.err.find("error"), std::string::npos) << fsck.err;
}

TEST(CkptStore, LatestFollowsTheOrderOfWritesNotTimestamps) {
  GitRepo repo;
  const std::string c1 = repo.commit("one");
  const std::string c2 = repo.commit("two");
  const std::string c3 = repo.commit("three");
  auto store = open_store(repo);

  auto none = store.latest_checkpoints(3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto no_latest = store.latest_checkpoint();
  ASSERT_TRUE(no_latest);
  EXPECT_FALSE(*no_latest);

  ASSERT_TRUE(store.add_note(c1, make_checkpoint("first", 3'000'000'000'000ULL)));
  ASSERT_TRUE(store.add_note(c2, make_checkpoint("second", 2'000'000'000'000ULL)));
  ASSERT_TRUE(store.add_note(c3, make_checkpoint("third", 1'000'000'000ULL)));  // seconds, the oldest time

  auto two = store.latest_checkpoints(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(ids_of(*two), (std::vector<std::string>{"third", "second"}));
  EXPECT_TRUE(store.latest_checkpoints(0)->empty());
  auto all = store.get_all_checkpoints();
  EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"first", "second", "third"}));

  // Rewriting the note of c1 moves it to the front; its old text is not listed again.
  CheckpointData rewritten = make_checkpoint("first", 3'000'000'000'000ULL);
  rewritten.intent = "rewritten";
  ASSERT_TRUE(store.add_note(c1, rewritten));
  auto latest = store.latest_checkpoint();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ(**latest, rewritten);
  auto ten = store.latest_checkpoints(10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ids_of(*ten), (std::vector<std::string>{"first", "third", "second"}));
  EXPECT_EQ((*ten)[0].intent, "rewritten");
}

// A reader that knows some blobs by id: those are never read, the others are
// (from several threads), and the walk keeps what either gave, in the order
// and with the refusals of a walk that reads every blob.
TEST(CkptStore, LatestReadsOnlyTheNotesItsReaderDoesNotKnow) {
  GitRepo repo;
  constexpr std::size_t kNotes = 12;
  auto commits = fast_import(repo, kNotes + 1, 0, [](std::size_t) { return std::string(); });
  auto store = open_store(repo);
  for (std::size_t i = 0; i < kNotes; ++i)
    ASSERT_TRUE(store.add_note(commits[i], make_checkpoint(fmt::format("cp-{}", i), 1'000 + i)));
  ASSERT_TRUE(store.add_note_text(commits[kNotes], "no checkpoint"));
  auto plain = store.latest_checkpoints(20);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), kNotes);

  // Every other checkpoint's blob is known, and comes back with another intent.
  std::map<std::string, std::string> commit_of;  // blob -> annotated commit
  std::istringstream lines(repo.git({"notes", "--ref=zelk", "list"}));
  for (std::string blob, commit; lines >> blob >> commit;) commit_of[blob] = commit;
  std::set<std::string> known_ids;
  for (std::size_t i = 0; i < kNotes; i += 2) known_ids.insert(fmt::format("cp-{}", i));
  std::mutex mutex;
  std::set<std::string> read;
  NoteReader reader;
  reader.known = [&](const std::string& blob) -> std::optional<CheckpointData> {
    auto cp = store.note_checkpoint(commit_of.at(blob));
    if (!cp || !known_ids.contains(cp->id)) return std::nullopt;
    cp->intent = "known";
    return cp;
  };
  reader.read = [&](const NoteBlob& blob) {
    const std::lock_guard lock(mutex);
    read.insert(blob.id());
    return blob.read();
  };
  auto mixed = store.latest_checkpoints(20, reader);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(ids_of(*mixed), ids_of(*plain));
  for (const auto& cp : *mixed) EXPECT_EQ(cp.intent == "known", known_ids.contains(cp.id)) << cp.id;
  std::set<std::string> want_read;
  for (const auto& [blob, commit] : commit_of) {
    auto cp = store.note_checkpoint(commit);
    if (!cp || !known_ids.contains(cp->id)) want_read.insert(blob);
  }
  EXPECT_EQ(read, want_read);
}

TEST(CkptStore, LatestLooksPastAWalkOfOnlyRemovals) {
  GitRepo repo;
  constexpr std::size_t kRemoved = 130;
  auto commits = fast_import(repo, kRemoved + 1, 0, [](std::size_t) { return std::string(); });
  auto store = open_store(repo);
  ASSERT_TRUE(store.add_note(commits[0], make_checkpoint("survivor", 1'000)));
  for (std::size_t i = 1; i <= kRemoved; ++i)
    ASSERT_TRUE(store.add_note(commits[i], make_checkpoint(fmt::format("gone-{}", i), 2'000 + i)));

  zelk::git::Signature sig;
  ASSERT_EQ(git_signature_now(zelk::git::out_ptr(sig), "Test", "test@example.com"), 0);
  for (std::size_t i = 1; i <= kRemoved; ++i) {
    git_oid target = oid_of(commits[i]);
    ASSERT_EQ(git_note_remove(store.repository(), "refs/notes/zelk", sig.get(), sig.get(), &target), 0);
  }

  // The newest 130 notes commits only removed notes: the walk passes them
  // and the removed notes' own writes, and finds the note that is left.
  auto latest = store.latest_checkpoints(5);
  ASSERT_TRUE(latest);
  EXPECT_EQ(ids_of(*latest), std::vector<std::string>{"survivor"});
}

TEST(CkptStore, NearestCheckpointPrefersLaterCommitsThatContainTheTarget) {
  GitRepo repo;
  std::vector<std::string> c;
  for (int i = 0; i < 6; ++i) c.push_back(repo.commit(fmt::format("c{}", i)));
  repo.git({"checkout", "-q", "-b", "side", c[1]});
  const std::string side = repo.commit("side");
  repo.git({"checkout", "-q", "main"});

  struct Case {
    const char* name;
    std::vector<std::string> noted;  // commits that get a note named after them
    std::string target;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"own note", {c[1], c[2], c[3]}, c[2], c[2]},
      {"parent and child", {c[1], c[3]}, c[2], c[3]},
      {"parent and grandparent", {c[0], c[1]}, c[2], c[1]},
      {"later wins over nearer earlier", {c[1], c[5]}, c[2], c[5]},
      {"nearest later", {c[5], c[4]}, c[2], c[4]},
      {"unrelated branch ignored", {side}, c[2], std::nullopt},
      {"only earlier, on a branch tip", {c[0]}, side, c[0]},
  };
  auto store = open_store(repo);
  for (const auto& tc : cases) {
    repo.run_git({"update-ref", "-d", "refs/notes/zelk"});
    for (const auto& id : tc.noted) ASSERT_TRUE(store.add_note(id, make_checkpoint(id, 1'000)));
    auto got = store.get_checkpoint_for_commit(tc.target);
    if (tc.expected) {
      ASSERT_TRUE(got) << tc.name;
      EXPECT_EQ(got->id, *tc.expected) << tc.name;
    } else {
      EXPECT_FALSE(got) << tc.name;
    }
  }
  EXPECT_FALSE(store.get_checkpoint_for_commit("not-a-revision"));
}

TEST(CkptStore, MissingNotesRefReadsAsEmpty) {
  GitRepo repo;
  repo.commit("one");
  auto store = open_store(repo);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_TRUE(store.get_all_checkpoints()->empty());
  EXPECT_TRUE(store.latest_checkpoints(4)->empty());
  EXPECT_EQ(*store.compact_history(0), 0u);
  EXPECT_FALSE(store.get_checkpoint_for_commit("HEAD"));
  EXPECT_FALSE(store.checkpoint_for_commit("HEAD"));
}

TEST(CkptStore, NotesRefThatIsNoCommitIsAnErrorOnlyWhereItMustBe) {
  GitRepo repo;
  const std::string c1 = repo.commit("one");
  const std::string blob = repo.git({"hash-object", "-w", "--stdin"}, "not a commit");
  repo.git({"update-ref", "refs/notes/zelk", blob});
  auto store = open_store(repo);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_FALSE(store.get_all_checkpoints());
  EXPECT_FALSE(store.latest_checkpoints(3));
  EXPECT_FALSE(store.compact_history(0));
  EXPECT_FALSE(store.note_checkpoint(c1));
  EXPECT_FALSE(store.get_checkpoint_for_commit("HEAD"));
  // Writing would replace what the ref points at; it is refused instead.
  EXPECT_FALSE(store.add_note(c1, make_checkpoint("x", 1)));
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk"}), blob);
}

TEST(CkptStore, ForeignEntriesInTheNotesTreeAreSkippedWithoutHanging) {
  GitRepo repo;
  auto commits = fast_import(repo, 3, 0, [](std::size_t) { return std::string(); });
  // A notes tree that another hand filled: a note, a file whose name is no
  // object id, and one whose name has the right length but is not hex.
  std::ostringstream s;
  const std::string good = pretty(make_checkpoint("good", 1'000));
  s << "commit refs/notes/zelk\ncommitter Test <test@example.com> 1700000000 +0000\ndata 5\nnotes\n"
    << "M 644 inline " << commits[0] << "\ndata " << good.size() << "\n" << good << "\n"
    << "M 644 inline README\ndata 5\nhello\n"
    // A checkpoint text followed by a NUL byte and more: not a checkpoint.
    << "M 644 inline " << commits[1] << "\ndata " << good.size() + 5 << "\n" << good << std::string("\0junk", 5) << "\n"
    << "M 644 inline " << std::string(40, 'z') << "\ndata 2\nzz\n\n";
  repo.git({"fast-import", "--quiet"}, s.str());

  auto store = open_store(repo);
  EXPECT_GE(store.count(), 1u);
  auto all = store.get_all_checkpoints();
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), std::vector<std::string>{"good"});
  auto nearest = store.get_checkpoint_for_commit(commits[2]);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->id, "good");
  EXPECT_EQ(store.checkpoint_for_commit(commits[0])->id, "good");
  EXPECT_FALSE(store.note_checkpoint(commits[1]));

  // A write keeps what is not a note of its own where it was.
  ASSERT_TRUE(store.add_note(commits[2], make_checkpoint("third", 2'000)));
  EXPECT_EQ(repo.git({"show", "refs/notes/zelk:README"}), "hello");
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk:" + std::string(40, 'z')}),
            repo.git({"rev-parse", "refs/notes/zelk~1:" + std::string(40, 'z')}));
  EXPECT_EQ(store.note_checkpoint(commits[2])->id, "third");
}

// Runs `fn` on a thread of its own with a stack of `bytes`.
void run_on_stack(std::size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(CkptStore, NotesNamedAlikeToTheLastDigitsFanOutNoFurtherThanNamesAllow) {
  // A pushed notes tree whose names share ever longer prefixes with a commit's
  // id, so that every level down to the last two digits would fan out.
  GitRepo repo;
  const std::string c = repo.commit("one");
  const std::string hex = "0123456789abcdef";
  std::vector<std::string> names;
  for (std::size_t depth = 0; depth + 2 <= 40; depth += 2) {
    for (char x : hex) {
      if (x == c[depth] && depth + 2 < 40) continue;  // the chain itself fills this slot
      for (char y : {'0', '1'}) {
        std::string name = c.substr(0, depth) + x + y;
        name += std::string(40 - name.size(), 'e');
        if (name != c) names.push_back(name);
      }
    }
  }
  std::ostringstream s;
  s << "blob\nmark :1\ndata 5\nother\n"
    << "commit refs/notes/zelk\ncommitter Test <test@example.com> 1700000000 +0000\ndata 5\nnotes\n";
  for (const auto& name : names) s << "M 644 :1 " << name << "\n";
  s << "\n";
  repo.git({"fast-import", "--quiet"}, s.str());

  auto store = open_store(repo);
  ASSERT_TRUE(store.add_note(c, make_checkpoint("alike", 1)));
  EXPECT_EQ(store.note_checkpoint(c)->id, "alike");
  EXPECT_EQ(store.count(), names.size() + 1);
  std::istringstream paths(repo.git({"ls-tree", "-r", "--name-only", "refs/notes/zelk"}));
  std::size_t files = 0;
  for (std::string path; std::getline(paths, path); ++files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_GE(name.size(), 2u) << path;
    EXPECT_EQ(path.size() - std::count(path.begin(), path.end(), '/'), 40u) << path;
  }
  EXPECT_EQ(files, names.size() + 1);
  EXPECT_EQ(repo.run_git({"notes", "--ref=zelk", "show", c}).out, pretty(make_checkpoint("alike", 1)));
}

TEST(CkptStore, DeeplyNestedNotesTreeIsWalkedWithoutExhaustingTheStack) {
  GitRepo repo;
  const std::string c1 = repo.commit("one");
  auto store = open_store(repo);
  git_repository* r = store.repository();
  // A notes tree that another hand nested far deeper than any fan-out: one
  // checkpoint at the bottom of 2000 directories, walked on a 128 KiB stack.
  // A walk that recursed would need more than 64 bytes of stack per level;
  // every recursive walk does.
  constexpr int kDepth = 2000;
  constexpr std::size_t kStack = 128 * 1024;
  const std::string text = pretty(make_checkpoint("deep", 1'000));
  git_oid id;
  ASSERT_EQ(git_blob_create_from_buffer(&id, r, text.data(), text.size()), 0);
  git_filemode_t mode = GIT_FILEMODE_BLOB;
  for (int depth = 0; depth < kDepth; ++depth) {
    zelk::git::TreeBuilder builder;
    ASSERT_EQ(git_treebuilder_new(zelk::git::out_ptr(builder), r, nullptr), 0);
    ASSERT_EQ(git_treebuilder_insert(nullptr, builder.get(), depth == 0 ? c1.c_str() : "d", &id, mode), 0);
    ASSERT_EQ(git_treebuilder_write(&id, builder.get()), 0);
    mode = GIT_FILEMODE_TREE;
  }
  zelk::git::Tree tree;
  ASSERT_EQ(git_tree_lookup(zelk::git::out_ptr(tree), r, &id), 0);
  zelk::git::Signature sig;
  ASSERT_EQ(git_signature_now(zelk::git::out_ptr(sig), "Test", "test@example.com"), 0);
  git_oid commit;
  ASSERT_EQ(git_commit_create(&commit, r, "refs/notes/zelk", sig.get(), sig.get(), nullptr, "notes", tree.get(), 0,
                              nullptr),
            0);

  Result<std::vector<CheckpointData>> all = std::vector<CheckpointData>{};
  run_on_stack(kStack, [&] { all = store.get_all_checkpoints(); });
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(ids_of(*all), std::vector<std::string>{"deep"});
}

TEST(CkptStore, CompactionRemovesDoomedNotesByExactId) {
  GitRepo repo;
  std::vector<std::string> c;
  for (int i = 0; i < 6; ++i) c.push_back(repo.commit(fmt::format("c{}", i)));
  auto store = open_store(repo);

  // Newest first: keep-abc, keep-mention, then the doomed abc, old and reformatted.
  ASSERT_TRUE(store.add_note(c[0], make_checkpoint("abc", 1'000)));
  ASSERT_TRUE(store.add_note(c[1], make_checkpoint("old", 2'000)));
  CheckpointData mention = make_checkpoint("keep-mention", 9'000);
  mention.intent = "supersedes abc and old";  // names doomed ids in its text
  ASSERT_TRUE(store.add_note(c[2], mention));
  ASSERT_TRUE(store.add_note(c[3], make_checkpoint("keep-abc", 10'000)));  // contains "abc"
  // A doomed checkpoint whose note is compact JSON written by another hand.
  repo.git({"notes", "--ref=zelk", "add", "-m",
            R"({"id":"reformatted","agent_id":"x","intent":"y","ast_nodes":[],"timestamp":500})", c[4]});
  repo.git({"notes", "--ref=zelk", "add", "-m", "old abc reformatted", c[5]});  // not a checkpoint

  const std::string tip = repo.git({"rev-parse", "refs/notes/zelk"});
  EXPECT_EQ(*store.compact_history(50), 0u);
  EXPECT_EQ(*store.compact_history(5), 0u);
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk"}), tip);

  auto removed = store.compact_history(2);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 3u);
  auto left = store.get_all_checkpoints();
  EXPECT_EQ(ids_of(*left), (std::vector<std::string>{"keep-abc", "keep-mention"}));
  EXPECT_EQ(store.count(), 3u);  // the foreign note stays
}

TEST(CkptStore, CompactionCountsOnlyRemovalsThatHappened) {
  GitRepo repo;
  const std::string c1 = repo.commit("one");
  const std::string c2 = repo.commit("two");
  auto store = open_store(repo);
  ASSERT_TRUE(store.add_note(c1, make_checkpoint("old", 1'000)));
  ASSERT_TRUE(store.add_note(c2, make_checkpoint("new", 2'000)));

  // A held lock on the notes ref makes libgit2 refuse the removal.
  const auto lock = repo.root() / ".git" / "refs" / "notes" / "zelk.lock";
  write_file(lock, "");
  auto refused = store.compact_history(1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, 0u);
  EXPECT_EQ(store.count(), 2u);
  std::filesystem::remove(lock);
  EXPECT_EQ(*store.compact_history(1), 1u);
  EXPECT_EQ(ids_of(*store.get_all_checkpoints()), std::vector<std::string>{"new"});

  // With HEAD on an unborn branch there is no history to search.
  ASSERT_TRUE(store.add_note(c1, make_checkpoint("old", 1'000)));
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  EXPECT_FALSE(store.compact_history(1));
}

TEST(CkptStore, StagedCheckpointLandsOnTheNextHead) {
  GitRepo repo;
  repo.commit("base");
  auto store = open_store(repo);
  ScopedCwd cwd(repo.root());
  const auto staging = repo.root() / ".git" / "ZELK_CTX.json";

  // Nothing staged: nothing to do.
  ASSERT_TRUE(store.commit_staged());
  EXPECT_EQ(store.count(), 0u);

  const CheckpointData cp = make_checkpoint("staged", 1'700'000'000'000ULL);
  ASSERT_TRUE(store.stage_checkpoint(cp));
  EXPECT_EQ(std::filesystem::canonical(store.staging_path()), std::filesystem::canonical(staging));
  EXPECT_EQ(read_text(staging), pretty(cp));
  auto staged = store.read_staged();
  ASSERT_TRUE(staged && *staged);
  EXPECT_EQ(**staged, cp);

  const std::string head = repo.commit("after staging");
  ASSERT_TRUE(store.commit_staged());
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(store.note_checkpoint(head), cp);

  // The note cannot be written: the staging file stays for a retry.
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("retry", 1)));
  const auto lock = repo.root() / ".git" / "refs" / "notes" / "zelk.lock";
  write_file(lock, "");
  EXPECT_FALSE(store.commit_staged());
  EXPECT_TRUE(std::filesystem::exists(staging));
  std::filesystem::remove(lock);
  ASSERT_TRUE(store.commit_staged());
  EXPECT_EQ(store.note_checkpoint(head)->id, "retry");

  // A malformed staging file is an error and stays in place.
  write_file(staging, "{not json");
  EXPECT_FALSE(store.read_staged());
  EXPECT_FALSE(store.commit_staged());
  EXPECT_TRUE(std::filesystem::exists(staging));
}

// The id beside the staging file is given only while the staging file is the
// one it was written with; whatever else happened to either file, the id is
// the record's own or the record's error.
TEST(CkptStore, StagedIdIsAlwaysTheStagedRecordsOwn) {
  GitRepo repo;
  repo.commit("base");
  auto store = open_store(repo);
  const auto staging = store.staging_path();
  const auto side = store.staged_id_path();
  const std::string other_text = pretty(make_checkpoint("secnd", 1'700'000'000'000ULL));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> id;  // nullopt: no record
    bool error = false;
  };
  const std::vector<Case> cases = {
      {"as staged", [] {}, "first"},
      {"replaced by another record of the same size",
       [&] { write_file(staging, other_text); }, "secnd"},
      {"rewritten in place, same size",
       [&] {
         std::ofstream f(staging, std::ios::binary | std::ios::trunc);
         f << other_text;
       },
       "secnd"},
      {"record removed", [&] { std::filesystem::remove(staging); }, std::nullopt},
      {"side file damaged", [&] { write_file(side, "v1 garbage"); }, "first"},
      {"side file without its id line", [&] { write_file(side, read_text(side).substr(0, read_text(side).find('\n'))); },
       "first"},
      {"side file naming another id",
       [&] {
         std::string t = read_text(side);
         write_file(side, t.substr(0, t.find('\n') + 1) + "secnd");
         // The side file is rewritten, the record is not: its identity still matches.
       },
       "first"},
      {"record damaged", [&] { write_file(staging, "{not json"); }, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1'700'000'000'000ULL)));
    ASSERT_TRUE(std::filesystem::exists(side));
    c.change();
    auto id = store.staged_id();
    ASSERT_EQ(static_cast<bool>(id), !c.error) << (id ? "" : id.error().message);
    if (!c.error) {
      EXPECT_EQ(*id, c.id);
    }
    // The record read whole always agrees.
    auto record = store.read_staged();
    ASSERT_EQ(static_cast<bool>(record), !c.error);
    if (record) {
      EXPECT_EQ(*record ? std::optional<std::string>((*record)->id) : std::nullopt, c.id);
    }
  }

  // A side file left by a record that is gone names nothing; a new record
  // staged by whatever means is read for its own id.
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1)));
  const std::string kept_side = read_text(side);
  store.drop_staged();
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_FALSE(std::filesystem::exists(side));
  EXPECT_EQ(*store.staged_id(), std::nullopt);
  write_file(side, kept_side);
  write_file(staging, other_text);
  EXPECT_EQ(*store.staged_id(), "secnd");

  // Ids that need escapes in the record come back as they were.
  for (const std::string& id : {std::string("q\"uote\\back"), std::string("line\nfeed"), std::string("\xc3\xa9t\xc3\xa9")}) {
    ASSERT_TRUE(store.stage_checkpoint(make_checkpoint(id, 1)));
    EXPECT_EQ(*store.staged_id(), id);
  }

  // Attaching the record takes the side file with it.
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1)));
  ASSERT_TRUE(store.commit_staged());
  EXPECT_FALSE(std::filesystem::exists(side));
  EXPECT_EQ(*store.staged_id(), std::nullopt);
}

// The blob stored ahead of a commit is named only for the very text it was
// stored from, and only while the object store holds a blob of that text's
// size under its id: a newer record, a hand edit, a damaged side file or one
// naming what is not there all read as no blob, so the note is then stored
// from the text itself.
TEST(CkptStore, ABlobStoredAheadIsNamedOnlyForItsOwnText) {
  GitRepo repo;
  repo.commit("base");
  auto store = open_store(repo);
  const auto staging = store.staging_path();
  const auto side = store.staged_blob_path();
  const std::string first = pretty(make_checkpoint("first", 1'700'000'000'000ULL));
  const std::string other = pretty(make_checkpoint("other", 1'700'000'000'000ULL));
  const std::string other_blob = repo.git({"hash-object", "-w", "--stdin"}, other);
  const std::string stray_blob = repo.git({"hash-object", "-w", "--stdin"}, std::string("not the record\n"));
  const std::string digest_of_first = crypto::sha256_hex(first);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string text;  // the text asked about
    bool named;        // whether the blob is named for it
  };
  const std::vector<Case> cases = {
      {"as stored", [] {}, first, true},
      {"asked for another text", [] {}, other, false},
      {"a newer record staged", [&] { ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("other", 1'700'000'000'000ULL))); },
       other, false},
      {"record edited in place, same size",
       [&] {
         std::ofstream f(staging, std::ios::binary | std::ios::trunc);
         f << other;
       },
       other, false},
      {"side file removed", [&] { std::filesystem::remove(side); }, first, false},
      {"side file damaged", [&] { write_file(side, "b1 garbage"); }, first, false},
      {"side file of another version", [&] { write_file(side, "b9 " + read_text(side).substr(3)); }, first, false},
      {"side file naming a missing object",
       [&] { write_file(side, "b1 " + digest_of_first + "\n" + std::string(39, '1') + "2"); }, first, false},
      {"side file naming another text's blob", [&] { write_file(side, "b1 " + digest_of_first + "\n" + stray_blob); },
       first, false},
      {"side file naming a commit", [&] { write_file(side, "b1 " + digest_of_first + "\n" + repo.git({"rev-parse", "HEAD"})); },
       first, false},
      {"side file naming a short id", [&] { write_file(side, "b1 " + digest_of_first + "\n" + other_blob.substr(0, 12)); },
       first, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1'700'000'000'000ULL)));
    auto stored = store.store_staged_blob();
    ASSERT_TRUE(stored) << stored.error().message;
    // The blob is git's own for the staged text.
    EXPECT_EQ(*stored, repo.git({"hash-object", "--stdin"}, first));
    EXPECT_EQ(repo.git({"cat-file", "-t", *stored}), "blob");
    c.change();
    const auto named = store.staged_blob_for(c.text);
    EXPECT_EQ(named.has_value(), c.named);
    if (named) {
      EXPECT_EQ(*named, *stored);
    }
  }

  // Attaching the record, or dropping it, takes the side file with it; with
  // nothing staged there is no blob to store.
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1'700'000'000'000ULL)));
  const auto stored = store.store_staged_blob();
  ASSERT_TRUE(stored);
  repo.commit("attach");
  ASSERT_TRUE(store.commit_staged());
  EXPECT_FALSE(std::filesystem::exists(side));
  EXPECT_EQ(repo.git({"notes", "--ref=zelk", "list", "HEAD"}), *stored);
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("first", 1'700'000'000'000ULL)));
  ASSERT_TRUE(store.store_staged_blob());
  store.drop_staged();
  EXPECT_FALSE(std::filesystem::exists(side));
  EXPECT_FALSE(store.store_staged_blob());
  EXPECT_FALSE(store.staged_blob_for(first).has_value());
  repo.git({"fsck", "--strict"});
}

// A record staged from its text made ahead is staged as one written from
// the record, side file and all; a blob stored from that text in memory is
// named as one stored from the staging file, and only once named: a record
// staged after it takes any older name away.
TEST(CkptStore, ARecordsTextHeldInMemoryStagesAndStoresAsTheFileDoes) {
  GitRepo repo;
  repo.commit("base");
  auto store = open_store(repo);
  const CheckpointData cp = make_checkpoint("in-memory", 1'700'000'000'000ULL, {make_node("n", "fn", "a.c")});
  const std::string text = pretty(cp);

  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("older", 1)));
  ASSERT_TRUE(store.store_staged_blob());
  ASSERT_TRUE(store.stage_text(cp.id, text));
  EXPECT_EQ(read_text(store.staging_path()), text);
  EXPECT_FALSE(std::filesystem::exists(store.staged_blob_path())) << "the older record's blob is named no more";
  EXPECT_EQ(*store.staged_id(), cp.id);
  ASSERT_TRUE(std::filesystem::exists(store.staged_id_path()));

  const auto ahead = store.store_blob_ahead(text);
  ASSERT_TRUE(ahead) << ahead.error().message;
  EXPECT_EQ(ahead->blob, repo.git({"hash-object", "--stdin"}, text));
  EXPECT_FALSE(store.staged_blob_for(text).has_value()) << "stored, not named yet";
  ASSERT_TRUE(store.name_staged_blob(*ahead));
  EXPECT_EQ(store.staged_blob_for(text), ahead->blob);
  const std::string named_in_memory = read_text(store.staged_blob_path());
  ASSERT_TRUE(store.store_staged_blob());
  EXPECT_EQ(read_text(store.staged_blob_path()), named_in_memory);

  // A name made for a text that is not the staged record's names nothing for it.
  const std::string other = pretty(make_checkpoint("other", 2));
  const auto other_ahead = store.store_blob_ahead(other);
  ASSERT_TRUE(other_ahead);
  ASSERT_TRUE(store.name_staged_blob(*other_ahead));
  EXPECT_FALSE(store.staged_blob_for(text).has_value());

  repo.commit("attach");
  auto staged = store.read_staged_record(NodeDetail::counted);
  ASSERT_TRUE(staged && *staged);
  const auto note = store.commit_staged(**staged, ahead->blob);
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(*note, ahead->blob);
  EXPECT_EQ(repo.git({"notes", "--ref=zelk", "list", "HEAD"}), ahead->blob);
  repo.git({"fsck", "--strict"});
}

// A large note read as it inflates is the note read whole: loose, from the
// object's stream; packed, read whole instead.
TEST(CkptStore, ALargeNoteReadInPiecesIsTheNoteReadWhole) {
  GitRepo repo;
  const std::string head = repo.commit("base");
  auto store = open_store(repo);
  CheckpointData big = make_checkpoint("large", 1'700'000'000'000ULL);
  // Past the size from which a note is read in pieces (16 MiB).
  for (int i = 0; i < 3'000; ++i) {
    auto n = make_node(fmt::format("node1_{:05}", i), fmt::format("f{}", i), fmt::format("src/{}.c", i % 97), 1, 2);
    n.doc_comment = std::string(5'800, static_cast<char>('a' + i % 26));
    big.ast_nodes.push_back(std::move(n));
  }
  const auto read_latest = [&]() -> std::optional<CheckpointData> {
    const NoteReader reader{{}, [](const NoteBlob& blob) { return blob.read_in_pieces(); }};
    auto latest = store.latest_checkpoints(1, reader);
    if (!latest || latest->size() != 1) return std::nullopt;
    return std::move(latest->front());
  };
  const std::string text = pretty(big);
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  ASSERT_TRUE(store.add_note_text(head, text));
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) repo.git({"repack", "-a", "-d", "-q"});
    const auto pieces = read_latest();
    ASSERT_TRUE(pieces);
    EXPECT_EQ(*pieces, big);
  }
}

TEST(CkptStore, UnbornHeadKeepsTheStagedCheckpoint) {
  GitRepo repo;
  auto store = open_store(repo);
  ScopedCwd cwd(repo.root());
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("early", 1)));
  auto unborn = store.commit_staged();
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error().reason, zelk::Reason::no_commit);
  EXPECT_TRUE(std::filesystem::exists(repo.root() / ".git" / "ZELK_CTX.json"));
  ASSERT_TRUE(store.commit_direct(make_checkpoint("direct", 1)));
  EXPECT_EQ(store.count(), 0u);

  const std::string head = repo.commit("first");
  ASSERT_TRUE(store.commit_direct(make_checkpoint("direct", 1)));
  EXPECT_EQ(store.note_checkpoint(head)->id, "direct");
}

TEST(CkptStore, StagingIsInTheStoresOwnGitDirectoryWhateverTheWorkingDirectory) {
  GitRepo repo;
  repo.commit("base");
  GitRepo elsewhere;  // the process's working directory: another repository
  elsewhere.commit("other");
  ScopedCwd cwd(elsewhere.root());
  auto store = open_store(repo);
  ASSERT_TRUE(store.stage_checkpoint(make_checkpoint("mine", 1)));
  EXPECT_TRUE(std::filesystem::exists(repo.root() / ".git" / "ZELK_CTX.json"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.root() / ".git" / "ZELK_CTX.json"));
  ASSERT_TRUE(store.commit_staged());
  EXPECT_EQ(store.note_checkpoint(repo.git({"rev-parse", "HEAD"}))->id, "mine");

  // A store opened from a subdirectory stages into the repository's git directory.
  std::filesystem::create_directories(repo.root() / "sub");
  auto from_sub = CheckpointStore::open(repo.root() / "sub");
  ASSERT_TRUE(from_sub);
  EXPECT_EQ(std::filesystem::canonical(from_sub->staging_path().parent_path()),
            std::filesystem::canonical(repo.root() / ".git"));
  // git_dir does not search upwards.
  EXPECT_EQ(git_dir(repo.root() / "sub"), repo.root() / "sub" / ".git");

  // A linked worktree stages into its private git directory.
  const auto wt = repo.root().parent_path() / "wt";
  repo.git({"worktree", "add", "-q", "--detach", wt.string()});
  const auto private_dir = std::filesystem::canonical(repo.root() / ".git" / "worktrees" / "wt");
  EXPECT_EQ(std::filesystem::canonical(git_dir(wt)), private_dir);
  auto in_wt = CheckpointStore::open(wt);
  ASSERT_TRUE(in_wt);
  ASSERT_TRUE(in_wt->stage_checkpoint(make_checkpoint("wt", 1)));
  EXPECT_TRUE(std::filesystem::exists(private_dir / "ZELK_CTX.json"));
}

}  // namespace
}  // namespace zelk::checkpoint
