// agents.toml as the settings page edits it: the document writer judged by
// Python's tomllib, the commands' list semantics and their errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "support.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_agents/agents_toml.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk_agents {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

GenericProviderConfig entry(std::string id, std::string bin = "prog") {
  GenericProviderConfig c;
  c.id = std::move(id);
  c.label = "Label";
  c.bin = std::move(bin);
  return c;
}

// What Python's own TOML reader makes of the file, as JSON.
zelk::Json tomllib_reads(const stdfs::path& file) {
  zelk::proc::Command c;
  c.program = "python3";
  c.args = {"-c", "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
            file.string()};
  c.timeout = std::chrono::seconds(60);
  auto r = zelk::proc::run(c);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message) << zelk_test::read_text(file);
  if (!r || r->exit_code != 0) return {};
  auto doc = zelk::json::parse(r->out);
  EXPECT_TRUE(doc) << r->out;
  return doc ? *doc : zelk::Json();
}

std::vector<GenericProviderConfig> entries_of(const zelk::Json& doc) {
  std::vector<GenericProviderConfig> out;
  EXPECT_EQ(doc.size(), 1u) << doc.dump();  // the one key `agent`
  for (const auto& item : doc.at("agent")) {
    auto e = generic_provider_config_from_json(zelk::json::from_json(item));
    EXPECT_TRUE(e) << e.error().message;
    if (e) out.push_back(*e);
  }
  return out;
}

TEST(AgentsToml, UpsertAndRemoveWriteAFileThatTomllibReadsBackToTheSameEntries) {
  TempDir home;
  std::vector<GenericProviderConfig> expected;

  GenericProviderConfig full = entry("full", "/opt/bin/agent tool");
  full.label = "Full \"quoted\" \\ back\\slash";
  full.args = {"--print", "{prompt}"};
  full.args_oneshot = std::vector<std::string>{"-p"};
  full.args_stream = std::vector<std::string>{};
  full.args_pty = std::vector<std::string>{"--tty", "--resume", "{resume}"};
  full.classifier_prefs = {{"rust", 3}, {"naïve \"kw\"", -2147483647 - 1}, {"", 2147483647}};
  full.cost_per_1k_in = 3;
  full.cost_per_1k_out = 0.1;
  full.supports_stream = true;
  full.supports_resume = true;
  full.stdout_is_stream_json = true;
  full.env = {{"PLAIN_KEY", "v"}, {"dotted.key", "a=b"}, {"with space", ""}, {"ключ", "значение"}, {"", "empty key"}};
  expected.push_back(full);

  GenericProviderConfig control = entry("ctl\ttab");
  control.label = "line\nbreak\r\x01\x1f\x7f end";
  control.args = {"one"};
  control.cost_per_1k_in = 1e-7;
  control.cost_per_1k_out = 1e20;
  expected.push_back(control);

  expected.push_back(entry("minimal"));
  GenericProviderConfig spaced = entry(" spaced ");
  spaced.label = "";
  expected.push_back(spaced);

  for (const auto& e : expected) ASSERT_TRUE(agents_toml::settings_agents_toml_upsert(home.path(), e));
  const stdfs::path file = home.path() / ".zelk" / "agents.toml";
  EXPECT_EQ(entries_of(tomllib_reads(file)), expected);

  // Replaced in place, then one removed (the id " spaced " only with its spaces).
  GenericProviderConfig changed = entry("minimal", "other");
  changed.supports_pty = true;
  expected[2] = changed;
  ASSERT_TRUE(agents_toml::settings_agents_toml_upsert(home.path(), changed));
  ASSERT_TRUE(agents_toml::settings_agents_toml_remove(home.path(), "spaced"));
  EXPECT_EQ(entries_of(tomllib_reads(file)), expected);
  ASSERT_TRUE(agents_toml::settings_agents_toml_remove(home.path(), " spaced "));
  expected.pop_back();
  EXPECT_EQ(entries_of(tomllib_reads(file)), expected);
  auto read = agents_toml::read_agents_toml(home.path());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, expected);

  // The list reply is the entries' JSON objects in file order.
  auto listed = agents_toml::settings_agents_toml_list(home.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), expected.size());
  EXPECT_EQ((*listed)[0], to_json(expected[0]));

  for (const auto& e : expected) ASSERT_TRUE(agents_toml::settings_agents_toml_remove(home.path(), e.id));
  EXPECT_EQ(zelk_test::read_text(file), "agent = []\n");
  EXPECT_EQ(tomllib_reads(file), zelk::Json::parse(R"({"agent":[]})"));
}

