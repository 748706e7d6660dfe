/*
 * Checks how a `zelk` executable is found, asked for its version, run for its JSON reports and
 * installed, using small shell scripts in place of real programs. The fixture lays out a temporary
 * home with a PATH directory, a per-user directory and an app directory, and describes them in an
 * Env. A test then steers the outcome by the scripts it writes and the value of ZELK_BIN. The
 * resolved program is remembered outside the Env, so it has to be forgotten between setups.
 * Expectations take 0.19.55 as this program's own version, and the process checks read /proc.
 */
#include "zelk_cli/zelk_program.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::zelk_cli {
namespace {

// Gone, or a zombie waiting for init to collect it.
bool process_gone(const std::string& pid_text) {
  // A killed process may take a moment to disappear, so this polls up to 500 times, 10 ms apart,
  // or about five seconds. The pid text may end in a newline because stoi stops at the first
  // non-digit, but text without a number makes it throw.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(std::stoi(pid_text)) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain spaces or ')', so the last ')'
    // is the one to trust. The state letter comes two characters later, as in "123 (sleep) Z 1".
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Stand-in programs: each prints what `zelk --version` would, or hangs.
std::string script_printing(const std::string& out) { return "#!/bin/sh\n" + out + "\n"; }
// The version lands inside single quotes in the script, so it must not contain one.
std::string version_script(const std::string& version) { return script_printing("echo 'zelk " + version + "'"); }

class ZelkProgram : public ::testing::Test {
 protected:
  ZelkProgram() {
    std::filesystem::create_directories(path_dir);
    std::filesystem::create_directories(exe_dir);
    env.context.home = home.path();
    env.context.env["HOME"] = home.path().string();
    // The system directories stay on the PATH so the scripts can find tools such as sleep. Cases
    // that expect no copy rely on the machine having no zelk in those two directories.
    env.context.env["PATH"] = path_dir.string() + ":/usr/bin:/bin";
    env.exe_dir = exe_dir;
    env.probe_timeout = std::chrono::milliseconds(2000);
    // Each line is copied into a string, since a string_view need not outlive the call.
    env.warn = [this](std::string_view line) { warnings.emplace_back(line); };
    forget_resolved_zelk();
  }
  // A remembered path would point into a temporary home that is about to vanish, and the next test
  // in this process could be handed it.
  ~ZelkProgram() override { forget_resolved_zelk(); }

  // Mode 0755 makes the script executable. A failed ASSERT_TRUE returns from this helper only, so
  // the calling test carries on.
  void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(zelk::fs::write_bytes(file, text, {.mode = 0755}));
  }
  std::filesystem::path on_path() const { return path_dir / "zelk"; }
  std::filesystem::path per_user() const { return home.path() / ".cargo/bin/zelk"; }
  std::filesystem::path shipped() const { return exe_dir / "zelk"; }

  zelk_test::TempDir home;
  // Members are initialised in declaration order, so home must stay above the two directories
  // derived from it.
  std::filesystem::path path_dir = home.path() / "pathbin";
  std::filesystem::path exe_dir = home.path() / "app";
  Env env;
  std::vector<std::string> warnings;
};

TEST(Versions, LinesTriplesAndPairs) {
  struct Case {
    std::string line;
    std::optional<std::string> version;
  };
  // All leading v's are dropped, so "vv1.2" gives "1.2". A word that does not fit is passed over
  // for a later one: in "x 1..2 3.4" the empty part rules out "1..2", and "3.4" is taken.
  for (const Case& c : std::vector<Case>{{"zelk 0.19.55", "0.19.55"},
                                         {"zelk v0.19.55-beta.1", "0.19.55-beta.1"},
                                         {"zelk vv1.2", "1.2"},
                                         {"zelk 1.2.3.4.5", std::nullopt},
                                         {"zelk 1.2.3+build", std::nullopt},
                                         {"warning: something odd", std::nullopt},
                                         {"x 1..2 3.4", "3.4"}})
    EXPECT_EQ(parse_version_line(c.line), c.version) << c.line;
  using T = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
  // A missing third number counts as 0, while a fourth number or a pre-release suffix is ignored.
  EXPECT_EQ(version_triple("1.2"), T(1, 2, 0));
  EXPECT_EQ(version_triple("1.2.3.4"), T(1, 2, 3));
  EXPECT_EQ(version_triple("0.19.55-rc.2"), T(0, 19, 55));
  EXPECT_EQ(version_triple("+1.2"), T(1, 2, 0));
  EXPECT_FALSE(version_triple("1.2."));
  // 4294967296 is 2^32, one more than a uint32 can hold, and must be refused, not wrapped to 0.
  EXPECT_FALSE(version_triple("4294967296.1"));
  EXPECT_FALSE(version_triple("1"));
  // The third part need not be a number when just the first two are wanted.
  EXPECT_EQ(major_minor("0.19.x"), (std::pair<std::uint32_t, std::uint32_t>(0, 19)));
}

TEST_F(ZelkProgram, ResolutionPicksTheFirstCopyAtLeastAsNewAsThisProgram) {
  struct Case {
    std::string name;
    std::optional<std::string> path_copy, user_copy, shipped_copy;
    std::string expected;  // "path", "user", "shipped" or "zelk"
  };
  // The version stands on the second line, so this copy counts as having none and loses to the
  // shipped one.
  const std::string warn_then_version = script_printing("echo 'warning: old config'; echo 'zelk 0.19.55'");
  const std::vector<Case> cases = {
      {"old PATH copy, shipped current", version_script("0.18.2"), {}, version_script("0.19.55"), "shipped"},
      {"newer PATH copy comes first", version_script("0.20.0"), {}, version_script("0.19.55"), "path"},
      {"per-user copy over an older PATH copy", version_script("0.19.54"), version_script("0.19.55"), {}, "user"},
      {"a warning before the version reads as none", warn_then_version, {}, version_script("0.19.55"), "shipped"},
      {"silent PATH copy is the fallback", script_printing(":"), {}, {}, "path"},
      {"nothing anywhere", {}, {}, {}, "zelk"},
  };
  for (const Case& c : cases) {
    // Copies left by the previous case would change the result. Removing a file that is not there
    // just returns false, so the first round is fine too.
    std::filesystem::remove(on_path());
    std::filesystem::remove(per_user());
    std::filesystem::remove(shipped());
    if (c.path_copy) put(on_path(), *c.path_copy);
    if (c.user_copy) put(per_user(), *c.user_copy);
    if (c.shipped_copy) put(shipped(), *c.shipped_copy);
    forget_resolved_zelk();
    const std::string want = c.expected == "path"      ? on_path().string()
                             : c.expected == "user"    ? per_user().string()
                             : c.expected == "shipped" ? shipped().string()
                                                       : "zelk";
    EXPECT_EQ(resolve_runnable_zelk(env), want) << c.name;
  }
  // The answer is cached until forgotten, and ZELK_BIN wins without a probe.
  std::filesystem::remove(on_path());
  // The last case found nothing, so the bare name is what is now remembered. It is still returned
  // after a current copy appears on the PATH.
  EXPECT_EQ(resolve_runnable_zelk(env), "zelk");
  put(on_path(), version_script("0.19.55"));
  EXPECT_EQ(resolve_runnable_zelk(env), "zelk");
  // This file does not exist, so the answer shows that the value is trimmed and used without being
  // run.
  env.context.env["ZELK_BIN"] = "  /opt/zelk/bin/zelk \n";
  EXPECT_EQ(resolve_runnable_zelk(env), "/opt/zelk/bin/zelk");
  // A blank value counts as unset. The remembered "zelk" comes back, so the override did not
  // replace it.
  env.context.env["ZELK_BIN"] = "   ";
  EXPECT_EQ(resolve_runnable_zelk(env), "zelk");
  forget_resolved_zelk();
  EXPECT_EQ(resolve_runnable_zelk(env), on_path().string());
}

TEST_F(ZelkProgram, AProbeThatHangsHasNoVersionAndLeavesNoChild) {
  // exec turns the shell into sleep under the same pid, so the recorded $$ is the process that
  // hangs.
  put(on_path(), "#!/bin/sh\necho $$ > \"$HOME/hung.pid\"\nexec sleep 60\n");
  // Short enough to keep the test quick, yet the script must write its pid file within it.
  env.probe_timeout = std::chrono::milliseconds(500);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(installed_version_of(env, on_path().string()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  auto pid = zelk::fs::read_file(home.path() / "hung.pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid));
}

TEST_F(ZelkProgram, VersionCheckStatusesAndShadowing) {
  struct Case {
    std::string prints;
    std::string status;
    std::optional<std::string> installed, raw;
  };
  // The patch number does not matter here: 0.19.3 is "ok" against 0.19.55, although resolution
  // passes over 0.19.54 as too old. With nothing on stdout, the trimmed stderr text becomes raw.
  for (const Case& c : std::vector<Case>{{"echo 'zelk 0.19.3'", "ok", "0.19.3", "zelk 0.19.3"},
                                         {"echo 'zelk v0.18.9'", "outdated", "0.18.9", "zelk v0.18.9"},
                                         {"echo 'zelk 0.19.55-beta.1'", "ok", "0.19.55-beta.1", "zelk 0.19.55-beta.1"},
                                         {"echo '  no version here  ' >&2", "unknown", {}, "no version here"},
                                         {":", "unknown", {}, {}}}) {
    env.context.env["ZELK_BIN"] = on_path().string();
    put(on_path(), script_printing(c.prints));
    auto check = version_check(env);
    EXPECT_EQ(check.status, c.status) << c.prints;
    EXPECT_EQ(check.installed, c.installed) << c.prints;
    EXPECT_EQ(check.raw, c.raw) << c.prints;
    EXPECT_EQ(check.path, on_path().string());
    EXPECT_FALSE(check.shadowing);
  }
  // No such name exists on the PATH, so path is null and the status is "missing", not "unknown".
  env.context.env["ZELK_BIN"] = "zelk-dev";
  EXPECT_EQ(zelk::json::dump(to_json(version_check(env))),
            R"({"installed":null,"expected":"0.19.55","path":null,"status":"missing","raw":null,"shadowing":null})");
  // Without the override the current shipped copy is chosen, and the older one on the PATH is
  // reported as shadowing it.
  env.context.env.erase("ZELK_BIN");
  put(on_path(), version_script("0.18.2"));
  put(shipped(), version_script("0.19.55"));
  auto check = version_check(env);
  EXPECT_EQ(check.status, "ok");
  EXPECT_EQ(check.path, shipped().string());
  ASSERT_TRUE(check.shadowing);
  EXPECT_EQ(check.shadowing->path, on_path().string());
  EXPECT_EQ(check.shadowing->installed, "0.18.2");
  EXPECT_FALSE(stale_cli(env, shipped().string()));
  auto stale = stale_cli(env, on_path().string());
  ASSERT_TRUE(stale);
  EXPECT_EQ(zelk::json::dump(to_json(*stale)),
            R"({"installed":"0.18.2","expected":"0.19.55","path":")" + on_path().string() + R"("})");
}

TEST_F(ZelkProgram, DoctorReportsPassThroughAndFailuresSayWhy) {
  env.context.env["ZELK_BIN"] = on_path().string();
  put(on_path(), script_printing("echo '{\"checks\":[1,2],\"ok\":true}'"));
  auto doc = doctor_json(env, home.path().string());
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(zelk::json::dump(*doc), R"({"checks":[1,2],"ok":true})");
  put(on_path(), script_printing("exit 2"));
  EXPECT_EQ(doctor_json(env, home.path().string()).error(), "zelk doctor exited with 2");
  // Text on stderr is appended after a colon; the silent failure above has no such suffix.
  put(on_path(), script_printing("echo broken >&2; exit 3"));
  EXPECT_EQ(doctor_json(env, home.path().string()).error(), "zelk doctor exited with 3: broken");
  put(on_path(), script_printing("echo not-json"));
  EXPECT_TRUE(doctor_json(env, home.path().string()).error().starts_with("failed to parse doctor JSON: "));
  // This path exists but is a file, and it gets the same message as a missing root.
  EXPECT_EQ(doctor_json(env, (home.path() / "pathbin/zelk").string()).error(),
            "repo root does not exist: " + (home.path() / "pathbin/zelk").string());
  // A report that never comes is stopped with its children.
  put(on_path(), "#!/bin/sh\nsleep 60 &\necho $! > \"$HOME/child.pid\"\nwait\n");
  env.doctor_timeout = std::chrono::seconds(1);
  EXPECT_EQ(doctor_json(env, home.path().string()).error(), "zelk doctor did not answer within 1s");
  auto pid = zelk::fs::read_file(home.path() / "child.pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid));
}

// The repository commands run `zelk` in the root with a fixed argument list
// and pass its JSON through; a stand-in prints its arguments back.
TEST_F(ZelkProgram, RepositoryReportsPassArgumentsAndJsonThrough) {
  env.context.env["ZELK_BIN"] = on_path().string();
  // Prints a JSON array of the arguments followed by the working directory. The closing root in
  // the expected arrays is therefore where the command ran, not an argument.
  put(on_path(), script_printing("printf '['; sep=''; for a in \"$@\"; do printf '%s\"%s\"' \"$sep\" \"$a\"; sep=,; done; printf ',\"%s\"]\\n' \"$(pwd)\""));
  const std::string root = home.path().string();
  auto args_of = [](const zelk::Json& j) { return zelk::json::dump(j); };
  EXPECT_EQ(args_of(*taste_rules(env, root)), R"(["taste","list","--json",")" + root + R"("])");
  // An absent choice adds no flag, while false adds --no-git-status.
  EXPECT_EQ(args_of(*worktree_plane(env, root, std::nullopt)), R"(["worktrees","list","--json",")" + root + R"("])");
  EXPECT_EQ(args_of(*worktree_plane(env, root, false)),
            R"(["worktrees","list","--json","--no-git-status",")" + root + R"("])");
  // Message and recipient are both trimmed, and a blank recipient, as in the next call, drops --to
  // altogether.
  EXPECT_EQ(args_of(*worktree_say(env, root, "  hi there  ", std::string("  feat/x  "))),
            R"(["worktrees","say","hi there","--json","--to","feat/x",")" + root + R"("])");
  EXPECT_EQ(args_of(*worktree_say(env, root, "hi", std::string("   "))),
            R"(["worktrees","say","hi","--json",")" + root + R"("])");
  EXPECT_EQ(worktree_say(env, root, "   ", std::nullopt).error(), "message is empty");
  // Both the root and the message are bad here, and the root is reported, so it is checked first.
  EXPECT_EQ(worktree_say(env, root + "/nope", "   ", std::nullopt).error(), "repo root does not exist: " + root + "/nope");
  EXPECT_EQ(taste_rules(env, on_path().string()).error(), "repo root does not exist: " + on_path().string());
  put(on_path(), script_printing("echo word >&2; exit 3"));
  EXPECT_EQ(worktree_plane(env, root, true).error(), "zelk worktrees list failed (status 3): word");
  EXPECT_EQ(taste_rules(env, root).error(), "zelk taste list exited with 3: word");
  // A process ended by a signal has no exit code and is reported as status -1. Nothing was written
  // to stderr, so the message ends right after the colon and space.
  put(on_path(), script_printing("kill -KILL $$"));
  EXPECT_EQ(worktree_say(env, root, "x", std::nullopt).error(), "zelk worktrees say failed (status -1): ");
  put(on_path(), script_printing(":"));
  EXPECT_TRUE(worktree_plane(env, root, true).error().starts_with("parse `zelk worktrees list --json` output: "));
  // Any JSON value passes, not just objects and arrays, and blanks around it do no harm.
  put(on_path(), script_printing("echo ' 42 '"));
  EXPECT_EQ(*worktree_plane(env, root, true), 42);
  // A report that never comes is stopped.
  put(on_path(), "#!/bin/sh\nexec sleep 60\n");
  env.report_timeout = std::chrono::seconds(1);
  EXPECT_EQ(taste_rules(env, root).error(), "zelk taste list did not answer within 1s");
}

#ifdef ZELK_BUILT_ZELK
// Compiled only when ZELK_BUILT_ZELK is defined. Just the outer shape of the report is checked,
// leaving its contents open.
TEST_F(ZelkProgram, TheBuiltProgramsHealthReportPassesThrough) {
  env.context.env["ZELK_BIN"] = ZELK_BUILT_ZELK;
  env.context.env["PATH"] = "/usr/bin:/bin";
  auto doc = doctor_json(env, home.path().string());
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(doc->is_object() || doc->is_array());
}
#endif

TEST_F(ZelkProgram, InstallingTheShippedCopyIntoLocalBinReplacesALinkAndWarnsOfTheHelper) {
  env.context.env["PATH"] = "/usr/bin:/bin";  // no zelk on the PATH
  EXPECT_EQ(install_bundled(env, false).error(), "no bundled zelk CLI found alongside the app");
  // Answers --version normally but fails for `node`, so the install itself succeeds and the
  // helper's stderr text ends up in the warning.
  put(shipped(), script_printing("case \"$1\" in --version) echo 'zelk 0.19.55';; node) echo 'helper: no git' >&2; exit 1;; esac"));
  // No zelk on the PATH, no toolchain directory, no ~/.local/bin: created.
  const auto target = home.path() / ".local/bin/zelk";
  const auto elsewhere = home.path() / "elsewhere";
  ASSERT_TRUE(zelk::fs::write_bytes(elsewhere, "keep me"));
  auto check = install_bundled(env, false);
  ASSERT_TRUE(check) << check.error();
  struct stat st{};
  // lstat does not follow links, so a link at the target would show up as a link and fail the
  // regular-file check.
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Must stop the test on failure, because the next line reads warnings[0].
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "zelk: installed the CLI but not the git-remote-zelk helper (helper: no git); `zelk://` "
                         "remotes will not resolve until you run `zelk node install-helper`");
  EXPECT_EQ(check->status, "ok");
  // Again over a link standing at the target: the link is replaced by the
  // file, and what it named is untouched.
  ASSERT_TRUE(std::filesystem::remove(target));
  std::filesystem::create_symlink(elsewhere, target);
  ASSERT_TRUE(install_binary_atomically(shipped(), target));
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Writing through the link would have overwritten this text with the script.
  EXPECT_EQ(*zelk::fs::read_file(elsewhere), "keep me");
  // An unwritable directory is refused with the wording asked for.
  if (::getuid() != 0) {
    ::chmod(target.parent_path().c_str(), 0555);
    // Root ignores these permission bits, hence the uid check around this. Write permission is
    // restored afterwards so the temporary home can be emptied.
    EXPECT_TRUE(install_bundled(env, false).error().starts_with("needs authorization: "));
    ::chmod(target.parent_path().c_str(), 0755);
  }
}

}  // namespace
}  // namespace zelk_shell::zelk_cli
