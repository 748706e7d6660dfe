// The configuration file on disk and the process facts of ConfigDerudur,
// each test under a temporary HOME.

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::config::BudgetConfig;
using zelk::config::ConfigDerudur;
using zelk::config::ZelkConfig;

// Sets or unsets environment variables for one test and restores them after.
class ScopedEnv {
 public:
  // Puts each touched variable back to its first seen value, or removes it when it did not exist
  // before.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  // Only the first call for a name records anything. If a test sets and then unsets one variable,
  // the value to restore is the one from before both.
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. Nullopt means not set, which differs from set but empty.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using zelk_test::read_text;
using zelk_test::write_file;

// The mask 07777 drops the file type and keeps the permission, set-id and sticky bits. If stat
// fails, the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Most of these tests call the forms without a context, which read the process's environment;
// hence the variables are changed for real and put back by env_.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home is a subdirectory, so a test can place other directories, such as a profile or a
    // working directory, beside it under the same temporary root.
    home_ = root_ / "home";
    stdfs::create_directories(home_);
    env_.set("HOME", home_.string());
    // Settings of the machine running the tests could supply a key, redirect the legacy path or
    // make the process look like an agent, so they are removed first.
    for (const char* v : {"USERPROFILE", "XDG_CONFIG_HOME", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY",
                          "MERCURY_API_KEY", "CLAUDE_VERSION", "CLAUDE_CONFIG_DIR", "GEMINI_CLI", "VSCODE_INJECTION",
                          "AIDER_MODEL", "ZELK_AGENT"}) {
      env_.unset(v);
    }
  }
  stdfs::path config_file() const { return home_ / ".zelk" / "credentials.json"; }

  // Must stay before root_, whose initializer reads it; members are built in the order of
  // declaration.
  zelk_test::TempDir tmp_{"zelk-config"};
  stdfs::path root_ = tmp_.path();
  stdfs::path home_;
  // Declared last and so destroyed first: the environment is restored before the temporary
  // directory object goes away.
  ScopedEnv env_;
};

TEST_F(ConfigFile, SavingTheDefaultRecordWritesThe28KeyTextPrivately) {
  ASSERT_TRUE(ConfigDerudur::save(ZelkConfig{}));
  std::string text = read_text(config_file());
  EXPECT_EQ(text, *zelk::config::serialize_config(ZelkConfig{}));
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"ai_provider\": \"gemini\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"team_repos_cloud\": {},\n"), std::string::npos);
  EXPECT_NE(text.find("\"taste_strict_threshold\": 0.85\n}"), std::string::npos);
  EXPECT_EQ(mode_of(config_file()), 0600);
  EXPECT_EQ(ConfigDerudur::load(), ZelkConfig{});

  // A file left with looser permissions ends private after the next save.
  ::chmod(config_file().c_str(), 0644);
  ASSERT_TRUE(ConfigDerudur::save(ZelkConfig{}));
  EXPECT_EQ(mode_of(config_file()), 0600);
  // Nothing but the file itself (and the writers' lock file) is left in the directory.
  std::size_t entries = 0;
  // A temporary file left behind by a save would be counted and raise the number above one.
  for (const auto& e : stdfs::directory_iterator(home_ / ".zelk"))
    if (e.path().filename() != ".credentials.lock") ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFile, LoadDistinguishesMissingFileFromMissingKey) {
  // With no file the default record applies, including its "gemini"; an existing "{}" gives no
  // provider.
  EXPECT_EQ(ConfigDerudur::load().ai_provider, "gemini");
  EXPECT_TRUE(stdfs::is_directory(home_ / ".zelk")) << "finding the path creates ~/.zelk";
  write_file(config_file(), "{}");
  EXPECT_FALSE(ConfigDerudur::load().ai_provider);
}

TEST_F(ConfigFile, EveryLoadSeesTheFileAsItIsNow) {
  // Same length, same inode, written within one clock tick: only the bytes tell them apart.
  write_file(config_file(), R"({"cloud_url": "a"})");
  EXPECT_EQ(ConfigDerudur::load().cloud_url, "a");
  EXPECT_EQ(ConfigDerudur::load().cloud_url, "a");
  write_file(config_file(), R"({"cloud_url": "b"})");
  EXPECT_EQ(ConfigDerudur::load().cloud_url, "b");
  // A broken text yields the defaults, not the last good record, and the next readable text is
  // picked up at once.
  write_file(config_file(), "not json");
  EXPECT_EQ(ConfigDerudur::load(), ZelkConfig{});
  write_file(config_file(), R"({"cloud_url": "b"})");
  EXPECT_EQ(ConfigDerudur::load().cloud_url, "b");
  ZelkConfig saved;
  saved.cloud_url = "c";
  ASSERT_TRUE(ConfigDerudur::save(saved));
  EXPECT_EQ(ConfigDerudur::load(), saved);
}

