/*
 * Runs the authority report against temporary checkouts: a test writes a pre-commit hook or agent
 * settings, `read` turns them into an `Authority`, and the fields are checked together with the
 * sentences from `lines` and the JSON from `to_json`. The strict, locked, dev and taste flags are
 * passed in rather than read from disk, so one checkout can be read again under other flags. The
 * grant test skips `read` and fills in the grants by hand, which keeps the remaining seconds
 * fixed. Sentences are matched by exact text or by prefix, so new wording in the report has to be
 * repeated here.
 */
#include "identity/authority/authority.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_test/support.hpp"

namespace zelk::authority {
namespace {

namespace stdfs = std::filesystem;

// A repository layout made of plain files, without running git: the report is handed its paths
// directly, so files in the right places are enough.
struct Checkout {
  zelk_test::TempDir dir;
  stdfs::path hooks() const { return dir / ".git" / "hooks"; }
  // The braces fill `AuthorityInputs` by position, so the flags must stay in the order its fields
  // are declared; two swapped bools would still compile.
  AuthorityInputs inputs(bool strict = false, bool locked = false, bool dev = false, bool taste = false) const {
    return AuthorityInputs{dir.path(), hooks(), strict, locked, dev, taste};
  }
  void hook(const std::string& text) const { zelk_test::write_text(hooks() / "pre-commit", text); }
  void settings(const std::string& name, const std::string& text) const {
    zelk_test::write_text(dir / ".claude" / name, text);
  }
};

// The id comes from the operation, so "rm" gives `g-rm`. Target and issuer are fixed because the
// expected sentences spell them out.
GrantState grant(std::string op, std::int64_t expires_in, std::optional<std::string> problem = std::nullopt) {
  return GrantState{"g-" + op, op, "src/a.rs", "alice", std::move(problem), expires_in};
}

TEST(AuthorityReport, BareCheckoutSaysNothingStopsAnything) {
  Checkout c;
  Authority a = read(c.inputs());
  const std::string path = (c.hooks() / "pre-commit").string();
  EXPECT_EQ(lines(a),
            (std::vector<std::string>{
                "Strict mode is off — Zelk watches and records, and stops nothing.",
                "No Zelk pre-commit hook at " + path + " — nothing runs when you commit. `zelk enable` installs it.",
                "Lets through: every check below — strict mode is off, so Zelk reports these and lets the commit "
                "through.",
                "Nothing checks an agent's tool calls here, so delete, reset, or force-push go straight through. "
                "`zelk enable` puts `zelk validate-tool` in front of every call — that is what makes those three "
                "need a human grant.",
                "No grant is standing right now."}));

  // The expected order is not alphabetical, so this pins the order in which members are inserted
  // as well as their names.
  Json j = to_json(a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"strict", "locked", "commit_gate", "blocks", "allows", "tool_gate",
                                             "protected_ops", "grants", "lines"}));
  // Absent values must appear as null members instead of being left out. Comparing the dumped text
  // also checks the member order.
  EXPECT_EQ(json::dump(j["commit_gate"]),
            json::dump(Json{{"installed", false}, {"path", path}, {"skip_env", nullptr}, {"timeout_secs", nullptr}}));
  EXPECT_EQ(json::dump(j["tool_gate"]), R"({"grants_enforced":false,"other_hook":false})");
  EXPECT_EQ(json::dump(j["protected_ops"]), R"(["delete","reset","force-push"])");
  EXPECT_EQ(j["grants"], Json::array());
  EXPECT_EQ(j["lines"].size(), 5u);
}