TEST(AgentsToml, DocumentLayout) {
  GenericProviderConfig a = entry("a");
  a.args = {"only"};
  a.args_oneshot = std::vector<std::string>{"-p", "{prompt}"};
  a.classifier_prefs = {{"go", 2}};
  a.cost_per_1k_in = 2;
  GenericProviderConfig b = entry("b");
  b.env = {{"K", "v"}};
  auto text = agents_toml::to_toml({a, b});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[[agent]]\n"
            "id = \"a\"\n"
            "label = \"Label\"\n"
            "bin = \"prog\"\n"
            "args = [\"only\"]\n"
            "args_oneshot = [\n"
            "    \"-p\",\n"
            "    \"{prompt}\",\n"
            "]\n"
            "cost_per_1k_in = 2.0\n"
            "supports_stream = false\n"
            "supports_pty = false\n"
            "supports_resume = false\n"
            "stdout_is_stream_json = false\n"
            "\n"
            "[[agent.classifier_prefs]]\n"
            "keyword = \"go\"\n"
            "score = 2\n"
            "\n"
            "[agent.env]\n"
            "\n"
            "[[agent]]\n"
            "id = \"b\"\n"
            "label = \"Label\"\n"
            "bin = \"prog\"\n"
            "args = []\n"
            "classifier_prefs = []\n"
            "supports_stream = false\n"
            "supports_pty = false\n"
            "supports_resume = false\n"
            "stdout_is_stream_json = false\n"
            "\n"
            "[agent.env]\n"
            "K = \"v\"\n");
  EXPECT_EQ(agents_toml::to_toml({}).value(), "agent = []\n");
}

