/*
 * Tests the settings file and the terminal profiles stored in it. Settings travel between three
 * forms: the TOML file, the AppSettings value and the JSON exchanged with the page. The tests
 * check that each form converts without loss, that a bad file or a bad request changes nothing on
 * disk, and that threads and killed writers do not damage the file. The profile tests build on the
 * same fixture, because listing profiles can itself write the settings, and a launch combines the
 * stored default with switches at two levels.
 */
#include "cmd_settings_prefs/cmd_settings_prefs.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "cmd_terminal_profiles/cmd_terminal_profiles.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace b = dispatch::bodies;
namespace prefs = cmd_settings_prefs;
namespace tp = cmd_terminal_profiles;
using zelk::Json;

// Runs commands through their bodies with a home folder of its own. The members are public because
// a test outside the fixture also reads kTwoProfiles.
class Prefs : public ::testing::Test, public BodyHarness {
 public:
  stdfs::path file() const { return home.path() / ".zelk" / "settings.toml"; }
  Json load() {
    auto r = call(&b::settings_prefs_load, "settings_prefs_load");
    EXPECT_TRUE(r) << error(r);
    // A failed load returns a text that no settings object equals, so the caller's comparison
    // fails too and nothing reads an absent value.
    return r ? *r : Json("failed");
  }
  dispatch::Outcome save(Json settings) {
    return call(&b::settings_prefs_save, "settings_prefs_save", Json{{"settings", std::move(settings)}});
  }
  // The two profiles differ on purpose. Fish leaves out args, icon and its integration switch and
  // so takes the defaults, while bash turns its own switch off. The global switch is off and the
  // default is fish, both unlike the built-in values, so a test can tell kept values from
  // defaults.
  static constexpr const char* kTwoProfiles = R"(
[terminal]
default_profile = "fish"
shell_integration = false
[[terminal.profiles]]
id = "fish"
name = "Fish"
path = "/usr/bin/fish"
env = [["A", "1"], ["B", "2"]]
[[terminal.profiles]]
id = "bash"
name = "Bash"
path = "/bin/bash"
args = ["-l"]
icon = "terminal"
use_shell_integration = false
)";
};

TEST_F(Prefs, LoadTellsNoFileAnEmptyFileAndABrokenFileApart) {
  // A missing file loads as null, which lets the page tell a first start from a file that is empty
  // and so means the defaults.
  EXPECT_EQ(load(), nullptr);
  zelk_test::write_text(file(), "");
  EXPECT_EQ(load(), prefs::to_json(prefs::AppSettings{}));
  // Compares the text, not the values, so the key order and the form of the numbers are fixed as
  // well: opacity is written 1.0, and absent optionals appear as null.
  EXPECT_EQ(prefs::to_json(prefs::AppSettings{}).dump(),
            R"({"appearance":{"theme":"dark","variant":"amber","font_size":13},)"
            R"("editor":{"vim":false,"minimap":true,"sticky_scroll":true,"indent_guides":true},)"
            R"("terminal":{"bell":false,"cursor_blink":true,"scrollback":5000,"font_size":null,"default_profile":null,)"
            R"("shell_integration":true,"profiles":[]},)"
            R"("flags":{"intent_inspector":false,"provenance_replay":false,"derudur_worktrees":false,)"
            R"("show_token_savings":true,"show_message_tokens":false},)"
            R"("hud":{"enabled":true,"mode":"capsule","opacity":1.0,"sidebar_width":320.0,"sidebar_height":520.0,"pet":true},)"
            R"("workspace":{"open_in":"code"}})");
  zelk_test::write_text(file(), "[terminal]\nscrollback = \"lots\"\n");
  auto broken = call(&b::settings_prefs_load, "settings_prefs_load");
  ASSERT_FALSE(broken);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix; the
  // parser's own wording after it is left open.
  EXPECT_EQ(error(broken).rfind("parse " + file().string() + ": ", 0), 0u) << error(broken);
  EXPECT_NE(error(broken).find("line 2"), std::string::npos) << error(broken);
  // The loader the rest of the program uses falls back to the defaults.
  EXPECT_EQ(prefs::load_app_settings(services.context), prefs::AppSettings{});
  // Without a home folder there is no place for the file, so both commands fail with the same text
  // instead of choosing another folder.
  services.context.home.reset();
  EXPECT_EQ(error(call(&b::settings_prefs_load, "settings_prefs_load")), "no HOME / USERPROFILE");
  EXPECT_EQ(error(save(Json::object())), "no HOME / USERPROFILE");
}