TEST_F(ConfigFile, UnreadableFilesLoadAsTheDefaultRecord) {
  // Several rows hold a perfectly good cloud_url next to the fault. It must not show through,
  // because the record is taken whole or not at all.
  const std::string texts[] = {
      R"({"telemetry_enabled": null, "cloud_url": "x"})",
      R"({"cloud_url": "a", "cloud_url": "b"})",
      R"({"budget": {"daily_cap_usd": 1, "weekly_cap_usd": 2, "session_cap_usd": 3}, "cloud_url": "x"})",
      "{\"cloud_url\": \"\xc3\"}",
      "not json",
  };
  for (const auto& t : texts) {
    write_file(config_file(), t);
    EXPECT_EQ(ConfigDerudur::load(), ZelkConfig{}) << t;
  }
}

TEST_F(ConfigFile, SaveKeepsUnknownMembersAfterTheRecord) {
  // Two members the record does not know, one of them nested, are mixed with one it does.
  write_file(config_file(), R"({"worktree_base_path": "/w", "cloud_url": "old", "desktop": {"theme": [1, 2]}})");
  ZelkConfig c = ConfigDerudur::load();
  EXPECT_EQ(c.cloud_url, "old");
  c.cloud_url = "new";
  ASSERT_TRUE(ConfigDerudur::save(c));

  // The ordered form keeps the members in file order; plain nlohmann::json would sort them and
  // hide a wrong order.
  auto saved = nlohmann::ordered_json::parse(read_text(config_file()));
  // 28 record keys and the two unknown members.
  ASSERT_EQ(saved.size(), 30u);
  auto it = saved.begin();
  // Walks the file and the key list in step, so the record's keys must come first and in their
  // order. The iterator then stands on the first unknown member.
  for (std::string_view key : zelk::config::kConfigKeys) EXPECT_EQ((it++).key(), key);
  EXPECT_EQ(it.key(), "worktree_base_path");
  EXPECT_EQ(saved["worktree_base_path"], "/w");
  EXPECT_EQ(saved["desktop"]["theme"][1], 2);
  EXPECT_EQ(saved["cloud_url"], "new");
  EXPECT_EQ(ConfigDerudur::load().cloud_url, "new");
}

// Commands in several processes change different keys at once (the daily
// update stamp, a provider, a key, the cloud address), each through an
// update: every process's last value is in the file, and the members the
// record does not know stay.
TEST_F(ConfigFile, RacingUpdatesOfDifferentKeysLoseNothing) {
  write_file(config_file(), R"({"desktop": {"theme": "dark"}})");
  // Each writer repeats its change this often, so the four overlap many times and not just once.
  constexpr int kRounds = 25;
  using Change = std::function<void(ZelkConfig&, int)>;
  // Each writer owns one key and counts upward. Whatever the interleaving, the final value of that
  // key is known, and a stale record written by another process would set it back.
  const std::vector<Change> writers = {
      [](ZelkConfig& c, int i) { c.last_update_check = 1000 + static_cast<std::uint64_t>(i); },
      [](ZelkConfig& c, int i) { c.ai_provider = "provider-" + std::to_string(i); },
      [](ZelkConfig& c, int i) { c.gemini_api_key = "key-" + std::to_string(i); },
      [](ZelkConfig& c, int i) { c.cloud_url = "https://cloud-" + std::to_string(i); },
  };
  zelk::repo::Context context;
  context.home = home_;
  std::vector<pid_t> children;
  for (const auto& change : writers) {
    // Separate processes, not threads, because the updates have to exclude each other across
    // processes.
    pid_t pid = ::fork();
    // The child leaves through _exit on both paths, so it neither continues the test run nor runs
    // the fixture's destructors on the directory the others still use. Exit status 1 reports a
    // failed update.
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i)
        if (!ConfigDerudur::update(context, [&](ZelkConfig& c) { change(c, i); })) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // All writers must be finished before the file is read; otherwise the last values might not be
  // there yet.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const ZelkConfig c = ConfigDerudur::load(context);
  // The last round has index 24, so the stamp is 1024.
  EXPECT_EQ(c.last_update_check, 1000u + kRounds - 1);
  EXPECT_EQ(c.ai_provider, "provider-" + std::to_string(kRounds - 1));
  EXPECT_EQ(c.gemini_api_key, "key-" + std::to_string(kRounds - 1));
  EXPECT_EQ(c.cloud_url, "https://cloud-" + std::to_string(kRounds - 1));
  EXPECT_EQ(nlohmann::json::parse(read_text(config_file()))["desktop"]["theme"], "dark");
  EXPECT_EQ(mode_of(config_file()), 0600u);
}

