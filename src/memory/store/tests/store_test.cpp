// The memory file's records and the locked store.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "memory/reconcile/reconcile.hpp"
#include "memory/search/search.hpp"
#include "memory/store/store.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::memory {
namespace {

// Exercises the record reader and writer on plain text, the trimming on a document in memory, and
// MemoryStore on temporary git checkouts. The store tests write through the store or the reconcile
// layer and then reload, so what they check has gone through the file. The constant below is a
// complete empty document; the other reader inputs are made from it by replacing exact pieces of
// its text, so its spelling and spacing matter to them.
constexpr std::string_view kEmpty =
    R"({"identity":"","stack":[],"architecture":[],"decisions":[],"conventions":[],"gotchas":[],"context":[],"active_work":[],"last_updated":0})";

std::string with_context(std::string_view entry) {
  // The replaced piece, the context key with its empty array, is 12 characters long, so the count
  // must change with the text. If kEmpty no longer held it, find would answer npos and replace
  // would throw.
  std::string s(kEmpty);
  s.replace(s.find(R"("context":[])"), 12, std::string(R"("context":[)") + std::string(entry) + "]");
  return s;
}

TEST(MemoryRecords, ReaderRefusesWhatTheFormatForbids) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  std::string no_active(kEmpty);
  // The 17 characters include the leading comma, so what remains is still valid JSON and the
  // refusal can only come from the missing key.
  no_active.replace(no_active.find(R"(,"active_work":[])"), 17, "");
  std::string twice(kEmpty);
  // A plain nlohmann parse accepts a repeated key and keeps one value, so the reader has to detect
  // this itself.
  twice.replace(twice.find(R"("gotchas":[])"), 12, R"("gotchas":[],"gotchas":[])");
  const Case cases[] = {
      {"empty document", std::string(kEmpty), true},
      {"missing active_work", no_active, false},
      {"gotchas twice", twice, false},
      {"text after the brace", std::string(kEmpty) + " x", false},
      {"white space after the brace", std::string(kEmpty) + " \n", true},
      {"null importance", with_context(R"({"id":"mem-1","content":"c","tags":[],"added_by":"a","added_at":1,"importance":null})"), false},
      {"negative added_at", with_context(R"({"id":"mem-1","content":"c","tags":[],"added_by":"a","added_at":-1})"), false},
      {"null embedding element", with_context(R"({"id":"mem-1","content":"c","tags":[],"added_by":"a","added_at":1,"embedding":[null]})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_memory(c.text).has_value(), c.ok) << c.name;
}

TEST(MemoryRecords, WriterKeepsTheTableOrderAndDefaults) {
  // The keys come in a different order than the writer uses, with an unknown `timeline` key and
  // without importance, path and author, so one round trip covers ordering, dropping and defaults.
  const std::string in = std::string(R"({"timeline":[1],"last_updated":7,"identity":"x","stack":["c++"],)") +
                         R"("architecture":[{"connects_to":[],"description":"d","kind":"k","name":"n"}],)" +
                         R"("decisions":[{"date":"d","title":"t","description":"x","category":"c"}],)" +
                         R"("conventions":[],"gotchas":[],"active_work":[],)" +
                         R"("context":[{"id":"mem-1","content":"c","tags":[],"added_by":"a","added_at":1,"scope":null,"embedding":[]}]})";
  auto m = read_memory(in);
  ASSERT_TRUE(m) << m.error().message;
  // An absent importance becomes 0.3, while the null importance in the test above is refused. A
  // null scope, in contrast, reads as absent.
  EXPECT_FLOAT_EQ(m->context[0].importance, 0.3f);
  EXPECT_FALSE(m->context[0].scope.has_value());
  // An empty embedding array is kept as a present value and written back, distinct from an entry
  // that has no embedding.
  ASSERT_TRUE(m->context[0].embedding.has_value());
  const std::string out = write_memory(*m);
  // The writer emits only the fields it knows, so the unknown key is lost on the first save.
  EXPECT_EQ(out.find("timeline"), std::string::npos);
  EXPECT_EQ(out.find("\"scope\""), std::string::npos);
  EXPECT_NE(out.find("\"embedding\": []"), std::string::npos);
  // Absent optionals are written in two ways: path and author appear as null, while scope is left
  // out altogether.
  EXPECT_NE(out.find("\"path\": null"), std::string::npos);
  EXPECT_NE(out.find("\"author\": null"), std::string::npos);
  EXPECT_NE(out.find("\"access_count\": 0,\n      \"importance\": 0.3"), std::string::npos) << out;
  EXPECT_LT(out.find("\"identity\""), out.find("\"stack\""));
  EXPECT_LT(out.find("\"active_work\""), out.find("\"last_updated\""));
  EXPECT_NE(out.back(), '\n');
}

// Builds an entry whose content equals its id. Passing false for `live` closes it by giving it an
// end time.
MemoryEntry entry(std::string id, std::uint64_t added_at, bool live = true) {
  MemoryEntry e;
  e.id = std::move(id);
  e.content = e.id;
  e.added_by = "t";
  e.added_at = added_at;
  if (!live) e.valid_to = "2026-01-01T00:00:00+00:00";
  return e;
}

TEST(MemoryStore, SaveTrimsSectionsAndActiveWork) {
  ProjectMemory m;
  // Exactly 50 entries, with times 100 to 149, sit at the cap, so trimming must neither drop nor
  // reorder them.
  for (int i = 0; i < 50; ++i) m.gotchas.push_back(entry("g" + std::to_string(i), 100 + i));
  trim_for_save(m, 1000);
  ASSERT_EQ(m.gotchas.size(), 50u);
  EXPECT_EQ(m.gotchas.front().id, "g0");  // untouched, order included

  // The 51st entry pushes the section over the cap. The closed one is dropped, and the rest come
  // out newest first, so g49 with time 149 leads.
  m.gotchas.push_back(entry("closed-old", 1, false));
  trim_for_save(m, 1000);
  ASSERT_EQ(m.gotchas.size(), 50u);
  EXPECT_EQ(m.gotchas.front().id, "g49");  // live newest first
  for (const auto& e : m.gotchas) EXPECT_NE(e.id, "closed-old");

  const std::uint64_t now = 2'000'000;
  // The limit is exclusive: at 2000000 an entry from 1395200 is exactly 604800 seconds old and
  // goes, and one from 1395201 stays. The future entry must stay too, although an unsigned `now -
  // added_at` would wrap to a huge age for it.
  m.active_work = {entry("expired", now - kActiveWorkSeconds), entry("kept", now - kActiveWorkSeconds + 1),
                   entry("future", now + 50)};
  // One more than each cap of 100 and 200. The surplus leaves from the front, so c0 and t0 are the
  // ones lost.
  for (int i = 0; i < 101; ++i) m.architecture.push_back({"c" + std::to_string(i), "k", {}, "", {}});
  for (int i = 0; i < 201; ++i) m.decisions.push_back({"d", "t" + std::to_string(i), "", "", {}});
  trim_for_save(m, now);
  ASSERT_EQ(m.active_work.size(), 2u);
  EXPECT_EQ(m.active_work[0].id, "kept");
  EXPECT_EQ(m.active_work[1].id, "future");
  EXPECT_EQ(m.architecture.front().name, "c1");
  EXPECT_EQ(m.decisions.front().title, "t1");
}

// Each service answers with its own form of nothing: the model with an error, the embedder and the
// key source with an empty optional. Writes then depend on no network and carry no signature.
reconcile::WriteServices no_services() {
  reconcile::WriteServices s;
  s.model = [](std::string_view) -> Result<std::string> { return fail("no model here"); };
  s.embed = [](std::string_view) -> std::optional<std::vector<float>> { return std::nullopt; };
  s.key = [] { return std::optional<zelk_attestation::SigningKey>(); };
  return s;
}

TEST(MemoryStore, AConflictMarkedFileStaysByteForByteAndChangesFailNamingIt) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  const MemoryStore store(repo::Context::at(dir.path()));
  const std::string conflicted = "<<<<<<< HEAD\n" + std::string(kEmpty) + "\n=======\n" + std::string(kEmpty) +
                                 "\n>>>>>>> theirs\n";
  zelk_test::write_text(store.file(), conflicted);

  auto added = reconcile::add_entry_reconciled(store, "context", "a new fact", {}, "me", std::nullopt, no_services());
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find(store.file().string()), std::string::npos) << added.error().message;
  // These test the Result and not a bool inside it. On a readable file, forgetting an unknown id
  // gives a Result holding false, which would still count as true here.
  EXPECT_FALSE(store.set_identity("x", {}));
  EXPECT_FALSE(store.forget("mem-1"));
  EXPECT_FALSE(store.mark_shared("mem-1", "signed"));
  // A search of an unreadable memory finds nothing and writes nothing.
  EXPECT_TRUE(search::search_opts(store, "fact", false, no_services().embed).empty());
  EXPECT_EQ(zelk_test::read_text(store.file()), conflicted);
  // The views see nothing.
  EXPECT_FALSE(store.compact_summary().has_value());
}

TEST(MemoryStore, AFailedSaveIsTheWritersError) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  const MemoryStore store(repo::Context::at(dir.path()));
  // A first write succeeds, so the later failure comes from the blocked path and not from the
  // checkout.
  ASSERT_TRUE(store.set_identity("x", {}));
  // A directory standing at the temporary file's place cannot be renamed over the file.
  std::filesystem::remove(store.file());
  // The directory takes the memory file's own path, and the child keeps it non-empty, so a file
  // cannot be renamed over it.
  std::filesystem::create_directories(store.file() / "blocker");
  auto added = reconcile::add_entry_reconciled(store, "context", "a new fact", {}, "me", std::nullopt, no_services());
  EXPECT_FALSE(added);
}