// One table of documents for the reader; the same rules hold for TOML and JSON.
TEST(PrefsReader, DocumentsReadOrFailWhole) {
  struct Case {
    std::string toml;
    bool ok;
    // Rows that give no check accept any value; for those, only success or failure matters.
    std::function<bool(const prefs::AppSettings&)> check = [](const prefs::AppSettings&) { return true; };
  };
  // A group may be a table or an array that fills its fields in order. A short array leaves the
  // rest at their defaults, so one theme keeps font size 13, but five values for the editor's four
  // fields fail. Unknown keys are ignored. Whole numbers are accepted for fractions but not the
  // reverse, so a scrollback of 2.0 fails. Font size stops at 65535, the largest 16-bit value.
  const Case cases[] = {
      {"[hud]\nenabled = false\n", true,
       [](const prefs::AppSettings& s) {
         prefs::AppSettings d;
         d.hud.enabled = false;
         return s == d;
       }},
      {"[hud]\nopacity = 1\nsidebar_width = 5\n", true, [](const auto& s) { return s.hud.opacity == 1.0F && s.hud.sidebar_width == 5.0F; }},
      {"appearance = [\"light\"]\n", true,
       [](const auto& s) { return s.appearance.theme == "light" && s.appearance.variant == "amber" && s.appearance.font_size == 13; }},
      {"editor = [true]\n", true, [](const auto& s) { return s.editor.vim && s.editor.minimap && s.editor.indent_guides; }},
      {"editor = [true, true, true, true, true]\n", false},
      {"[appearance]\nfont_size = 65535\nextra = 1\n[unknown]\nx = 2\n", true, [](const auto& s) { return s.appearance.font_size == 65535; }},
      {"[appearance]\nfont_size = 65536\n", false},
      {"[appearance]\nfont_size = -1\n", false},
      {"[appearance]\ntheme = 5\n", false},
      {"[terminal]\nscrollback = -1\n", false},
      {"[terminal]\nscrollback = 2.0\n", false},
      {"[terminal]\nscrollback = 0\n", true, [](const auto& s) { return s.terminal.scrollback == 0; }},
      {"[[terminal.profiles]]\nid = \"a\"\nname = \"A\"\n", false},
      {"[[terminal.profiles]]\nid = \"a\"\nname = \"A\"\npath = \"/p\"\nenv = [[\"ONE\"]]\n", false},
      {"[[terminal.profiles]]\nid = \"a\"\nname = \"A\"\npath = \"/p\"\nenv = [[\"A\", \"1\", \"2\"]]\n", false},
      {"[terminal]\nprofiles = [[\"a\", \"A\", \"/p\"]]\n", true,
       [](const auto& s) { return s.terminal.profiles.size() == 1 && s.terminal.profiles[0].path == "/p"; }},
      {"[terminal]\nprofiles = [[\"a\", \"A\"]]\n", false},
      {"# a comment\n[workspace]\nopen_in = \"anything at all\"\n", true,
       [](const auto& s) { return s.workspace.open_in == "anything at all"; }},
      {"[hud\n", false},
  };
  for (const Case& c : cases) {
    auto read = prefs::from_toml(c.toml);
    EXPECT_EQ(read.has_value(), c.ok) << c.toml << (read ? "" : read.error().message);
    if (read) {
      EXPECT_TRUE(c.check(*read)) << c.toml;
    }
  }
  // The prefix is 37 characters long, so "path" must begin at position 37. That fixes how much
  // text stands before the field name, including the index of the profile at fault.
  EXPECT_EQ(prefs::from_toml("[[terminal.profiles]]\nid = \"a\"\nname = \"A\"\n").error().message.find("path"),
            std::string("terminal.profiles[0]: missing field `").size());
  // The page's JSON: a null optional is absent, other nulls and fractions are type errors.
  auto page = prefs::from_json(Json{{"terminal", {{"font_size", nullptr}, {"default_profile", nullptr}}}});
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->terminal.font_size);
  EXPECT_FALSE(prefs::from_json(Json{{"appearance", {{"font_size", 13.5}}}}));
  EXPECT_FALSE(prefs::from_json(Json{{"editor", {{"vim", nullptr}}}}));
  // The top level has to be a group as well; neither a text nor null stands for a set of defaults.
  EXPECT_FALSE(prefs::from_json(Json("text")));
  EXPECT_FALSE(prefs::from_json(nullptr));
}