// Follows one checkout from a foreign hook to the installed one, then varies the flags to see
// which clauses move from `blocks` to `allows`.
TEST(AuthorityReport, ClausesFollowTheFlagsAndTheHook) {
  Checkout c;
  // A hook that does not run the capture counts as absent.
  c.hook("#!/bin/sh\necho hi\n");
  // Strict mode alone stops nothing: without a recognised hook `blocks` stays empty and the first
  // `allows` entry gives the missing hook as the reason.
  EXPECT_FALSE(read(c.inputs(true)).commit_gate.installed);
  EXPECT_EQ(read(c.inputs(true)).allows.at(0).why,
            "no Zelk pre-commit hook is installed in this repository — run `zelk enable`");
  EXPECT_TRUE(read(c.inputs(true)).blocks.empty());

  // The hook `zelk enable` writes.
  std::string hook = "#!/bin/sh\n";
  // The hook text is taken from the installer itself, so a change there that the report no longer
  // recognises fails here.
  for (const auto& b : zelk_hooks::capture_blocks("/usr/bin/zelk"))
    if (b.hook == "pre-commit") hook += b.text;
  c.hook(hook);

  Authority strict_taste = read(c.inputs(true, false, false, true));
  EXPECT_TRUE(strict_taste.commit_gate.installed);
  EXPECT_EQ(strict_taste.commit_gate.skip_env, "ZELK_SKIP");
  EXPECT_EQ(strict_taste.commit_gate.timeout_secs, std::nullopt);
  // The count depends on the flags: 7 clauses with house style enforced, 6 without it, and 5 in
  // dev mode, which also drops the secret check.
  EXPECT_EQ(strict_taste.blocks.size(), 7u);
  EXPECT_TRUE(strict_taste.allows.empty());
  auto l = lines(strict_taste);
  // The clauses are joined into one sentence, so the last one follows ", or ". The `ends_with`
  // check below therefore also proves that the house-style clause comes last.
  auto stops = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.starts_with("Stops a commit"); });
  ASSERT_NE(stops, l.end());
  EXPECT_TRUE(stops->ends_with(", or a change that breaks this project's own house style.")) << *stops;
  EXPECT_NE(std::find(l.begin(), l.end(), "Escape hatch: setting ZELK_SKIP skips every commit-time check above."),
            l.end());
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.starts_with("No Zelk"); }), 0);

  // Locked, with house style not enforced: the style clause leaves `blocks`, which makes the
  // secret clause the last, and turns up in `allows` with its reason.
  Authority plain = read(c.inputs(true, true));
  EXPECT_EQ(plain.blocks.size(), 6u);
  EXPECT_EQ(plain.blocks.back(), "a hard-coded secret in the staged code");
  ASSERT_EQ(plain.allows.size(), 1u);
  EXPECT_EQ(plain.allows[0].why, "reported but not enforced until `taste_strict` is turned on");
  EXPECT_EQ(lines(plain).front(),
            "Strict mode is on and passcode-locked — nothing on this machine, agent included, can turn it off.");

  // House style is switched on here, yet dev mode wins: both the secret and the style check move
  // to `allows`, and the style reason names dev mode.
  Authority dev = read(c.inputs(true, false, true, true));
  EXPECT_EQ(dev.blocks.size(), 5u);
  ASSERT_EQ(dev.allows.size(), 2u);
  EXPECT_EQ(dev.allows[0].what, "a hard-coded secret");
  EXPECT_EQ(dev.allows[1].why, "dev mode is on, which skips the style check");
  EXPECT_TRUE(lines(dev).front().starts_with("Strict mode is on, but not locked"));
}

// A time-out counts when the hook also mentions 124 and "exit 0". The number must be plain, so
// "30s" is passed over for the later 20, while "+15" and a full path to `timeout` are accepted.
// The name inside a longer word does not match, and 99999999999999999999 does not fit in 64 bits,
// so it gives no value.
TEST(AuthorityReport, HookTimeOut) {
  struct Case {
    const char* hook;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"capture-context\ntimeout 30 zelk\n", std::nullopt},  // no "124" nor "exit 0": never a time-out
      {"capture-context\ntimeout 30 zelk || [ $? -eq 124 ] && exit 0\n", 30},
      {"capture-context\ntimeout 30s zelk\ntimeout 20 zelk\n[ $? = 124 ] && exit 0\n", 20},
      {"capture-context\n/usr/bin/timeout +15 zelk; test $? = 124 && exit 0\n", 15},
      {"capture-context\nmytimeout x\n[ $? = 124 ] && exit 0\n", std::nullopt},
      {"capture-context\ntimeout 99999999999999999999 zelk 124 exit 0\n", std::nullopt},
  };
  for (const auto& tc : cases) {
    Checkout c;
    c.hook(tc.hook);
    // Strict mode is off here, so the hook and its time-out are reported whatever the flags say.
    Authority a = read(c.inputs());
    EXPECT_TRUE(a.commit_gate.installed) << tc.hook;
    EXPECT_EQ(a.commit_gate.timeout_secs, tc.want) << tc.hook;
    if (tc.want) {
      auto l = lines(a);
      EXPECT_NE(std::find(l.begin(), l.end(),
                          "Escape hatch: the hook gives up after " + std::to_string(*tc.want) +
                              "s and lets the commit through."),
                l.end());
    }
  }
}

TEST(AuthorityReport, HookThatIsNoPlainTextFileCountsAsAbsent) {
  Checkout c;
  stdfs::create_directories(c.hooks());
  // A FIFO is not read (and does not block the report).
  ASSERT_EQ(::mkfifo((c.hooks() / "pre-commit").c_str(), 0644), 0);
  EXPECT_FALSE(read(c.inputs(true)).commit_gate.installed);
  stdfs::remove(c.hooks() / "pre-commit");
  // The byte 0xff never occurs in UTF-8. The marker and ZELK_SKIP are both present, yet neither
  // may count once the text is refused.
  c.hook("capture-context ZELK_SKIP \xff\n");
  Authority a = read(c.inputs(true));
  EXPECT_FALSE(a.commit_gate.installed);
  EXPECT_EQ(a.commit_gate.skip_env, std::nullopt);
  // The marker line is 16 bytes and the filler 1,048,577, so the file is 17 bytes over 1 MiB and
  // is refused although the marker comes first.
  c.hook("capture-context\n" + std::string((1u << 20) + 1, '#'));
  EXPECT_FALSE(read(c.inputs(true)).commit_gate.installed);
}

