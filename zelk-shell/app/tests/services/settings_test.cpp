#include "cmd_settings/cmd_settings.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "body_call.hpp"
#include "config/config.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace b = dispatch::bodies;
using zelk::Json;

class Settings : public ::testing::Test, public BodyHarness {
 protected:
  stdfs::path file() const { return home.path() / ".zelk" / "credentials.json"; }
  Json stored() {
    auto parsed = zelk::json::parse(zelk_test::read_text(file()));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : Json();
  }
  Json view() {
    auto v = call(&b::settings_load, "settings_load");
    EXPECT_TRUE(v) << error(v);
    return v ? *v : Json();
  }
};

TEST_F(Settings, WithoutAFileTheViewShowsDefaultsAndTheDirectoryIsMade) {
  EXPECT_EQ(view().dump(),
            R"({"ai_provider":null,"gemini_key_last4":null,"anthropic_key_last4":null,"openai_key_last4":null,)"
            R"("mercury_key_last4":null,"strict_gatekeeper_mode":false,"strict_mode_locked":false,)"
            R"("telemetry_enabled":true,"use_local_embeddings":false,"dev_mode":false,"sync_enabled":false,)"
            R"("cloud_url":null,"cloud_token_present":false,"worktree_base_path":null})");
  EXPECT_TRUE(stdfs::is_directory(home.path() / ".zelk"));
  services.context.home.reset();
  EXPECT_EQ(error(call(&b::settings_load, "settings_load")), "no HOME / USERPROFILE");
}