TEST(MemoryStore, EightWritersAndTwoSearchersLoseNoFact) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  const MemoryStore store(repo::Context::at(dir.path()));
  constexpr int kWriters = 8, kFacts = 5;
  std::atomic<bool> writing{true};
  // Worker threads only count failures; the main thread asserts once after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int f = 0; f < kFacts; ++f) {
        // The number differs for every pair of writer and fact, for example 302 for writer 3 and
        // fact 2.
        const std::string fact = "writer" + std::to_string(w) + " fact" + std::to_string(f) + " unique" +
                                 std::to_string(w * 100 + f);
        // Different sections keep every write clear of the model path.
        const char* sections[] = {"context", "gotcha", "convention", "active_work"};
        auto r = reconcile::add_entry_reconciled(store, sections[(w + f) % 4], fact, {}, "w", std::nullopt,
                                                 no_services());
        if (!r || r->op != reconcile::Op::added) ++failures;
      }
    });
  std::vector<std::thread> searchers;
  for (int s = 0; s < 2; ++s)
    searchers.emplace_back([&] {
      while (writing) (void)search::search_opts(store, "fact", false, no_services().embed);
    });
  for (auto& t : threads) t.join();
  // The searchers loop until this is cleared, so it must come after the writers' joins and before
  // the searchers' own, which would otherwise never return.
  writing = false;
  for (auto& t : searchers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const ProjectMemory m = store.load();
  std::size_t n = 0;
  // The sum over the sections must be 8 * 5 = 40. That is below the cap of 50 for a single
  // section, so trimming cannot hide or cause a loss.
  for (const auto& s : kSections) n += (m.*s.list).size();
  EXPECT_EQ(n, static_cast<std::size_t>(kWriters * kFacts));
}