TEST(PrefsReader, WhatIsWrittenReadsBackTheSameAndLeavesAbsentValuesOut) {
  auto read = prefs::from_toml(Prefs::kTwoProfiles);
  ASSERT_TRUE(read) << read.error().message;
  prefs::AppSettings s = *read;
  // A quote, a backslash, a line break and a tab each need escaping in a TOML string, so a writer
  // that missed one would fail the round trip.
  s.appearance.theme = "say \"hi\"\\\n\t";
  s.hud.opacity = 0.85F;
  const std::string text = prefs::to_toml(s);
  auto again = prefs::from_toml(text);
  ASSERT_TRUE(again) << text << again.error().message;
  EXPECT_EQ(*again, s);
  // The value is stored as a float, and widening it to double for printing would give
  // 0.8500000238. Both writers must print the shortest form that reads back the same.
  EXPECT_NE(text.find("opacity = 0.85\n"), std::string::npos) << text;
  EXPECT_EQ(prefs::to_json(s)["hud"]["opacity"].dump(), "0.85");
  ASSERT_EQ(s.terminal.profiles.size(), 2u);
  EXPECT_EQ(prefs::to_json(s.terminal.profiles[0]).dump(),
            R"({"id":"fish","name":"Fish","path":"/usr/bin/fish","args":[],"env":[["A","1"],["B","2"]],"icon":null,)"
            R"("use_shell_integration":true})");
  const std::string plain = prefs::to_toml(prefs::AppSettings{});
  // TOML has no null, so an unset terminal font size is left out, and the first and last matches
  // are the same line.
  EXPECT_EQ(plain.find("font_size = "), plain.rfind("font_size = "));  // only the appearance's
  EXPECT_EQ(plain.find("default_profile"), std::string::npos);
  // The groups in their order.
  std::size_t at = 0;
  for (const char* g : {"[appearance]", "[editor]", "[terminal]", "[flags]", "[hud]", "[workspace]"}) {
    const auto found = plain.find(g);
    ASSERT_NE(found, std::string::npos) << g;
    // Adding 1 lets the first group stand at position 0, where a plain greater-than would fail
    // against the starting value.
    EXPECT_GT(found + 1, at) << g;
    at = found;
  }
}

TEST_F(Prefs, SaveKeepsTheStoredProfilesDefaultAndShellIntegration) {
  // The fixture text ends in a line break, so the added table header starts on a line of its own.
  zelk_test::write_text(file(), std::string(kTwoProfiles) + "[unknown]\nkey = 1\n");
  // The page sends values for the three kept terminal fields that differ from the stored ones. If
  // the save took any of them over, the checks below would see it: bash for fish, true for false,
  // or an empty profile list.
  const Json page = {{"appearance", {{"theme", "light"}}},
                     {"terminal",
                      {{"bell", true},
                       {"scrollback", 10},
                       {"font_size", 15},
                       {"default_profile", "bash"},
                       {"shell_integration", true},
                       {"profiles", Json::array()}}},
                     {"hud", {{"opacity", 1}}},
                     {"extra", "ignored"}};
  auto saved = save(page);
  ASSERT_TRUE(saved) << error(saved);
  const Json now = load();
  EXPECT_EQ(now["appearance"]["theme"], "light");
  EXPECT_EQ(now["terminal"]["bell"], true);
  EXPECT_EQ(now["terminal"]["scrollback"], 10);
  EXPECT_EQ(now["terminal"]["font_size"], 15);
  EXPECT_EQ(now["terminal"]["default_profile"], "fish");
  EXPECT_EQ(now["terminal"]["shell_integration"], false);
  EXPECT_EQ(now["terminal"]["profiles"].size(), 2u);
  // The page sent the whole number 1; it comes back as 1.0 because the field is a fraction
  // whatever form was sent.
  EXPECT_EQ(now["hud"]["opacity"].dump(), "1.0");
  // The file is written anew from the decoded settings, so a table the program does not know is
  // lost at the first save.
  EXPECT_EQ(zelk_test::read_text(file()).find("unknown"), std::string::npos);

  // An empty object stores the defaults around the kept terminal values.
  ASSERT_TRUE(save(Json::object()));
  prefs::AppSettings expected;
  expected.terminal.profiles = prefs::from_toml(kTwoProfiles)->terminal.profiles;
  expected.terminal.default_profile = "fish";
  expected.terminal.shell_integration = false;
  EXPECT_EQ(load(), prefs::to_json(expected));
}