TEST_F(ConfigFile, SaveOverAnUnreadableFileKeepsACopyOfIt) {
  // Valid JSON that the record still refuses, because a flag is null. That is why its other
  // members can be carried over below.
  const std::string broken = R"({"anthropic_api_key": "sk-keep", "telemetry_enabled": null, "worktree_base_path": "/w"})";
  write_file(config_file(), broken);
  ZelkConfig c = ConfigDerudur::load();
  EXPECT_EQ(c, ZelkConfig{});
  ASSERT_TRUE(ConfigDerudur::save(c));

  // The copy holds the original bytes and is private too, since it may contain keys.
  stdfs::path copy = home_ / ".zelk" / "credentials.json.bak";
  EXPECT_EQ(read_text(copy), broken);
  EXPECT_EQ(mode_of(copy), 0600);
  // The members that parse are still carried into the new file.
  auto saved = nlohmann::ordered_json::parse(read_text(config_file()));
  // This member is unknown to the record and is taken from the old text.
  EXPECT_EQ(saved["worktree_base_path"], "/w");
  // A known key comes from the record being saved, so the null is replaced by the default true.
  EXPECT_TRUE(saved["telemetry_enabled"].get<bool>());

  // A later, different unreadable file does not overwrite the first copy; the
  // same content again is not copied twice.
  write_file(config_file(), "{ torn");
  ASSERT_TRUE(ConfigDerudur::save(c));
  EXPECT_EQ(read_text(copy), broken);
  // The first copy's name is taken by different content, so the next free number is used.
  EXPECT_EQ(read_text(home_ / ".zelk" / "credentials.json.bak.1"), "{ torn");
  write_file(config_file(), "{ torn");
  ASSERT_TRUE(ConfigDerudur::save(c));
  EXPECT_FALSE(stdfs::exists(home_ / ".zelk" / "credentials.json.bak.2"));
  // A readable file is never copied.
  ASSERT_TRUE(ConfigDerudur::save(c));
  EXPECT_FALSE(stdfs::exists(home_ / ".zelk" / "credentials.json.bak.2"));
}

// File permissions do not bind the superuser, so as root (in CI) the subject
// runs as `nobody`, in a child that owns the temporary home.
TEST_F(ConfigFile, SaveLeavesAFileItCannotRead) {
  const std::string text = R"({"anthropic_api_key": "sk-keep"})";
  write_file(config_file(), text);
  // Filled only when the test runs as root; otherwise the present user is already bound by
  // permissions and nothing has to change.
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr) << "no user nobody to run as";
    nobody = {pw->pw_uid, pw->pw_gid};
    ASSERT_EQ(::chown(root_.c_str(), pw->pw_uid, pw->pw_gid), 0);
    // The new user needs to own the whole tree to write there and to change modes. lchown acts on
    // a link itself and not on its target.
    for (const auto& entry : stdfs::recursive_directory_iterator(root_))
      ASSERT_EQ(::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << entry.path();
  }
  // The lambda's return value becomes the code checked at the end, with a different number for
  // each step that can fail. The change of user stays inside the child.
  const int code = zelk_test::run_bounded([&] {
    // The order matters: groups first, then the group id, the user id last. Once the user id is
    // given up, the process no longer has the right to change the other two.
    if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 || ::setuid(nobody->first) != 0))
      return 10;
    if (::geteuid() == 0) return 11;
    ::chmod(config_file().c_str(), 0200);
    // The mode is now write-only, so the file exists but cannot be read.
    if (!(ConfigDerudur::load() == ZelkConfig{})) return 12;  // unreadable: the defaults
    // Saving has to fail here: the old text could be neither kept aside nor searched for unknown
    // members.
    if (ConfigDerudur::save(ZelkConfig{})) return 13;         // and the save fails
    ::chmod(config_file().c_str(), 0600);
    // Reading is possible again only because the mode was put back to 0600 just before.
    if (read_text(config_file()) != text) return 14;          // the file is as it was
    if (stdfs::exists(home_ / ".zelk" / "credentials.json.bak")) return 15;
    return 0;
  });
  EXPECT_EQ(code, 0) << "10: cannot become nobody, 12: not the defaults, 13: saved, 14: file changed, 15: copied";
}