TEST(AgentsToml, AnEntryWrittenMeanwhileIsKept) {
  // Upsert and remove wait for a writer holding the file's side lock and
  // change the file it left.
  TempDir home;
  const stdfs::path lock_file = home.path() / ".zelk" / ".agents.toml.lock";
  for (const bool upsert : {true, false}) {
    auto taken = zelk::fs::FileLock::acquire(lock_file);
    ASSERT_TRUE(taken);
    std::optional<zelk::fs::FileLock> held(std::move(*taken));
    zelk::Result<void> changed;
    std::thread change([&] {
      changed = upsert ? agents_toml::settings_agents_toml_upsert(home.path(), entry("b"))
                       : agents_toml::settings_agents_toml_remove(home.path(), "b");
    });
    const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
    auto current = agents_toml::read_agents_toml(home.path());
    ASSERT_TRUE(current);
    current->push_back(entry(upsert ? "a" : "c"));
    ASSERT_TRUE(agents_toml::write_agents_toml(home.path(), *current));
    held.reset();
    change.join();
    ASSERT_TRUE(waited) << "agents.toml was changed without its lock";
    ASSERT_TRUE(changed) << changed.error().message;
  }
  auto stored = agents_toml::read_agents_toml(home.path());
  ASSERT_TRUE(stored);
  std::vector<std::string> ids;
  for (const auto& e : *stored) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

TEST(AgentsToml, CommandsOnTheFileAsTheyFindIt) {
  TempDir home;
  const stdfs::path dir = home.path() / ".zelk";
  const stdfs::path file = dir / "agents.toml";

  // No file: an empty list, the directory made, the file not.
  auto listed = agents_toml::settings_agents_toml_list(home.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, zelk::Json::array());
  EXPECT_TRUE(stdfs::is_directory(dir));
  EXPECT_FALSE(stdfs::exists(file));

  struct Case {
    std::string before;
    std::vector<std::string> ids;  // as listed
  };
  const std::vector<Case> reads = {
      {"  \n\t\n", {}},
      {"# only a comment\ntitle = \"x\"\n[other]\nk = 1\n", {}},
      {"[[agent]]\nid = \"a\"\nlabel = \"A\"\nbin = \"a\"\nunknown = 1\n", {"a"}},
  };
  for (const auto& c : reads) {
    zelk_test::write_file(file, c.before);
    auto got = agents_toml::read_agents_toml(home.path());
    ASSERT_TRUE(got) << c.before << got.error().message;
    std::vector<std::string> ids;
    for (const auto& e : *got) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.before;
  }

  // Comments and other keys go with the first rewrite, also when nothing matched.
  zelk_test::write_file(file, "# mine\nother = 1\n");
  ASSERT_TRUE(agents_toml::settings_agents_toml_remove(home.path(), "nobody"));
  EXPECT_EQ(zelk_test::read_text(file), "agent = []\n");

  // Two entries share an id: upsert replaces the first, remove drops both.
  zelk_test::write_file(file, "[[agent]]\nid = \"dup\"\nlabel = \"1\"\nbin = \"a\"\n"
                              "[[agent]]\nid = \"x\"\nlabel = \"2\"\nbin = \"b\"\n"
                              "[[agent]]\nid = \"dup\"\nlabel = \"3\"\nbin = \"c\"\n");
  GenericProviderConfig replacement = entry("dup");
  replacement.label = "new";
  ASSERT_TRUE(agents_toml::settings_agents_toml_upsert(home.path(), replacement));
  auto after = agents_toml::read_agents_toml(home.path()).value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].label, "new");
  EXPECT_EQ(after[2].label, "3");
  ASSERT_TRUE(agents_toml::settings_agents_toml_remove(home.path(), "dup"));
  after = agents_toml::read_agents_toml(home.path()).value();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, "x");

  // A file that does not parse is reported and left as it is.
  const std::string broken = "[[agent]]\nid = \"a\"\n";
  zelk_test::write_file(file, broken);
  for (auto result : {agents_toml::settings_agents_toml_upsert(home.path(), entry("b")),
                      agents_toml::settings_agents_toml_remove(home.path(), "a")}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("parse agents.toml: ")) << result.error().message;
  }
  EXPECT_EQ(zelk_test::read_text(file), broken);
  zelk_test::write_file(file, "agent = []\n\xff\n");
  auto not_utf8 = agents_toml::read_agents_toml(home.path());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message, "read " + file.string() + ": stream did not contain valid UTF-8");

  // A file that cannot be read or replaced (here a directory in its place).
  stdfs::remove(file);
  stdfs::create_directories(file / "inside");
  auto unreadable = agents_toml::settings_agents_toml_list(home.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "read " + file.string() + ": not a regular file");
  auto unwritable = agents_toml::write_agents_toml(home.path(), {entry("a")});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message.starts_with("write " + file.string() + ": ")) << unwritable.error().message;
  EXPECT_TRUE(stdfs::is_directory(file / "inside"));

  // Blank id, then blank program, refused before the file is read.
  struct Refusal {
    std::string id, bin, message;
  };
  for (const auto& r : std::vector<Refusal>{{" \t", " ", "id is required"}, {"ok", "\n", "bin is required"}}) {
    auto refused = agents_toml::settings_agents_toml_upsert(home.path(), entry(r.id, r.bin));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, r.message);
  }
  EXPECT_EQ(agents_toml::read_agents_toml(std::nullopt).error().message, "no HOME / USERPROFILE");
  zelk_test::write_file(home.path() / "file-home", "");
  auto no_dir = agents_toml::settings_agents_toml_list(home.path() / "file-home");
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().message.starts_with("create " + (home.path() / "file-home" / ".zelk").string() + ": "))
      << no_dir.error().message;
}

}  // namespace
}  // namespace zelk_agents
