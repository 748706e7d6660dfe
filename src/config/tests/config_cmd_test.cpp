// The bodies of zelk config and zelk request-access over a temporary home, with scripted answers.

#include "config/config_cmd.hpp"

#include <sys/stat.h>

#include <deque>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::config {
namespace {

namespace stdfs = std::filesystem;

// Answers from a script, in order; a question beyond it fails as a closed terminal would.
class ScriptedPrompter : public Prompter {
 public:
  // Taken from the front. Assigning a new deque throws away whatever an earlier command left,
  // while answers not reached stay queued for the next call.
  std::deque<std::string> answers;
  // Questions and notes share this one list in the order shown. Nothing clears it between
  // commands, so an index counts from the start of the test.
  std::vector<std::string> asked;

  // The prompt is recorded before the answer is taken, so a question that fails for want of an
  // answer still appears in asked.
  Result<std::string> hidden(std::string_view prompt) override {
    asked.emplace_back(prompt);
    return next();
  }
  // Only the exact text "y" means yes; "n" or anything else is no. The default is ignored, so a
  // test has to script this answer too.
  Result<bool> yes_no(std::string_view prompt, bool) override {
    asked.emplace_back(prompt);
    auto a = next();
    if (!a) return std::unexpected(a.error());
    return *a == "y";
  }
  // The scripted text is the index itself: "2" selects entry 2. Neither the options nor the
  // default is consulted and no range is checked; std::stoul throws on text that does not begin
  // with a number.
  Result<std::size_t> select(std::string_view prompt, const std::vector<std::string>&, std::size_t) override {
    asked.emplace_back(prompt);
    auto a = next();
    if (!a) return std::unexpected(a.error());
    return static_cast<std::size_t>(std::stoul(*a));
  }
  // Consumes no answer. The "note: " prefix tells a message apart from a question in the shared
  // list.
  void note(std::string_view text) override { asked.push_back("note: " + std::string(text)); }

 private:
  // The front is copied before pop_front, which destroys the element. An empty script is an error
  // and not an empty answer, because "" is a real reply in the menu test.
  Result<std::string> next() {
    if (answers.empty()) return fail("no terminal");
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
};

// GoogleTest builds a new fixture for each test, so every test starts with its own home and an
// empty script. Commands run in this process against env, and their effect is checked by reading
// the file back.
class ConfigCommand : public ::testing::Test {
 protected:
  // Only the context is pointed at the temporary home; the process's own HOME is not changed, so
  // these tests rely on the commands taking the home from env.
  ConfigCommand() { env.context.home = home.path(); }
  stdfs::path file() const { return home.path() / ".zelk/credentials.json"; }
  // Reads the disk on each call, so a check sees what a command saved and not what it held in
  // memory.
  ZelkConfig stored() const { return ConfigDerudur::load(env.context); }
  // A missing file reads as empty text, which lets a before-and-after comparison work even when no
  // file has been written yet.
  std::string file_text() const { return stdfs::exists(file()) ? zelk_test::read_text(file()) : std::string(); }

  // Runs `config set` and gives the status and what it printed.
  std::pair<int, std::string> set(std::string_view key, const std::string& value) {
    std::ostringstream out;
    // Two levels of outcome: the result says whether the command could run, the number inside is
    // its exit status. A refusal such as an unknown key is a successful result holding 1.
    auto r = config_set(env, key, value, prompter, out);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // -1 marks an error result, so it cannot be mistaken for the statuses 0 and 1 that the tests
    // expect.
    return {r.value_or(-1), out.str()};
  }
  // The passcode is queued twice because locking asks for it and then for its repetition. The
  // environment stays interactive afterwards, so a test that needs otherwise must reset it.
  void lock_with(const std::string& passcode) {
    env.interactive = true;
    prompter.answers = {passcode, passcode};
    ASSERT_EQ(set("strict-mode", "true").first, 0);
  }