TEST_F(ConfigFile, LegacyFileMigratesOnce) {
  struct Case {
    const char* name;
    // Nullopt removes the variable, which is a different case from a relative value.
    std::optional<std::string> xdg;  // relative to root_ when it does not start with '/'
    stdfs::path legacy;              // relative to root_
  };
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME", "/xdg", "xdg/zelk/credentials.json"},
      {"no XDG_CONFIG_HOME", std::nullopt, "home/.config/zelk/credentials.json"},
      {"relative XDG_CONFIG_HOME is ignored", "rel", "home/.config/zelk/credentials.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Migration happens only while there is no current file, so the one made by the previous case
    // has to go.
    stdfs::remove_all(home_ / ".zelk");
    // "/xdg" becomes an absolute path below the temporary root; "rel" is passed on as it stands
    // and must be ignored.
    if (c.xdg) env_.set("XDG_CONFIG_HOME", c.xdg->front() == '/' ? (root_.string() + *c.xdg) : *c.xdg);
    else env_.unset("XDG_CONFIG_HOME");
    stdfs::path legacy = root_ / c.legacy;
    const std::string text = R"({"cloud_url": "https://legacy", "ai_provider": "openai"})";
    write_file(legacy, text);

    // The load itself does the migration; nothing else is called before the new file is checked.
    ZelkConfig loaded = ConfigDerudur::load();
    EXPECT_EQ(loaded.cloud_url, "https://legacy");
    EXPECT_EQ(loaded.ai_provider, "openai");
    // The bytes are copied as they are. A file written from the record would hold all 28 keys.
    EXPECT_EQ(read_text(config_file()), text);
    EXPECT_EQ(mode_of(config_file()), 0600);
    EXPECT_EQ(read_text(legacy), text) << "the legacy file stays";

    // Once the new file exists the legacy file is no longer consulted.
    write_file(legacy, R"({"cloud_url": "https://changed"})");
    EXPECT_EQ(ConfigDerudur::load().cloud_url, "https://legacy");
    // The next case must not find this file, and the last two cases use the same path.
    stdfs::remove(legacy);
  }
}

TEST_F(ConfigFile, HomeDirectoryRules) {
  stdfs::path profile = root_ / "profile";
  stdfs::create_directories(profile);

  env_.unset("HOME");
  env_.set("USERPROFILE", profile.string());
  // With no HOME at all, USERPROFILE serves as the home.
  EXPECT_EQ(ConfigDerudur::get_config_path(), profile / ".zelk" / "credentials.json");

  // An empty HOME is no home: the profile directory is used instead.
  env_.set("HOME", "");
  EXPECT_EQ(ConfigDerudur::get_config_path(), profile / ".zelk" / "credentials.json");

  // Neither usable: no path, the default record, and a save that writes nothing.
  stdfs::path cwd = root_ / "cwd";
  stdfs::create_directories(cwd);
  // Remembered because the working directory belongs to the whole process and the fixture does not
  // restore it.
  stdfs::path before = stdfs::current_path();
  // An empty working directory makes a wrongly relative path visible: a ".zelk" created here would
  // break the is_empty check below.
  stdfs::current_path(cwd);
  env_.set("USERPROFILE", "");
  EXPECT_FALSE(ConfigDerudur::get_config_path());
  EXPECT_EQ(ConfigDerudur::load(), ZelkConfig{});
  ZelkConfig c;
  c.anthropic_api_key = "secret";
  // Having no home is not an error: the save reports success and writes nothing.
  EXPECT_TRUE(ConfigDerudur::save(c));
  // Variables that are missing altogether must behave like the empty ones just tried.
  env_.unset("HOME");
  env_.unset("USERPROFILE");
  EXPECT_FALSE(ConfigDerudur::get_config_path());
  EXPECT_TRUE(ConfigDerudur::save(c));
  EXPECT_TRUE(stdfs::is_empty(cwd));

  // The Gemini tool's settings follow the same rule: never the working
  // directory's, the profile's when HOME is empty.
  write_file(cwd / ".gemini" / "settings.json", R"({"api_key": "from-cwd"})");
  // Two settings files with different keys, so the answer tells which directory was read.
  write_file(profile / ".gemini" / "settings.json", R"({"api_key": "from-profile"})");
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), std::nullopt);
  env_.set("HOME", "");
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), std::nullopt);
  env_.set("USERPROFILE", profile.string());
  // The same lookup finds a key as soon as the profile directory is usable.
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), "from-profile");
  stdfs::current_path(before);
}