TEST_F(Prefs, ASaveThatDoesNotDecodeOrAFileThatDoesNotReadChangesNothing) {
  EXPECT_EQ(error(call(&b::settings_prefs_save, "settings_prefs_save", Json::object())),
            "invalid args `settings` for command `settings_prefs_save`: command settings_prefs_save missing required "
            "key settings");
  // The profile has no path. The page's profiles would not be stored anyway, yet the request must
  // still decode in full before anything is written.
  auto bad = save(Json{{"terminal", {{"profiles", Json::array({Json{{"id", "x"}, {"name", "X"}}})}}}});
  EXPECT_EQ(error(bad).rfind("invalid args `settings` for command `settings_prefs_save`: ", 0), 0u) << error(bad);
  EXPECT_FALSE(stdfs::exists(file()));

  // A hand-edited file with a mistake keeps the user's profiles: the save
  // refuses instead of replacing it with defaults.
  const std::string broken = std::string(kTwoProfiles) + "[appearance]\nfont_size = 70000\n";
  zelk_test::write_text(file(), broken);
  auto refused = save(Json::object());
  EXPECT_EQ(error(refused).rfind("parse " + file().string() + ": ", 0), 0u) << error(refused);
  EXPECT_EQ(zelk_test::read_text(file()), broken);
  // Setting the default profile also starts by reading the file, so it must stop at the same error
  // and leave the text as it was.
  EXPECT_EQ(error(call(&b::terminal_profile_set_default, "terminal_profile_set_default", Json{{"id", "fish"}}))
                .rfind("parse ", 0),
            0u);
  EXPECT_EQ(zelk_test::read_text(file()), broken);
}

TEST_F(Prefs, ZelkHomeMovesOnlyThePreferencesFile) {
  // Two levels that do not exist yet, so the save has to create the folders. The file goes
  // straight into this folder, without a .zelk part.
  const stdfs::path elsewhere = home.path() / "not" / "yet";
  services.context.env["ZELK_HOME"] = elsewhere.string();
  ASSERT_TRUE(save(Json{{"workspace", {{"open_in", "zed"}}}}));
  EXPECT_TRUE(stdfs::exists(elsewhere / "settings.toml"));
  EXPECT_FALSE(stdfs::exists(file()));
  EXPECT_EQ(load()["workspace"]["open_in"], "zed");
}

TEST_F(Prefs, AFailedRenameNamesTheTargetAndKeepsTheDirectory) {
  // Puts a folder with content where the file belongs. A file cannot be renamed over a folder, so
  // the last step of the write fails while the earlier ones succeed.
  stdfs::create_directories(file() / "sub");
  auto r = prefs::write_settings_atomic(services.context, prefs::AppSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("rename into " + file().string() + ": ", 0), 0u) << r.error().message;
  // The page's save reads the stored file first and stops there.
  EXPECT_EQ(error(save(Json::object())).rfind("read " + file().string() + ": ", 0), 0u);
  EXPECT_TRUE(stdfs::is_directory(file() / "sub"));
}

