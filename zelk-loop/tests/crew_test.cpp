// The crew registry: ids from titles, the registry file, starting crews and
// the crew rows.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/crew.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;
using zelk_test::read_text;
using zelk_test::write_file;

// Follows a crew from its title to the rows shown for it. `slugify` turns the title into an id,
// `spawn` returns the crew already holding that id or rewrites the registry file with a new one
// added, `list` puts the built-in main crew before the stored ones, and `crew_rows` joins that
// list with the tasks' counts. Since each new crew means rewriting the whole file, the later tests
// check that a file that cannot be read is refused and left alone, and that processes spawning at
// the same time do not lose each other's crews.
TEST(Crew, SlugifyTable) {
  // Letters are lowered, each run of bytes other than ASCII letters and digits becomes one dash,
  // and dashes at the ends go. So the six bytes of two long dashes between a and b give "a-b", and
  // a title with nothing left gives "crew". That literal is split because the b would otherwise be
  // read as part of the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"  Release Train #2 ", "release-train-2"},
      {"\xC3\x89" "quipe", "quipe"},
      {"!!!", "crew"},
      {"", "crew"},
      {"Main", "main"},
      {"a\xE2\x80\x94\xE2\x80\x94" "b", "a-b"},
      {"Caf\xC3\xA9" " Bar", "caf-bar"},
      {"--x--y--", "x-y"},
      {"\t  ALPHA\n", "alpha"},
  };
  for (const auto& [title, id] : cases) EXPECT_EQ(crew::slugify(title), id) << title;
}

TEST(Crew, RegistryListSpawnAndRows) {
  TempRepo repo;
  const auto registry = CrewRegistry::at(repo.root());
  EXPECT_EQ(registry.path(), repo.root() / ".zelk" / "crew" / "crews.json");
  EXPECT_EQ(registry.list(), std::vector<CrewMeta>{CrewMeta::main()});
  auto rows = crew_rows({}, registry);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(zelk::json::dump(crew_row_to_json(rows[0])),
            R"({"meta":{"id":"main","title":"Main crew","description":null,"created_at":0},)"
            R"("summary":{"crew":"main","total":0,"ready":0,"working":0,"done":0,"paused":0,"blocked":0,)"
            R"("failed":0,"planned":0,"unrunnable":0,"goals":[]}})");

  // The title slugs to "main", which is built in: the caller gets that crew with its own title and
  // time, and no registry file is made.
  EXPECT_EQ(*registry.spawn(" MAIN ", "x", 5), CrewMeta::main());
  EXPECT_FALSE(stdfs::exists(registry.path()));

  const auto train = registry.spawn("Release Train", "ships", 300);
  ASSERT_TRUE(train) << train.error().message;
  EXPECT_EQ(*train, (CrewMeta{"release-train", "Release Train", "ships", 300}));
  // Spawning is idempotent by id, not by title. This spelling also slugs to "release-train", so
  // the stored crew comes back and the new title and time are dropped.
  EXPECT_EQ(*registry.spawn("release  train!", std::nullopt, 999), *train);
  ASSERT_TRUE(registry.spawn("???", std::nullopt, 100));
  EXPECT_EQ(registry.spawn("%%", "other", 1)->created_at, 100);
  ASSERT_TRUE(registry.spawn("Beta", std::nullopt, 100));
  // The file keeps the order of spawning; sorting is left to `list`.
  EXPECT_EQ(read_text(registry.path()),
            "[\n"
            "  {\n    \"id\": \"release-train\",\n    \"title\": \"Release Train\",\n"
            "    \"description\": \"ships\",\n    \"created_at\": 300\n  },\n"
            "  {\n    \"id\": \"crew\",\n    \"title\": \"???\",\n    \"description\": null,\n"
            "    \"created_at\": 100\n  },\n"
            "  {\n    \"id\": \"beta\",\n    \"title\": \"Beta\",\n    \"description\": null,\n"
            "    \"created_at\": 100\n  }\n"
            "]");
  std::vector<std::string> ids;
  for (const auto& c : registry.list()) ids.push_back(c.id);
  // Main comes first, then by creation time. "crew" and "beta" tie at 100 and keep their file
  // order, ahead of "release-train" at 300.
  EXPECT_EQ(ids, (std::vector<std::string>{"main", "crew", "beta", "release-train"}));

  LoopTask t;
  t.id = "t-1";
  // No crew "alpha" was ever registered, while "beta" was.
  t.crew_id = "alpha";
  t.status = "completed";
  LoopTask u = t;
  u.id = "t-2";
  u.crew_id = "beta";
  u.status = "failed";
  rows = crew_rows({t, u}, registry);
  // Four listed crews and one extra row for "alpha", so tasks of an unregistered crew still show
  // up. Its meta is made up from the id, with time 0.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].summary.counts.failed, 1u);
  EXPECT_EQ(rows[4].meta, (CrewMeta{"alpha", "alpha", std::nullopt, 0}));
  EXPECT_EQ(rows[4].summary.counts.done, 1u);
  EXPECT_TRUE(crew_list_text(rows).starts_with(
            R"([{"id":"main","title":"Main crew","description":null,"total":0,"ready":0,"working":0,"done":0,)"
            R"("failed":0},{"id")"));
  EXPECT_TRUE(crew_list_text(rows).ends_with("\"failed\":0}]\n"));
}