TEST_F(ConfigFile, ZelkDirectoryThatIsAFile) {
  write_file(home_ / ".zelk", "not a directory");
  EXPECT_EQ(ConfigDerudur::load(), ZelkConfig{});
  // Here a home exists but the directory cannot be made, so the save fails, unlike the save
  // without a home.
  auto r = ConfigDerudur::save(ZelkConfig{});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

TEST_F(ConfigFile, ReaderNeverSeesATornFile) {
  ZelkConfig small;
  ZelkConfig large;
  // 200 entries of 100 characters make the two records very different in size, so a half-written
  // or mixed file would match neither.
  large.secret_allowlist.assign(200, std::string(100, 'x'));
  large.budget = BudgetConfig{1, 2, 3, 4};
  // The file has to exist before the reader starts, or its first reads would count as bad.
  ASSERT_TRUE(ConfigDerudur::save(small));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // The reader only counts; the checks are made in the test's own thread after the join.
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Parses the raw text instead of calling load. A torn file would load as the default record,
      // which equals small, and go unnoticed.
      auto parsed = zelk::config::parse_config(read_text(config_file()));
      if (!parsed || (*parsed != small && *parsed != large)) ++bad;
      ++reads;
    }
  });
  int failed_saves = 0;
  for (int i = 0; i < 1000; ++i) {
    // Even rounds write large and odd ones small, so every save changes the content.
    if (!ConfigDerudur::save(i % 2 ? small : large)) ++failed_saves;
  }
  // The flag must be set before the join, since the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  // Without at least one read, the zero in bad would prove nothing.
  EXPECT_GT(reads.load(), 0);
}

TEST_F(ConfigFile, ApiKeyLookupOrder) {
  ZelkConfig c;
  c.anthropic_api_key = "file-anthropic";
  c.openai_api_key = "file-openai";
  ASSERT_TRUE(ConfigDerudur::save(c));

  // The environment wins, even with an empty value.
  env_.set("ANTHROPIC_API_KEY", "");
  EXPECT_EQ(ConfigDerudur::get_api_key("anthropic"), "");
  env_.unset("ANTHROPIC_API_KEY");
  EXPECT_EQ(ConfigDerudur::get_api_key("anthropic"), "file-anthropic");
  env_.set("MERCURY_API_KEY", "env-mercury");
  // No mercury key is stored, so the variable alone is enough.
  EXPECT_EQ(ConfigDerudur::get_api_key("mercury"), "env-mercury");

  // Names are exact: a capital letter follows the gemini row.
  env_.set("GEMINI_API_KEY", "env-gemini");
  EXPECT_EQ(ConfigDerudur::get_api_key("Anthropic"), "env-gemini");
  env_.unset("GEMINI_API_KEY");

  // Without variable and field, gemini falls back to the Gemini tool's settings.
  stdfs::path settings = home_ / ".gemini" / "settings.json";
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), std::nullopt);
  struct Case {
    const char* text;
    // Nullopt means that the settings file offers no key: wrong type, wrong top-level value,
    // missing member or broken text.
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"({"api_key": "from-settings", "theme": "dark"})", "from-settings"},
      {R"({"api_key": 42})", std::nullopt},
      {R"([{"api_key": "x"}])", std::nullopt},
      {R"({"other": "x"})", std::nullopt},
      {"{broken", std::nullopt},
  };
  for (const auto& k : cases) {
    write_file(settings, k.text);
    EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), k.key) << k.text;
    // A provider name without a row of its own is treated as gemini, settings file included.
    EXPECT_EQ(ConfigDerudur::get_api_key("someone-else"), k.key) << k.text;
  }
  // Only the gemini row reads that file.
  write_file(settings, R"({"api_key": "from-settings"})");
  // The stored key must be removed first; otherwise it would answer and the settings file would
  // not be put to the test.
  c.openai_api_key.reset();
  ASSERT_TRUE(ConfigDerudur::save(c));
  EXPECT_EQ(ConfigDerudur::get_api_key("openai"), std::nullopt);
  // The stored field comes before the settings file.
  c.gemini_api_key = "file-gemini";
  ASSERT_TRUE(ConfigDerudur::save(c));
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), "file-gemini");
}