TEST_F(Settings, TheViewReadsOnlyWellTypedValuesAndMasksKeys) {
  zelk_test::write_text(file(), R"({"openai_api_key": "  sk-abcdefgh  ", "gemini_api_key": "abc",
    "anthropic_api_key": "", "mercury_api_key": 7, "telemetry_enabled": "false", "dev_mode": true,
    "strict_mode_passcode_hash": "h", "cloud_api_token": "t", "cloud_url": "", "worktree_base_path": "rel/dir",
    "mercury_key": "\u00e9\u00e9\u00e9\u00e9\u00e9"})");
  const Json v = view();
  EXPECT_EQ(v["openai_key_last4"], "efgh");
  EXPECT_EQ(v["gemini_key_last4"], "abc");
  EXPECT_EQ(v["anthropic_key_last4"], nullptr);
  EXPECT_EQ(v["mercury_key_last4"], nullptr);
  EXPECT_EQ(v["telemetry_enabled"], true);
  EXPECT_EQ(v["dev_mode"], true);
  EXPECT_EQ(v["strict_mode_locked"], true);
  EXPECT_EQ(v["cloud_token_present"], true);
  EXPECT_EQ(v["cloud_url"], nullptr);
  EXPECT_EQ(v["worktree_base_path"], "rel/dir");
  // The cut never splits a character.
  EXPECT_EQ(cmd_settings::last4(std::string("x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST_F(Settings, SettersChangeTheirKeysKeepTheRestAndClose0600) {
  zelk_test::write_text(file(), R"({"zeta": {"nested": [1, 2]}, "model": "m", "openai_api_key": "old"})");
  ::chmod(file().c_str(), 0644);
  struct Step {
    dispatch::BodyFn fn;
    std::string name;
    Json args;
  };
  const Step steps[] = {
      {&b::settings_set_active_provider, "settings_set_active_provider", {{"provider", "gemini"}}},
      {&b::settings_set_provider_key, "settings_set_provider_key", {{"provider", "anthropic"}, {"key", " sk-ant-1234 "}}},
      {&b::settings_set_provider_key, "settings_set_provider_key", {{"provider", "openai"}, {"key", "   "}}},
      {&b::settings_set_telemetry, "settings_set_telemetry", {{"enabled", false}}},
      {&b::settings_set_dev_mode, "settings_set_dev_mode", {{"enabled", true}}},
      {&b::settings_set_local_embeddings, "settings_set_local_embeddings", {{"enabled", true}}},
      {&b::settings_set_worktree_base, "settings_set_worktree_base", {{"path", "  relative/base "}}},
      {&b::settings_enable_strict_unlocked, "settings_enable_strict_unlocked", Json::object()},
  };
  for (const auto& s : steps) {
    auto r = call(s.fn, s.name, s.args);
    ASSERT_TRUE(r) << s.name << ": " << error(r);
    EXPECT_EQ(*r, nullptr);
  }
  EXPECT_EQ(zelk_test::read_text(file()),
            "{\n  \"ai_provider\": \"gemini\",\n  \"anthropic_api_key\": \"sk-ant-1234\",\n  \"dev_mode\": true,\n"
            "  \"model\": \"m\",\n  \"strict_gatekeeper_mode\": true,\n  \"telemetry_consent_decided\": true,\n"
            "  \"telemetry_enabled\": false,\n  \"use_local_embeddings\": true,\n  \"worktree_base_path\": "
            "\"relative/base\",\n  \"zeta\": {\n    \"nested\": [\n      1,\n      2\n    ]\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(call(&b::settings_set_worktree_base, "settings_set_worktree_base", Json{{"path", " "}}));
  EXPECT_FALSE(stored().contains("worktree_base_path"));
}

TEST_F(Settings, RefusalsLeaveTheFileAsItIs) {
  const std::string original = R"({"strict_gatekeeper_mode": true, "strict_mode_passcode_hash": "$argon"})";
  zelk_test::write_text(file(), original);
  EXPECT_EQ(error(call(&b::settings_disable_strict_unlocked, "settings_disable_strict_unlocked")),
            "strict mode is passcode-locked; disable from `zelk config reset-passcode`");
  EXPECT_EQ(error(call(&b::settings_set_active_provider, "settings_set_active_provider", Json{{"provider", "Anthropic"}})),
            "unknown provider: Anthropic");
  EXPECT_EQ(error(call(&b::settings_set_provider_key, "settings_set_provider_key",
                       Json{{"provider", "claude"}, {"key", "k"}})),
            "unknown provider: claude");
  EXPECT_EQ(zelk_test::read_text(file()), original);
  EXPECT_TRUE(call(&b::settings_enable_strict_unlocked, "settings_enable_strict_unlocked"));

  // A file that does not read is never replaced: every setter fails with the read's text.
  struct Broken {
    std::string text, message;
  };
  for (const Broken& k : {Broken{"[1, 2]", "credentials.json is not a JSON object"},
                          Broken{"{\"a\": ", "parse credentials.json: "}}) {
    zelk_test::write_text(file(), k.text);
    for (auto r : {call(&b::settings_set_dev_mode, "settings_set_dev_mode", Json{{"enabled", true}}),
                   call(&b::settings_load, "settings_load"), call(&b::settings_telemetry_show, "settings_telemetry_show")}) {
      EXPECT_EQ(error(r).rfind(k.message, 0), 0u) << error(r);
    }
    EXPECT_EQ(zelk_test::read_text(file()), k.text);
  }
  zelk_test::write_text(file(), "  \n ");
  EXPECT_EQ(view()["telemetry_enabled"], true);
}

TEST_F(Settings, TelemetryViewReadsTheCountsFileAndClearRemovesIt) {
  const stdfs::path counts = home.path() / ".zelk" / "telemetry.json";
  struct Case {
    std::optional<std::string> text;
    std::string counts;
    bool stamped;
  };
  const Case cases[] = {
      {std::nullopt, "{}", false},
      {"", "{}", true},
      {R"({"b": 2, "a": 1})", R"({"a":1,"b":2})", true},
      {R"({"a": 1, "b": -3})", "{}", true},
      {R"({"a": 1.5})", "{}", true},
      {"[1]", "{}", true},
  };
  for (const Case& c : cases) {
    stdfs::remove(counts);
    if (c.text) zelk_test::write_text(counts, *c.text);
    auto v = call(&b::settings_telemetry_show, "settings_telemetry_show");
    ASSERT_TRUE(v) << error(v);
    EXPECT_EQ((*v)["counts"].dump(), c.counts) << c.text.value_or("(none)");
    EXPECT_EQ((*v)["last_updated"].is_number_unsigned(), c.stamped);
    EXPECT_EQ((*v)["enabled"], true);
  }
  EXPECT_TRUE(call(&b::settings_telemetry_clear, "settings_telemetry_clear"));
  EXPECT_FALSE(stdfs::exists(counts));
  EXPECT_EQ(*call(&b::settings_telemetry_clear, "settings_telemetry_clear"), nullptr);
  auto after = call(&b::settings_telemetry_show, "settings_telemetry_show");
  EXPECT_EQ(after->dump(), R"({"enabled":true,"counts":{},"last_updated":null})");
}

// Desktop setters in some processes and zelk's own configuration writer in
// others, all at once: every process's key survives and the file stays 0600.
TEST_F(Settings, ConcurrentDesktopAndZelkWritersLoseNoKey) {
  constexpr int kProcesses = 16, kRounds = 6;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < kRounds && ok; ++r) {
        if (p % 2 == 0) {
          ok = cmd_settings::update_raw(services.context, [&](cmd_settings::Raw& raw) -> zelk::Result<void> {
                 raw[fmt::format("desk_{}_{}", p, r)] = true;
                 return {};
               }).has_value();
        } else {
          auto saved = zelk::config::ConfigDerudur::update(services.context, [&](zelk::config::ZelkConfig& c) {
            c.team_repos.push_back(fmt::format("repo-{}-{}", p, r));
          });
          ok = saved.has_value();
        }
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Json all = stored();
  for (int p = 0; p < kProcesses; p += 2)
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(all.value(fmt::format("desk_{}_{}", p, r), false), true) << p << "/" << r;
  ASSERT_TRUE(all["team_repos"].is_array());
  EXPECT_EQ(all["team_repos"].size(), static_cast<std::size_t>(kProcesses / 2 * kRounds));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zelk_shell::services_test