TEST(Crew, StoredFileFaults) {
  TempRepo repo;
  const auto registry = CrewRegistry::at(repo.root());
  // A stored "main" is never listed, but a rewrite keeps it.
  write_file(registry.path(), R"([{"id":"main","title":"M","created_at":3},{"id":"z","title":"Z","created_at":2,"x":1}])");
  // The built-in main and "z". The unknown key `x` does not spoil the file.
  EXPECT_EQ(registry.list().size(), 2u);
  ASSERT_TRUE(registry.spawn("New", std::nullopt, 1));
  EXPECT_EQ(registry.stored().size(), 3u);
  EXPECT_EQ(registry.stored()[0].id, "main");

  // Each text makes the whole file unreadable; a single bad entry is not skipped.
  const char* broken[] = {
      R"([{"id":"a","title":"A"}])",                          // no created_at
      R"([{"id":"a","id":"b","title":"A","created_at":1}])",  // repeated key
      "[{",
      R"({"id":"a"})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    write_file(registry.path(), text);
    // `stored` gives an empty list for a broken file just as for an absent one, so it cannot tell
    // a writer whether replacing the file would lose anything. `spawn` must see the fault itself
    // and return it.
    EXPECT_TRUE(registry.stored().empty());
    EXPECT_EQ(registry.list().size(), 1u);
    auto spawned = registry.spawn("Other", std::nullopt, 1);
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().message.find("crews.json"), std::string::npos) << spawned.error().message;
    EXPECT_EQ(read_text(registry.path()), text);
  }
}

TEST(Crew, UnreadableRegistryIsNotReplaced) {
  TempRepo repo;
  const auto registry = CrewRegistry::at(repo.root());
  stdfs::create_directories(registry.path());  // a directory where the file belongs
  EXPECT_TRUE(registry.stored().empty());
  // The path exists but cannot be read, which must not be taken for a registry that was not
  // created yet.
  EXPECT_FALSE(registry.spawn("Other", std::nullopt, 1));
  EXPECT_TRUE(stdfs::is_directory(registry.path()));
}

}  // namespace
}  // namespace zelk_loop

namespace zelk_loop {
namespace {

// Crews spawned by several processes at once are all kept in the registry.
TEST(Crew, CrewsSpawnedAtOnceAreAllRegistered) {
  constexpr int kProcesses = 8;
  testing::TempRepo repo;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    // Separate processes are used because a lock held in one process's memory would pass with
    // threads and still fail here.
    pid_t pid = ::fork();
    if (pid == 0) {
      const auto registry = CrewRegistry::at(repo.root());
      // Each title is distinct, such as "crew 3 4" with the id "crew-3-4", so no spawn finds an
      // existing crew. The child leaves through `_exit`, which runs no destructors or exit
      // handlers, so its copies of the repo object and the test runner are not torn down.
      for (int j = 0; j < 5; ++j)
        if (!registry.spawn("crew " + std::to_string(i) + " " + std::to_string(j), std::nullopt, 1 + j)) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // The registry is counted after the children have ended, and a child that failed a spawn shows
  // up as exit status 1.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 8 processes with 5 crews each make 40 entries. If two of them read the same list and each
  // wrote it back with its own addition, the later write would drop the earlier crew.
  EXPECT_EQ(CrewRegistry::at(repo.root()).stored().size(), static_cast<std::size_t>(kProcesses * 5))
      << "spawned crews were lost";
}

}  // namespace
}  // namespace zelk_loop