// The issue tracker's key is never another provider's: every key but Linear's, stored and in
// the environment, and the Gemini tool's settings too, must leave "linear" without a key.
TEST_F(ConfigFile, LinearNeverGetsAnotherProvidersKey) {
  // The fixture does not clear this variable, so it is done here.
  env_.unset("LINEAR_API_KEY");
  ZelkConfig c;
  c.gemini_api_key = "file-gemini";
  c.anthropic_api_key = "file-anthropic";
  c.openai_api_key = "file-openai";
  c.mercury_api_key = "file-mercury";
  ASSERT_TRUE(ConfigDerudur::save(c));
  write_file(home_ / ".gemini" / "settings.json", R"({"api_key": "from-settings"})");
  env_.set("GEMINI_API_KEY", "env-gemini");
  // Tried with the other provider's variable set, and again below without it, so that each later
  // step of a fallback would show as well.
  EXPECT_EQ(ConfigDerudur::get_api_key("linear"), std::nullopt);
  env_.unset("GEMINI_API_KEY");
  EXPECT_EQ(ConfigDerudur::get_api_key("linear"), std::nullopt);

  // The key the file holds for Linear is found, and the other keys stay as they were.
  auto doc = nlohmann::json::parse(read_text(config_file()));
  // The record has no field for this key, so it is added to the file as JSON text.
  doc["linear_api_key"] = "file-linear";
  write_file(config_file(), doc.dump(2));
  EXPECT_EQ(ConfigDerudur::get_api_key("linear"), "file-linear");
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini"), "file-gemini");
  env_.set("LINEAR_API_KEY", "env-linear");
  // The file still holds "file-linear", so the environment comes first for this key too.
  EXPECT_EQ(ConfigDerudur::get_api_key("linear"), "env-linear");
  // A value that is not text is no key.
  env_.unset("LINEAR_API_KEY");
  // A number makes the key unusable without making the file unreadable, since the record ignores
  // this member.
  doc["linear_api_key"] = 7;
  write_file(config_file(), doc.dump(2));
  EXPECT_EQ(ConfigDerudur::get_api_key("linear"), std::nullopt);
}

TEST_F(ConfigFile, ActiveProvider) {
  EXPECT_EQ(ConfigDerudur::get_active_provider(), "gemini");
  write_file(config_file(), "{}");
  // The file names no provider, so the record holds none, and the fallback to "gemini" happens in
  // this call.
  EXPECT_EQ(ConfigDerudur::get_active_provider(), "gemini");
  write_file(config_file(), R"({"ai_provider": "Local-LLM"})");
  // The name is returned as written: neither checked against a list nor changed in case.
  EXPECT_EQ(ConfigDerudur::get_active_provider(), "Local-LLM");
}

TEST_F(ConfigFile, AgentDetection) {
  EXPECT_FALSE(ConfigDerudur::is_ai_agent());
  for (const char* v : {"CLAUDE_VERSION", "CLAUDE_CONFIG_DIR", "GEMINI_CLI", "VSCODE_INJECTION", "AIDER_MODEL",
                        "ZELK_AGENT"}) {
    // The presence of the variable counts, not its value, so empty text is enough.
    env_.set(v, "");
    EXPECT_TRUE(ConfigDerudur::is_ai_agent()) << v;
    // Removed again so that each variable is shown to suffice by itself.
    env_.unset(v);
  }
}

