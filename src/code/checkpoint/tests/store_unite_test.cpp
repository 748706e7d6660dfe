// Notes that move with rewritten commits, and two notes histories made one.

#include <gtest/gtest.h>

#include "code/checkpoint/store.hpp"
#include "code/checkpoint/tests/test_repo.hpp"

namespace zelk::checkpoint {
namespace {

using testing::GitRepo;
using testing::make_checkpoint;

std::string pretty(const CheckpointData& cp) { return *to_pretty_text(cp); }

TEST(CkptUnite, NoteTextsTable) {
  const std::string older = pretty(make_checkpoint("old", 1'700'000'000'000ULL));
  const std::string newer = pretty(make_checkpoint("new", 1'700'000'000'001ULL));
  const std::string seconds = pretty(make_checkpoint("sec", 1'800'000'000ULL));  // seconds: later than both
  struct Case {
    const char* name;
    std::string ours, theirs, want;
  };
  const Case cases[] = {
      {"same text", older, older, older},
      {"theirs newer", older, newer, newer},
      {"ours newer", newer, older, newer},
      {"a timestamp in seconds compares as such", newer, seconds, seconds},
      {"a tie keeps ours", older, pretty(make_checkpoint("other", 1'700'000'000'000ULL)), older},
      {"text notes lose no line", "a\nb\n", "b\nc\n", "a\nb\nc\n"},
      {"a checkpoint and text keep both", older, "hand note", older + "\nhand note\n"},
      {"nothing of ours", "", "x\n", "x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unite_note_texts(c.ours, c.theirs), c.want) << c.name;
}

TEST(CkptUnite, CarriesNotesToRewrittenCommits) {
  GitRepo repo;
  const std::string a = repo.commit("a", {{"a.rs", "fn a() {}\n"}});
  const std::string b = repo.commit("b", {{"b.rs", "fn b() {}\n"}});
  const std::string c = repo.commit("c", {{"c.rs", "fn c() {}\n"}});
  const std::string d = repo.commit("d", {{"d.rs", "fn d() {}\n"}});
  auto store = CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  const auto old_a = make_checkpoint("ckpt-a", 1'700'000'000'000ULL);
  const auto old_b = make_checkpoint("ckpt-b", 1'700'000'000'010ULL);
  const auto fresh_d = make_checkpoint("ckpt-d", 1'700'000'000'020ULL);
  const auto old_c = make_checkpoint("ckpt-c", 1'700'000'000'030ULL);
  ASSERT_TRUE(store->add_note(a, old_a));
  ASSERT_TRUE(store->add_note(b, old_b));
  ASSERT_TRUE(store->add_note(c, old_c));
  ASSERT_TRUE(store->add_note(d, fresh_d));
  const std::string before = repo.git({"rev-parse", "refs/notes/zelk"});
  // a -> d: d's own note is newer and stays; b and c squashed into a: the
  // newest of them; a commit without a note carries nothing.
  const std::string e = repo.commit("e");
  auto carried = store->carry_notes({{d, a}, {b, e}, {c, e}, {a, d}, {e, e}});
  ASSERT_TRUE(carried) << carried.error().message;
  EXPECT_EQ(*carried, 2u);
  EXPECT_EQ(store->note_checkpoint(a)->id, "ckpt-d");
  EXPECT_EQ(store->note_checkpoint(e)->id, "ckpt-c");
  EXPECT_EQ(store->note_checkpoint(d)->id, "ckpt-d");
  EXPECT_EQ(store->note_checkpoint(b)->id, "ckpt-b");  // the old commits keep theirs
  // One notes commit for the batch, as git reads it.
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk~1"}), before);
  EXPECT_EQ(repo.git({"notes", "--ref=zelk", "show", e}), pretty(old_c));
  EXPECT_TRUE(repo.run_git({"fsck", "--strict"}).success());
  EXPECT_FALSE(store->carry_notes({{"1234", e}}));
}

TEST(CkptUnite, UnitesTwoNotesHistories) {
  GitRepo repo;
  const std::string a = repo.commit("a", {{"a.rs", "fn a() {}\n"}});
  const std::string b = repo.commit("b", {{"b.rs", "fn b() {}\n"}});
  auto store = CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add_note(a, make_checkpoint("base", 1'700'000'000'000ULL)));
  const std::string base = repo.git({"rev-parse", "refs/notes/zelk"});
  // Theirs: a newer note on a, and a note on b.
  ASSERT_TRUE(store->add_note(a, make_checkpoint("theirs-a", 1'700'000'000'020ULL)));
  ASSERT_TRUE(store->add_note(b, make_checkpoint("theirs-b", 1'700'000'000'005ULL)));
  const std::string theirs = repo.git({"rev-parse", "refs/notes/zelk"});
  // Ours, from the base: an older rewrite of a's note.
  repo.git({"update-ref", "refs/notes/zelk", base});
  ASSERT_TRUE(store->add_note(a, make_checkpoint("ours-a", 1'700'000'000'010ULL)));
  const std::string ours = repo.git({"rev-parse", "refs/notes/zelk"});

  auto united = store->unite_notes(theirs);
  ASSERT_TRUE(united) << united.error().message;
  EXPECT_EQ(*united, Union::Merged);
  EXPECT_EQ(store->note_checkpoint(a)->id, "theirs-a");
  EXPECT_EQ(store->note_checkpoint(b)->id, "theirs-b");
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk^1"}), ours);
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk^2"}), theirs);
  // Now theirs is inside ours, and ours ahead of theirs moves nothing back.
  EXPECT_EQ(*store->unite_notes(theirs), Union::Unchanged);
  EXPECT_EQ(*store->unite_notes(base), Union::Unchanged);
  // A clone without notes takes theirs as they are.
  repo.git({"update-ref", "-d", "refs/notes/zelk"});
  EXPECT_EQ(*store->unite_notes(theirs), Union::FastForward);
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk"}), theirs);
  EXPECT_TRUE(repo.run_git({"fsck", "--strict"}).success());
  EXPECT_FALSE(store->unite_notes(std::string(40, 'e')));
}

}  // namespace
}  // namespace zelk::checkpoint