  zelk_test::TempDir home{"zelk-config-cmd"};
  CommandEnv env;
  ScriptedPrompter prompter;
};

// The rows run in order against one file, so each starts from what the earlier ones saved. The
// refusal of "strict-mode true" relies on env not being interactive unless a test says so.
TEST_F(ConfigCommand, SetTable) {
  // Flags are not all read alike: "yes" leaves dev-mode off and "TRUE" leaves local-embeddings
  // off, while "yes" leaves telemetry on. A flag that starts out true therefore needs its own row
  // for text that is neither "true" nor "false".
  struct Case {
    const char* key;
    const char* value;
    int status;
    const char* line;
    // Judges the record read back after the command. The unknown-key row has no field to look at
    // and returns true, leaving its check to the unchanged file text.
    std::function<bool(const ZelkConfig&)> holds;
  } cases[] = {
      {"api-key", "g-123", 0, "✓ Gemini API Key updated.\n", [](auto& c) { return c.gemini_api_key == "g-123"; }},
      {"cloud-url", "https://c.example", 0, "✓ Cloud URL set to https://c.example.\n",
       [](auto& c) { return c.cloud_url == "https://c.example"; }},
      {"cloud-token", "tok-9", 0, "✓ Cloud API token updated.\n", [](auto& c) { return c.cloud_api_token == "tok-9"; }},
      {"dev-mode", "true", 0, "✓ Development Mode (Fast Init) set to true.\n", [](auto& c) { return c.dev_mode; }},
      {"dev-mode", "yes", 0, "✓ Development Mode (Fast Init) set to false.\n", [](auto& c) { return !c.dev_mode; }},
      {"telemetry", "false", 0, "✓ Anonymous Telemetry set to false.\n",
       [](auto& c) { return !c.telemetry_enabled; }},
      {"telemetry", "yes", 0, "✓ Anonymous Telemetry set to true.\n", [](auto& c) { return c.telemetry_enabled; }},
      {"local-embeddings", "true", 0, "✓ Local embeddings set to true.\n",
       [](auto& c) { return c.use_local_embeddings; }},
      {"local-embeddings", "TRUE", 0, "✓ Local embeddings set to false.\n",
       [](auto& c) { return !c.use_local_embeddings; }},
      {"strict-mode", "false", 0, "✓ Strict mode set to false.\n", [](auto& c) { return !c.strict_gatekeeper_mode; }},
      {"Strict-Mode", "false", 1, "✗ Unknown configuration key: Strict-Mode\n", [](auto&) { return true; }},
      {"strict-mode", "true", 1, "✗ Strict mode can only be enabled from an interactive terminal.\n",
       [](auto& c) { return !c.strict_gatekeeper_mode; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // The raw text is kept, not the record, so a refusal that reformatted the file or dropped a
    // member would show as well.
    const std::string before = file_text();
    auto [status, printed] = set(c.key, c.value);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.line);
    EXPECT_TRUE(c.holds(stored()));
    if (c.status != 0) {
      EXPECT_EQ(file_text(), before) << "a refusal writes nothing";
    }
  }
  // Every key set above is still there: each change kept the others.
  const ZelkConfig all = stored();
  EXPECT_EQ(all.gemini_api_key, "g-123");
  EXPECT_EQ(all.cloud_url, "https://c.example");
  EXPECT_EQ(all.cloud_api_token, "tok-9");
  // None of these settings asks anything, and the refused lock must stop before its passcode
  // prompt.
  EXPECT_TRUE(prompter.asked.empty());
}

// The issue daemon's key goes where it reads it: the file's "linear_api_key"
// member, private, the file's other members kept, never echoed; later saves of
// the record keep it.
TEST_F(ConfigCommand, LinearKeyIsStoredWhereTheIssueDaemonReadsIt) {
  // Seeds one member the record knows and one it does not, since the two could be lost in
  // different ways.
  zelk_test::write_file(file(), R"({"gemini_api_key":"g-1","desktop_theme":"dark"})");
  ::chmod(file().c_str(), 0644);
  auto [status, printed] = set("linear_api_key", "lin_secret_1");
  EXPECT_EQ(status, 0);
  // Comparing the whole output is what proves the key is not echoed.
  EXPECT_EQ(printed, "✓ Linear API Key updated.\n");
  EXPECT_EQ(ConfigDerudur::get_api_key("linear", env.context), "lin_secret_1");
  // Masking with perms::all drops the file type, so the mode must be exactly 0600 although the
  // file was 0644 before the command.
  EXPECT_EQ((stdfs::status(file()).permissions() & stdfs::perms::all), stdfs::perms::owner_read | stdfs::perms::owner_write);
  auto doc = json::parse(file_text());
  ASSERT_TRUE(doc && doc->is_object()) << file_text();
  EXPECT_EQ((*doc)["desktop_theme"], "dark");
  EXPECT_EQ(stored().gemini_api_key, "g-1");
  // A key for another provider is not the tracker's, and the tracker's is no model's.
  EXPECT_EQ(ConfigDerudur::get_api_key("mercury", env.context), std::nullopt);

  EXPECT_EQ(set("linear_api_key", "lin_secret_2").first, 0);
  // This change goes through the record, which has no field for the tracker's key; the key
  // survives only if the save carries over members it does not know.
  EXPECT_EQ(set("api-key", "g-2").first, 0);
  EXPECT_EQ(ConfigDerudur::get_api_key("linear", env.context), "lin_secret_2");
  EXPECT_EQ(stored().gemini_api_key, "g-2");

  const std::string before = file_text();
  // Setting names are matched by exact case, so the upper-case spelling is unknown and nothing is
  // written.
  auto [refused, line] = set("LINEAR_API_KEY", "x");
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(line, "✗ Unknown configuration key: LINEAR_API_KEY\n");
  EXPECT_EQ(file_text(), before);
}

// One continuous story: a refused lock, a real lock, refused unlocks, the unlock, then the flag
// set without a passcode. Each part needs the state the one before it left.
TEST_F(ConfigCommand, LockingAndUnlockingStrictMode) {
  // Too short (three bytes) is refused; two two-byte characters are four bytes and accepted.
  env.interactive = true;
  // Two rounds of two answers. "abc" and "abd" differ, which gives a note and a new round; "abc"
  // twice agrees and only then fails on length.
  prompter.answers = {"abc", "abd", "abc", "abc"};
  auto [status, printed] = set("strict-mode", "true");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed, "✗ Passcode must be at least 4 characters.\n");
  // Entries 0 and 1 are the two passcode questions of the first round, so the note is entry 2.
  EXPECT_EQ(prompter.asked[2], "note: Passcodes do not match");
  EXPECT_FALSE(stored().strict_gatekeeper_mode);

  lock_with("éé");
  ZelkConfig c = stored();
  EXPECT_TRUE(c.strict_gatekeeper_mode);
  ASSERT_TRUE(c.strict_mode_passcode_salt && c.strict_mode_passcode_hash);
  EXPECT_EQ(c.strict_mode_passcode_salt->size(), 32u);
  // The salt is random, so the expected hash has to be recomputed from the stored one.
  EXPECT_EQ(*c.strict_mode_passcode_hash, ConfigDerudur::hash_passcode("éé", *c.strict_mode_passcode_salt));
  EXPECT_EQ(file_text().find("éé"), std::string::npos) << "the passcode itself is never stored";

  struct Refusal {
    bool interactive;
    // Null means no agent. The agent rows offer the right passcode, so their refusal can come only
    // from this variable.
    const char* agent_var;
    std::vector<std::string> answers;
    const char* line;
  } refusals[] = {
      {false, nullptr, {}, "✗ Strict mode is passcode-locked. It can only be disabled from an interactive terminal.\n"},
      {true, "CLAUDE_VERSION", {"éé"},
       "✗ Strict mode is passcode-locked. AI agents cannot disable it. A human must unlock from a terminal.\n"},
      {true, "AIDER_MODEL", {"éé"},
       "✗ Strict mode is passcode-locked. AI agents cannot disable it. A human must unlock from a terminal.\n"},
      {true, nullptr, {"wrong"}, "✗ Incorrect passcode. Strict mode remains locked.\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.line);
    env.interactive = r.interactive;
    // Without this the agent variable of an earlier row would remain, and the wrong-passcode row
    // would get the agent's message.
    env.context.env.clear();
    if (r.agent_var) env.context.env[r.agent_var] = "1";
    prompter.answers = {r.answers.begin(), r.answers.end()};
    const std::string before = file_text();
    auto [s, p] = set("strict-mode", "false");
    EXPECT_EQ(s, 1);
    EXPECT_EQ(p, r.line);
    EXPECT_EQ(file_text(), before);
  }
  env.context.env.clear();
  env.interactive = true;
  prompter.answers = {"éé"};
  std::tie(status, printed) = set("strict-mode", "false");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "✓ Strict mode DISABLED and unlocked.\n");
  c = stored();
  EXPECT_FALSE(c.strict_gatekeeper_mode);
  // False only when both hash and salt are gone: unlocking removes the passcode as well as the
  // flag.
  EXPECT_FALSE(c.strict_mode_passcode_hash || c.strict_mode_passcode_salt);

  // Without a lock an agent simply switches it off.
  ASSERT_TRUE(ConfigDerudur::update(env.context, [](ZelkConfig& r) { r.strict_gatekeeper_mode = true; }));
  // The flag is on but no passcode is stored, so neither the agent nor the missing terminal is a
  // bar. The lock lies in the passcode, not in the flag.
  env.context.env["CLAUDE_VERSION"] = "1";
  env.interactive = false;
  EXPECT_EQ(set("strict-mode", "false"), (std::pair<int, std::string>{0, "✓ Strict mode set to false.\n"}));
}

// A prompt that cannot be answered is the error, with nothing saved.
TEST_F(ConfigCommand, APromptThatFailsSavesNothing) {
  // Needed to get past the terminal check and reach the first question, which then fails on the
  // empty script.
  env.interactive = true;
  std::ostringstream out;
  // Called directly because the set helper expects a successful result, and here the result itself
  // is the error.
  auto r = config_set(env, "strict-mode", "true", prompter, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no terminal");
  EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(ConfigCommand, ResetPasscode) {
  auto reset = [&](bool force) {
    std::ostringstream out;
    auto r = reset_passcode(env, force, prompter, out);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return std::pair<int, std::string>{r.value_or(-1), out.str()};
  };
  // No lock exists yet, but the terminal message comes first, so the terminal is checked before
  // the lock.
  env.interactive = false;
  EXPECT_EQ(reset(false), (std::pair<int, std::string>{1, "✗ Passcode reset requires an interactive terminal.\n"}));
  env.interactive = true;
  EXPECT_EQ(reset(false),
            (std::pair<int, std::string>{0, "ℹ️ Strict mode is not passcode-locked. Nothing to reset.\n"}));

  lock_with("first");
  prompter.answers = {"nope"};
  EXPECT_EQ(reset(false), (std::pair<int, std::string>{1, "✗ Incorrect passcode.\n"}));
  // The current passcode, then the new one twice. "xy" has two bytes, below the minimum of four.
  prompter.answers = {"first", "xy", "xy"};
  EXPECT_EQ(reset(false), (std::pair<int, std::string>{1, "✗ Passcode must be at least 4 characters.\n"}));
  // "first" is accepted again, which shows that the refused change left the old passcode in force.
  prompter.answers = {"first", "second", "second"};
  EXPECT_EQ(reset(false), (std::pair<int, std::string>{0, "✓ Passcode updated successfully.\n"}));
  EXPECT_TRUE(ConfigDerudur::verify_passcode(stored(), "second"));
  EXPECT_TRUE(stored().strict_gatekeeper_mode);

  // The forced form asks for a confirmation instead of the passcode.
  prompter.answers = {"n"};
  const std::string before = file_text();
  EXPECT_EQ(reset(true), (std::pair<int, std::string>{0, "ℹ️ Cancelled.\n"}));
  EXPECT_EQ(file_text(), before);
  // An agent cannot take the door that skips the passcode.
  env.context.env["GEMINI_CLI"] = "1";
  prompter.answers = {"y"};
  EXPECT_EQ(reset(true).first, 1);
  EXPECT_EQ(file_text(), before);
  env.context.env.clear();
  // Uses the "y" queued for the agent's attempt. That refusal has to come before the question; had
  // it consumed the answer, this call would fail with an empty script.
  EXPECT_EQ(reset(true), (std::pair<int, std::string>{0, "✓ Strict mode DISABLED and passcode cleared (force reset).\n"}));
  EXPECT_FALSE(stored().strict_gatekeeper_mode);
  EXPECT_FALSE(stored().strict_mode_passcode_hash);
}

// Each call makes one choice: the first answer picks the entry, the rest answer that entry's own
// questions.
TEST_F(ConfigCommand, MenuOnePass) {
  auto menu = [&](std::deque<std::string> answers) {
    prompter.answers = std::move(answers);
    std::ostringstream out;
    auto r = config_menu(env, prompter, out);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    std::string text = out.str();
    const std::string head = "\n⚙️ Zelk Global Configuration\n\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    // The heading is cut off so the expectations hold only the entry's own line. The min keeps
    // substr from throwing when the output is shorter than the heading.
    return text.substr(std::min(text.size(), head.size()));
  };
  EXPECT_EQ(menu({"2", "y"}), "✓ Development Mode updated.\n");
  EXPECT_TRUE(stored().dev_mode);
  EXPECT_EQ(menu({"4", "2"}), "✓ AI Provider set to openai.\n");
  EXPECT_EQ(stored().ai_provider, "openai");
  EXPECT_EQ(menu({"5", "1", "sk-ant"}), "✓ API Key updated.\n");
  EXPECT_EQ(stored().anthropic_api_key, "sk-ant");
  // An empty key is no change: nothing is printed and the field stays unset.
  EXPECT_EQ(menu({"5", "3", ""}), "");
  EXPECT_FALSE(stored().mercury_api_key);
  EXPECT_EQ(menu({"0", "n"}), "ℹ️ No change.\n");
  EXPECT_EQ(menu({"0", "y", "pass1", "pass1"}), "✓ Strict mode ENABLED and LOCKED with passcode.\n");
  // The same "n" that meant no change before the lock now leads to a passcode question.
  EXPECT_EQ(menu({"0", "n", "bad!"}), "✗ Incorrect passcode. Strict mode remains locked.\n");
  EXPECT_EQ(menu({"0", "n", "pass1"}), "✓ Strict mode DISABLED and unlocked.\n");
  EXPECT_EQ(menu({"6"}), "Exiting configuration.\n");
}

TEST_F(ConfigCommand, RequestAccessAddsANameOnce) {
  const std::string head = "\n🗝️  Zelk Access Protocol: Requesting Sentinel Override...\n";
  std::ostringstream first;
  ASSERT_EQ(request_access(env, "parse_token", first).value_or(-1), 0);
  EXPECT_EQ(first.str(), head +
                             "✓ Access Granted. Node 'parse_token' added to the Sovereign Allowlist.\n"
                             "  ↳ The Semantic Sentinel will now ignore high-entropy patterns within this specific "
                             "logic node.\n");
  std::ostringstream again;
  // A repeated name still gives status 0, with another message and no second entry.
  ASSERT_EQ(request_access(env, "parse_token", again).value_or(-1), 0);
  EXPECT_EQ(again.str(), head + "✓ Node 'parse_token' is already on the Sovereign Allowlist.\n");
  EXPECT_EQ(stored().secret_allowlist, std::vector<std::string>{"parse_token"});
}

// A locked strict mode is what keeps an agent from loosening the gates, so an agent cannot
// exempt a node from the secret scan while it is locked; without the lock it can.
TEST_F(ConfigCommand, AnAgentCannotWidenTheAllowlistUnderALock) {
  lock_with("pass1");
  // Set only after locking, so the agent's presence bears on the request alone.
  env.context.env["CLAUDE_VERSION"] = "2";
  const std::string before = file_text();
  std::ostringstream out;
  ASSERT_EQ(request_access(env, "leak_here", out).value_or(-1), 1);
  EXPECT_TRUE(out.str().ends_with("✗ Strict mode is passcode-locked. AI agents cannot add to the Sovereign "
                                  "Allowlist. A human must run this from a terminal.\n"))
      << out.str();
  EXPECT_EQ(file_text(), before);
  env.context.env.clear();
  std::ostringstream human;
  // The strict mode is still locked here, so the lock alone does not refuse; it takes the lock and
  // an agent together.
  ASSERT_EQ(request_access(env, "leak_here", human).value_or(-1), 0);
  EXPECT_EQ(stored().secret_allowlist, std::vector<std::string>{"leak_here"});
}

}  // namespace
}  // namespace zelk::config