TEST_F(ConfigFile, ContextFormsReadOnlyTheGivenHomeAndVariables) {
  // The process points somewhere else entirely, with a file, keys and an agent.
  const stdfs::path decoy = root_ / "process-home";
  // Each value in the process's home has its own text, so a wrong result would name the source it
  // came from.
  write_file(decoy / ".zelk" / "credentials.json", R"({"ai_provider": "process", "openai_api_key": "process-file"})");
  write_file(decoy / ".gemini" / "settings.json", R"({"api_key": "process-settings"})");
  write_file(root_ / "process-xdg" / "zelk" / "credentials.json", R"({"ai_provider": "process-legacy"})");
  const std::string decoy_text = read_text(decoy / ".zelk" / "credentials.json");
  zelk_test::ScopedEnv home("HOME", decoy.string());
  zelk_test::ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "process-xdg").string());
  zelk_test::ScopedEnv openai("OPENAI_API_KEY", "process-env");
  zelk_test::ScopedEnv agent("ZELK_AGENT", "1");
  // The forms without a context still see the process.
  EXPECT_EQ(ConfigDerudur::load().ai_provider, "process");
  EXPECT_TRUE(ConfigDerudur::is_ai_agent());

  zelk::repo::Context context;
  // This directory has not been created, and nothing is stored under it yet.
  context.home = root_ / "given";
  EXPECT_EQ(ConfigDerudur::get_config_path(context), root_ / "given" / ".zelk" / "credentials.json");
  // Neither the process's file nor its legacy file shows through; the same holds for the variables
  // checked below.
  EXPECT_EQ(ConfigDerudur::load(context), ZelkConfig{});
  EXPECT_EQ(ConfigDerudur::get_active_provider(context), "gemini");
  EXPECT_EQ(ConfigDerudur::get_api_key("openai", context), std::nullopt);
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini", context), std::nullopt);
  EXPECT_FALSE(ConfigDerudur::is_ai_agent(context));

  ZelkConfig c;
  c.openai_api_key = "given-file";
  ASSERT_TRUE(ConfigDerudur::save(c, context));
  EXPECT_EQ(ConfigDerudur::load(context), c);
  EXPECT_EQ(ConfigDerudur::get_api_key("openai", context), "given-file");
  write_file(root_ / "given" / ".gemini" / "settings.json", R"({"api_key": "given-settings"})");
  EXPECT_EQ(ConfigDerudur::get_api_key("gemini", context), "given-settings");
  // The context's variable wins over the context's file, the same order as with the process's
  // environment.
  context.env["OPENAI_API_KEY"] = "given-env";
  EXPECT_EQ(ConfigDerudur::get_api_key("openai", context), "given-env");
  context.env["CLAUDE_VERSION"] = "";
  EXPECT_TRUE(ConfigDerudur::is_ai_agent(context));

  // The legacy file is looked for under the context's XDG_CONFIG_HOME.
  zelk::repo::Context fresh;
  // A home without a current file is needed, since a legacy file is consulted only then.
  fresh.home = root_ / "fresh";
  write_file(root_ / "given-xdg" / "zelk" / "credentials.json", R"({"ai_provider": "given-legacy"})");
  fresh.env["XDG_CONFIG_HOME"] = (root_ / "given-xdg").string();
  EXPECT_EQ(ConfigDerudur::get_active_provider(fresh), "given-legacy");

  // Without a home in the context nothing is read or written, not even the process's.
  const zelk::repo::Context homeless;
  EXPECT_EQ(ConfigDerudur::get_config_path(homeless), std::nullopt);
  EXPECT_EQ(ConfigDerudur::load(homeless), ZelkConfig{});
  // Succeeds without writing; the next check shows that it did not fall back to the process's
  // home.
  EXPECT_TRUE(ConfigDerudur::save(c, homeless));
  EXPECT_EQ(read_text(decoy / ".zelk" / "credentials.json"), decoy_text);
  EXPECT_FALSE(stdfs::exists(root_ / "given" / ".config"));
}

// Points standard input and output at the given descriptors for one scope.
class Redirect {
 public:
  // The originals are duplicated before dup2 replaces them. The flush in between sends text
  // already buffered to the old output.
  Redirect(int in, int out) : saved_in_(::dup(STDIN_FILENO)), saved_out_(::dup(STDOUT_FILENO)) {
    ::fflush(stdout);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
  }
  // Flushes what was buffered during the scope to the redirected output, then puts the originals
  // back and closes the duplicates, which this object owns.
  ~Redirect() {
    ::fflush(stdout);
    ::dup2(saved_in_, STDIN_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_in_);
    ::close(saved_out_);
  }

 private:
  int saved_in_;
  int saved_out_;
};

TEST_F(ConfigFile, InteractiveTerminal) {
  int master = -1;
  int slave = -1;
  // Gives a pseudo-terminal, so the test has a real terminal even where the runner has none.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int file = ::open((root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // Results are kept and checked after every redirection has ended, so a failure message reaches
  // the real output.
  bool both = false, out_to_file = false, in_from_file = false;
  {
    Redirect r(slave, slave);
    both = ConfigDerudur::is_interactive_tty();
  }
  {
    Redirect r(slave, file);
    out_to_file = ConfigDerudur::is_interactive_tty();
  }
  {
    // The file is open for writing only, which does no harm: the test asks what kind of descriptor
    // it is and reads nothing.
    Redirect r(file, slave);
    in_from_file = ConfigDerudur::is_interactive_tty();
  }
  ::close(file);
  ::close(slave);
  ::close(master);
  EXPECT_TRUE(both);
  // One terminal is not enough; input and output must both be one.
  EXPECT_FALSE(out_to_file);
  EXPECT_FALSE(in_from_file);
}