// Saves from many threads: each cycle holds the lock, so each one's change
// is on top of the one before and none is lost.
TEST_F(Prefs, ConcurrentUpdatesInOneProcessApplyOneAfterAnother) {
  // Eight threads add 1 ten times each, so the scrollback must rise from the default 5000 to 5080.
  // A read made outside the lock would let two threads start from the same number and lose a step.
  constexpr int kThreads = 8, kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r)
        ASSERT_TRUE(prefs::update_app_settings(services.context, [](prefs::AppSettings& s) -> zelk::Result<void> {
          ++s.terminal.scrollback;
          return {};
        }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(prefs::load_app_settings(services.context).terminal.scrollback, 5000u + kThreads * kRounds);
}

// A writer killed at any moment leaves a file that parses whole.
TEST_F(Prefs, AWriterKilledAtAnyPointLeavesAReadableFile) {
  // A complete file is in place before the first kill, so the parent has something valid to read
  // in every round.
  ASSERT_TRUE(save(Json::object()));
  for (int round = 0; round < 200; ++round) {
    // The pipe tells the parent when the child has finished its first write, so the kill falls in
    // the loop of later writes and not in the child's start.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      prefs::AppSettings s;
      // Forty profiles make the text long, so a file cut off in the middle would be likely to fail
      // the parse.
      for (int i = 0; i < 40; ++i) s.terminal.profiles.push_back({"p" + std::to_string(i), "P", "/bin/sh", {"-l"}, {{"A", "B"}}, {}, true});
      // Has no end condition: the child writes until it is killed and so does not return into the
      // test code.
      for (std::uint32_t i = 0;; ++i) {
        s.terminal.scrollback = i;
        (void)prefs::write_settings_atomic(services.context, s);
        // Signals once, after the first write. The odd cast only silences the warning about an
        // unused result.
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own writing end, so a child that died early would make this read
    // return 0 and fail, not hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Even rounds kill at once; odd rounds wait between 0 and 699 microseconds, for example 13 in
    // round 1 and 15 in round 55, so the kill lands at different points of a write.
    if (round % 2) ::usleep(static_cast<useconds_t>(round * 13 % 700));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Parses the text strictly. The lenient loader would turn a damaged file into defaults and
    // hide the failure.
    auto read = prefs::from_toml(zelk_test::read_text(file()));
    ASSERT_TRUE(read) << "round " << round << ": " << read.error().message;
  }
}

// ---- terminal profiles -------------------------------------------------------

class Profiles : public Prefs {
 protected:
  Profiles() {
    stdfs::create_directories(home / "bin");
    for (const char* s : {"bash", "sh"}) zelk_test::write_text(home / "bin" / s, "");
    stdfs::create_directories(home / "usr" / "bin");
    zelk_test::write_text(home / "usr" / "bin" / "bash", "");
    // The list mixes in what the parser must skip: comments, one of them indented, blank lines,
    // and a carriage return at a line end. It also names fish, which was not created.
    zelk_test::write_text(shells, "# shells\n" + p("bin/sh") + "\r\n\n   \n  # indented comment\n" + p("bin/bash") +
                                      "\n" + p("usr/bin/bash") + "\n" + p("usr/bin/fish") + "\n");
    services.context.env["SHELL"] = p("bin/bash");
  }
  std::string p(const std::string& rel) const { return (home.path() / rel).string(); }
  std::vector<std::string> ids(const std::vector<tp::TerminalProfile>& list) {
    std::vector<std::string> out;
    // Joins id and path because ids can repeat: two different bash files both get the id bash.
    for (const auto& x : list) out.push_back(x.id + "=" + x.path);
    return out;
  }
  stdfs::path shells = home.path() / "shells";
};

TEST_F(Profiles, SeedingTakesShellThenTheListedShellsThatExistOnce) {
  EXPECT_EQ(ids(tp::seed_profiles(services.context, shells)),
            (std::vector<std::string>{"bash=" + p("bin/bash"), "sh=" + p("bin/sh"), "bash=" + p("usr/bin/bash")}));
  services.context.env.erase("SHELL");
  stdfs::remove(shells);
  // With neither SHELL nor a list file there is still one profile, so callers that take the first
  // have something to take.
  EXPECT_EQ(ids(tp::seed_profiles(services.context, shells)), (std::vector<std::string>{"zsh=/bin/zsh"}));
  services.context.env["SHELL"] = p("missing/shell");
  // The value of SHELL is used even though no such file exists, and the profile keeps the id zsh.
  EXPECT_EQ(ids(tp::seed_profiles(services.context, shells)), (std::vector<std::string>{"zsh=" + p("missing/shell")}));
}

TEST_F(Profiles, TheFirstListStoresTheSeededProfilesAndLaterOnesReadThem) {
  auto first = tp::terminal_profile_list(services.context, shells);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(prefs::load_app_settings(services.context).terminal.profiles, *first);
  // The new SHELL would change a fresh seeding, so an equal list shows that the stored profiles
  // were read.
  services.context.env["SHELL"] = p("bin/sh");
  EXPECT_EQ(*tp::terminal_profile_list(services.context, shells), *first);
  // Two stored profiles have the id bash, and the lookup returns the first of them.
  EXPECT_EQ((*tp::terminal_profile_get(services.context, "bash", shells))->path, p("bin/bash"));
  // An unknown id is not an error here: the call succeeds with an empty value.
  EXPECT_FALSE(*tp::terminal_profile_get(services.context, "nope", shells));
}

TEST_F(Profiles, DefaultFallsBackToTheFirstAndAnUnknownIdIsRefusedUnwritten) {
  auto refused = tp::terminal_profile_set_default(services.context, "fish", shells);
  EXPECT_EQ(refused.error().message, "unknown terminal profile: fish");
  // The check of the id comes before any write, so the profiles seeded for the check are not
  // stored either.
  EXPECT_FALSE(stdfs::exists(file()));
  EXPECT_EQ(**tp::terminal_profile_default(services.context, shells), "bash");
  // The fallback is worked out at each call and not saved, so a later change of the list can still
  // change the answer.
  EXPECT_FALSE(prefs::load_app_settings(services.context).terminal.default_profile);
  ASSERT_TRUE(tp::terminal_profile_set_default(services.context, "sh", shells));
  EXPECT_EQ(**tp::terminal_profile_default(services.context, shells), "sh");
  // A default whose profile was removed by hand: the first profile again.
  ASSERT_TRUE(prefs::update_app_settings(services.context, [](prefs::AppSettings& s) -> zelk::Result<void> {
    // The order is bash, sh, bash, so this removes sh, the stored default, and leaves its id
    // pointing at nothing.
    s.terminal.profiles.erase(s.terminal.profiles.begin() + 1);
    return {};
  }));
  EXPECT_EQ(**tp::terminal_profile_default(services.context, shells), "bash");
}

TEST_F(Profiles, LaunchTakesTheNamedDefaultOrFirstProfileAndBothIntegrationSwitches) {
  zelk_test::write_text(file(), kTwoProfiles);
  struct Case {
    std::optional<std::string> id;
    std::string program;
  };
  // An id that matches no profile is treated like no id: both lead to the default, fish. A
  // terminal therefore opens even when the page asks for a profile that is gone.
  for (const Case& c : {Case{"bash", "/bin/bash"}, Case{"missing", "/usr/bin/fish"}, Case{std::nullopt, "/usr/bin/fish"}}) {
    auto launch = tp::resolve_terminal_launch(services.context, "/repo", c.id, shells);
    EXPECT_EQ(launch.program, c.program) << c.id.value_or("(none)");
    EXPECT_FALSE(launch.shell_integration);  // the global switch is off
  }
  auto fish = tp::resolve_terminal_launch(services.context, "/repo", "fish", shells);
  EXPECT_EQ(fish.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  ASSERT_TRUE(prefs::update_app_settings(services.context, [](prefs::AppSettings& s) -> zelk::Result<void> {
    // Turning the global switch on leaves each profile's own switch to decide: fish defaults to
    // on, bash is off. Integration needs both.
    s.terminal.shell_integration = true;
    s.terminal.default_profile.reset();
    return {};
  }));
  EXPECT_TRUE(tp::resolve_terminal_launch(services.context, "/repo", "fish", shells).shell_integration);
  EXPECT_FALSE(tp::resolve_terminal_launch(services.context, "/repo", "bash", shells).shell_integration);
  // With the default cleared too, the search ends at the first stored profile, which is again
  // fish.
  auto first = tp::resolve_terminal_launch(services.context, "/repo", "missing", shells);
  EXPECT_EQ(first.program, "/usr/bin/fish");
  EXPECT_EQ(tp::resolve_terminal_launch(services.context, "/repo", std::nullopt, shells).args, std::vector<std::string>{});
}

}  // namespace
}  // namespace zelk_shell::services_test