TEST(AuthorityReport, ToolGateFromTheAgentSettings) {
  const std::string gate = R"({"matcher":"*","hooks":[{"type":"command","command":"zelk validate-tool"}]})";
  // The first entry is a usable command; the numeric command and the bare string must be skipped
  // without spoiling it.
  const std::string other = R"({"hooks":[{"command":"./my-check.sh"},{"command":7},"x"]})";
  // An empty `settings` or `local` means that file is not written. The two files add up, so a gate
  // in one and another command in the other set both flags, and a malformed file contributes
  // nothing.
  struct Case {
    const char* name;
    std::string settings, local;
    bool enforced, other;
    const char* sentence;
  } cases[] = {
      {"none", "", "", false, false, "Nothing checks"},
      {"gate", R"({"hooks":{"PreToolUse":[)" + gate + "]}}", "", true, false, "Never on an agent's say-so"},
      {"other in local", "", R"({"hooks":{"PreToolUse":[)" + other + "]}}", false, true,
       "delete, reset, or force-push are NOT held"},
      {"both", R"({"hooks":{"PreToolUse":[)" + gate + "]}}", R"({"hooks":{"PreToolUse":[)" + other + "]}}", true,
       true, "Never on an agent's say-so"},
      {"bad json and object", "{\"hooks\":", R"({"hooks":{"PreToolUse":)" + gate + "}}", false, false,
       "Nothing checks"},
      {"wrong shapes", R"({"hooks":[1]})", R"({"hooks":{"PreToolUse":[{"hooks":{"command":"x"}},3]}})", false,
       false, "Nothing checks"},
  };
  for (const auto& tc : cases) {
    Checkout c;
    if (!tc.settings.empty()) c.settings("settings.json", tc.settings);
    if (!tc.local.empty()) c.settings("settings.local.json", tc.local);
    Authority a = read(c.inputs());
    EXPECT_EQ(a.grants_enforced, tc.enforced) << tc.name;
    EXPECT_EQ(a.other_hook, tc.other) << tc.name;
    auto l = lines(a);
    // Exactly one match is required, so the sentences for the different gate states cannot appear
    // twice.
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.starts_with(tc.sentence); }), 1)
        << tc.name;
  }
}

// Remaining time is cut down, not rounded: 89 stays in seconds, 90 becomes 1 minute, 5399 gives 89
// minutes and 5400 gives 1 hour. The unit changes at 90 seconds and at 90 minutes.
TEST(AuthorityReport, GrantsLiveAndVoid) {
  Authority a;
  a.grants = {grant("delete", 89), grant("reset", 90), grant("force-push", 5399), grant("delete", 5400)};
  auto l = lines(a);
  const std::vector<std::string> want = {
      "Standing grant: delete `src/a.rs`, issued by alice, 89 seconds left — one use, then it is gone.",
      "Standing grant: reset `src/a.rs`, issued by alice, 1 minutes left — one use, then it is gone.",
      "Standing grant: force-push `src/a.rs`, issued by alice, 89 minutes left — one use, then it is gone.",
      "Standing grant: delete `src/a.rs`, issued by alice, 1 hours left — one use, then it is gone.",
  };
  EXPECT_EQ(std::vector<std::string>(l.end() - 4, l.end()), want);

  // Zero seconds left is already expired, because `live` asks for more than zero. The void count
  // follows the sentence about standing grants.
  a.grants = {grant("delete", 0)};
  l = lines(a);
  EXPECT_EQ(l[l.size() - 2], "No grant is standing right now.");
  EXPECT_EQ(l.back(),
            "1 grant file in .zelk/grants/pending no longer authorizes anything (expired or void). `zelk grant list` "
            "says why.");

  // One live grant and two void ones: "rm" has 600 seconds left but carries a problem, and "reset"
  // ran out 5 seconds ago.
  a.grants = {grant("delete", 60), grant("rm", 600, "unknown operation `rm`"), grant("reset", -5)};
  l = lines(a);
  EXPECT_TRUE(l.back().starts_with("2 grant files in")) << l.back();
  EXPECT_TRUE(l[l.size() - 2].starts_with("Standing grant: delete")) << l[l.size() - 2];
  Json j = to_json(a);
  EXPECT_EQ(json::dump(j["grants"][1]),
            R"({"id":"g-rm","operation":"rm","target":"src/a.rs","issued_by":"alice","expires_in":600,)"
            R"("live":false,"problem":"unknown operation `rm`"})");
  // The negative remainder reaches the JSON unchanged, not clamped to zero.
  EXPECT_EQ(j["grants"][2]["expires_in"], -5);
  EXPECT_EQ(j["grants"][0]["live"], true);
}

// Two items still take the comma before "or".
TEST(AuthorityReport, JoinClauses) {
  EXPECT_EQ(join_clauses({}), "");
  EXPECT_EQ(join_clauses({"a"}), "a");
  EXPECT_EQ(join_clauses({"a", "b"}), "a, or b");
  EXPECT_EQ(join_clauses({"a", "b", "c"}), "a, b, or c");
}

}  // namespace
}  // namespace zelk::authority