// Empty text passes as well, so the length is checked separately.
bool lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ConfigPasscode, SaltsAreFreshLowerHex) {
  std::string a = ConfigDerudur::generate_salt();
  std::string b = ConfigDerudur::generate_salt();
  // 32 hex digits stand for 16 bytes.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(lower_hex(a)) << a;
  EXPECT_TRUE(lower_hex(b)) << b;
  EXPECT_NE(a, b);
}

TEST(ConfigPasscode, HashIsSha256OfSaltThenPasscode) {
  // SHA-256("abc"), the published test vector.
  EXPECT_EQ(ConfigDerudur::hash_passcode("bc", "a"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ConfigDerudur::hash_passcode("open-sesame", "0011"), zelk::crypto::sha256_hex("0011open-sesame"));
  // Swapping the arguments changes the hash, so a caller that mixes them up would never match a
  // stored one.
  EXPECT_NE(ConfigDerudur::hash_passcode("0011", "open-sesame"), ConfigDerudur::hash_passcode("open-sesame", "0011"));
}

TEST(ConfigPasscode, Verify) {
  ZelkConfig c;
  c.strict_mode_passcode_salt = ConfigDerudur::generate_salt();
  std::string hash = ConfigDerudur::hash_passcode("let me in", *c.strict_mode_passcode_salt);
  c.strict_mode_passcode_hash = hash;
  EXPECT_TRUE(ConfigDerudur::verify_passcode(c, "let me in"));
  // The passcode is compared as typed; a trailing space is not trimmed.
  EXPECT_FALSE(ConfigDerudur::verify_passcode(c, "let me in "));
  EXPECT_FALSE(ConfigDerudur::verify_passcode(c, ""));

  ZelkConfig upper = c;
  // The cast to unsigned char is required because toupper is undefined for negative values.
  for (char& ch : *upper.strict_mode_passcode_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The stored hash must be lower case as hash_passcode writes it; the same digits in capitals do
  // not match.
  EXPECT_FALSE(ConfigDerudur::verify_passcode(upper, "let me in"));

  ZelkConfig no_salt = c;
  no_salt.strict_mode_passcode_salt.reset();
  // With either half missing, no passcode is accepted, not even the right one.
  EXPECT_FALSE(ConfigDerudur::verify_passcode(no_salt, "let me in"));
  ZelkConfig no_hash = c;
  no_hash.strict_mode_passcode_hash.reset();
  EXPECT_FALSE(ConfigDerudur::verify_passcode(no_hash, "let me in"));
}

}  // namespace

namespace {

// A change that declines writes nothing; an unreadable file is left alone when asked, and kept
// aside and replaced otherwise.
TEST_F(ConfigFile, UpdateIfDecidesOnTheRecordReadUnderTheLock) {
  zelk::repo::Context context;
  context.home = home_;
  ASSERT_TRUE(ConfigDerudur::update(context, [](ZelkConfig& c) { c.dev_mode = true; }));
  const std::string before = read_text(config_file());
  // Returning false declines. The change made to the record before that is dropped along with it.
  auto declined = ConfigDerudur::update_if(context, [](ZelkConfig& c) {
    EXPECT_TRUE(c.dev_mode);
    c.dev_mode = false;
    return false;
  });
  ASSERT_TRUE(declined);
  // The outer result says that nothing went wrong, the empty optional inside that nothing was
  // written.
  EXPECT_FALSE(declined->has_value());
  EXPECT_EQ(read_text(config_file()), before);

  write_file(config_file(), "{ not json");
  // The function agrees to the change, yet nothing is written: with LeaveAlone an unparsable file
  // ends the update, again as a success with an empty optional.
  auto left = ConfigDerudur::update_if(context, [](ZelkConfig&) { return true; },
                                       ConfigDerudur::Unparsed::LeaveAlone);
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->has_value());
  EXPECT_EQ(read_text(config_file()), "{ not json");
  EXPECT_FALSE(stdfs::exists(config_file().string() + ".bak"));

  // Without the third argument the broken file is replaced, and the change applies to a record
  // that could not come from it.
  auto replaced = ConfigDerudur::update_if(context, [](ZelkConfig& c) {
    c.telemetry_enabled = false;
    return true;
  });
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_FALSE(ConfigDerudur::load(context).telemetry_enabled);
  // The old text is kept beside the new file, as a plain save does.
  EXPECT_EQ(read_text(config_file().string() + ".bak"), "{ not json");
}

}  // namespace