TEST(MemoryStore, ViewsAndSectionEdits) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  const MemoryStore store(repo::Context::at(dir.path()));
  EXPECT_FALSE(store.compact_summary());
  ASSERT_TRUE(store.set_identity(std::string(1200, 'x'), {"c++"}));
  auto summary = store.compact_summary();
  ASSERT_TRUE(summary);
  // 1200 characters went in and 1003 come back, so the identity was shortened on its way into the
  // file.
  EXPECT_EQ((*summary)["project"].get<std::string>().size(), 1003u);
  EXPECT_EQ((*summary)["entries"]["context"], 0);
  ASSERT_TRUE(store.add_component({"api", "svc", {}, "one", {}}));
  ASSERT_TRUE(store.add_component({"db", "svc", {}, "two", {}}));
  // A component with a known name replaces the old one and moves to the end, hence two components
  // with "three" last.
  ASSERT_TRUE(store.add_component({"api", "svc", {}, "three", {}}));
  ASSERT_TRUE(store.add_timeline({"2026-01-01", "Pick C++", "d", "decision", {}}));
  // The same title and date count as the same decision, even with another description, so nothing
  // is appended.
  ASSERT_TRUE(store.add_timeline({"2026-01-01", "Pick C++", "again", "decision", {}}));
  const ProjectMemory m = store.load();
  ASSERT_EQ(m.architecture.size(), 2u);
  EXPECT_EQ(m.architecture.back().description, "three");
  EXPECT_EQ(m.decisions.size(), 1u);
  // Decisions have no id; their title is what `forget` matches.
  auto forgot = store.forget("Pick C++");
  ASSERT_TRUE(forgot);
  EXPECT_TRUE(*forgot);
  EXPECT_TRUE(store.load().decisions.empty());
  const Json full = store.full_view();
  EXPECT_TRUE(full.contains("timeline"));
  EXPECT_FALSE(full.contains("decisions"));
}

}  // namespace
}  // namespace zelk::memory
