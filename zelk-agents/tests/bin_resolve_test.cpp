// Program lookup, its cache and the version probe, with fake agent programs.
#include "zelk_agents/bin_resolve.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support.hpp"
#include "zelk_agents/agent_installs.hpp"
#include "zelk_agents/generic_cli.hpp"
#include "zelk_agents/providers.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::unique_name;
using testing::write_file;
using testing::write_script;

// A lookup whose PATH holds only a fresh directory of fake programs (and /bin
// for sh itself), with a fresh home.
struct FakePath {
  TempDir bin;
  TempDir home;
  // Members are initialised in the order they are declared, so bin and home must stay above
  // lookup, which reads both paths. The directories start out empty, so a test writes its programs
  // before the first resolve of their names.
  bin_resolve::Lookup lookup{bin.path().string() + ":/bin:/usr/bin", home.path()};
};

TEST(Resolve, PathFirstThenInstallDirectories) {
  FakePath f;
  // A fresh name per case keeps answers apart, since resolve remembers its result for the rest of
  // the process.
  const std::string on_path = unique_name("zelk-fake-onpath");
  write_script(f.bin / on_path, "exit 0");
  write_script(f.home / ".local/bin" / on_path, "exit 0");
  // The name exists in both places. A hit on PATH gives back the bare name, not a path, while a
  // hit in an install directory gives the full path, as the next case shows.
  EXPECT_EQ(bin_resolve::resolve({on_path}, f.lookup), on_path);

  const std::string local = unique_name("zelk-fake-local");
  write_script(f.home / ".local/bin" / local, "exit 0");
  EXPECT_EQ(bin_resolve::resolve({local}, f.lookup), (f.home / ".local/bin" / local).string());

  // Directory order decides before name order; the first name found on PATH wins outright.
  const std::string a = unique_name("zelk-fake-a"), b = unique_name("zelk-fake-b");
  write_script(f.home / ".cargo/bin" / a, "exit 0");
  write_script(f.home / ".npm-global/bin" / b, "exit 0");
  // Name a comes first in the list but sits in .cargo/bin, which is searched after
  // .npm-global/bin, so b is the answer. Looping over names first would return a.
  EXPECT_EQ(bin_resolve::resolve({a, b}, f.lookup), (f.home / ".npm-global/bin" / b).string());

  const std::string not_exec = unique_name("zelk-fake-plain");
  write_file(f.home / "bin" / not_exec, "data");  // a regular file without execute permission counts
  EXPECT_EQ(bin_resolve::resolve({not_exec}, f.lookup), (f.home / "bin" / not_exec).string());

  const std::string dir = unique_name("zelk-fake-dir");
  std::filesystem::create_directories(f.home / ".bun/bin" / dir);  // a directory does not
  EXPECT_EQ(bin_resolve::resolve({dir}, f.lookup), std::nullopt);
}

TEST(Resolve, AnswersAreCachedForTheProcess) {
  FakePath f;
  const std::string later = unique_name("zelk-fake-later");
  // This miss is what gets stored. A not-found answer is kept just like a found one, so the script
  // written next stays unseen under this lookup.
  EXPECT_EQ(bin_resolve::resolve({later}, f.lookup), std::nullopt);
  write_script(f.bin / later, "exit 0");
  EXPECT_EQ(bin_resolve::resolve({later}, f.lookup), std::nullopt);  // installed after the first lookup

  const std::string removed = unique_name("zelk-fake-removed");
  write_script(f.bin / removed, "exit 0");
  EXPECT_EQ(bin_resolve::resolve({removed}, f.lookup), removed);
  std::filesystem::remove(f.bin / removed);
  // The file is gone but the cached name still comes back, so a caller must be ready for a
  // resolved program that fails to start.
  EXPECT_EQ(bin_resolve::resolve({removed}, f.lookup), removed);
}

// The process's own HOME and PATH lead to decoy copies of every program; only
// the caller's home and PATH may be looked at.
TEST(Resolve, OnlyTheCallersHomeAndPath) {
  TempDir decoy_home, decoy_bin, home, bin;
  // Both variables are changed before the context is built, so any fallback to the process
  // environment, early or late, would run into the decoys.
  ScopedEnv process_home{"HOME", decoy_home.path().string()};
  ScopedEnv process_path{"PATH", decoy_bin.path().string() + ":/bin:/usr/bin"};
  const std::string mine = unique_name("zelk-fake-mine"), elsewhere = unique_name("zelk-fake-elsewhere");
  for (const char* name : {"claude", "codex", "cursor-agent"}) write_script(decoy_bin / name, "echo decoy");
  write_script(decoy_bin / elsewhere, "echo decoy");
  write_script(decoy_home / ".local/bin" / elsewhere, "echo decoy");
  // If this file were read, the catalog would gain an agent with the id decoy, which is checked
  // further down.
  testing::write_file(decoy_home / ".zelk/agents.toml", "[[agent]]\nid = \"decoy\"\nlabel = \"D\"\nbin = \"claude\"\n");
  write_script(bin / "claude", "echo 'claude 2.0'");
  write_script(home / ".local/bin" / mine, "echo mine 1");
  testing::write_file(home / ".zelk/agents.toml",
                      "[[agent]]\nid = \"mine\"\nlabel = \"Mine\"\nbin = \"" + mine + "\"\n");
  const auto context = testing::context_of(home.path(), bin.path().string() + ":/bin:/usr/bin");
  const auto lookup = bin_resolve::Lookup::of(context);

  // A copy lies in the decoy PATH directory and another in the decoy home's .local/bin, so an
  // empty answer rules out both routes.
  EXPECT_EQ(bin_resolve::resolve({elsewhere}, lookup), std::nullopt);
  EXPECT_EQ(bin_resolve::resolve({mine}, lookup), (home / ".local/bin" / mine).string());
  EXPECT_EQ(bin_resolve::probe_version("claude", lookup), "claude 2.0");
  // The same names under another lookup have their own answer.
  EXPECT_EQ(bin_resolve::resolve({elsewhere}, bin_resolve::Lookup{decoy_bin.path().string(), std::nullopt}), elsewhere);
  // No PATH of the caller's: a bare name is neither found nor started.
  EXPECT_EQ(bin_resolve::resolve({"codex"}, bin_resolve::Lookup{}), std::nullopt);
  // A probe with an empty lookup must not let the system search the process's PATH, where a codex
  // that prints "decoy" is waiting.
  EXPECT_EQ(bin_resolve::probe_version("codex", bin_resolve::Lookup{}), std::nullopt);

  ::testing::internal::CaptureStderr();
  const Registry catalog = Registry::with_defaults(context);
  // Silence shows that the caller's agents.toml was read without complaint.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(catalog.get("claude")->is_available());
  EXPECT_EQ(catalog.get("claude")->version(), "claude 2.0");
  EXPECT_FALSE(catalog.get("codex")->is_available());
  EXPECT_FALSE(catalog.get("cursor")->is_available());
  EXPECT_EQ(catalog.get("decoy"), nullptr);
  ASSERT_NE(catalog.get("mine"), nullptr);
  // This program lies in the caller's .local/bin and not on the caller's PATH, so availability
  // also counts the install directories.
  EXPECT_TRUE(catalog.get("mine")->is_available());

  for (const auto& health : agent_installs::collect_install_health(context)) {
    // The decoy directory must not appear in the path of a shadowed copy, whichever agent it
    // belongs to.
    for (const auto& copy : health.shadowed) EXPECT_EQ(copy.path.find(decoy_bin.path().string()), std::string::npos);
    if (health.agent_id == "claude") {
      ASSERT_TRUE(health.running);
      EXPECT_EQ(health.running->path, (bin / "claude").string());
    } else if (health.agent_id == "codex" || health.agent_id == "cursor") {
      EXPECT_FALSE(health.running) << health.agent_id;  // only on the process's PATH
    }
  }
}

TEST(VersionProbe, FirstLineOfTrimmedOutput) {
  struct Case {
    std::string script;
    std::optional<std::string> expected;
  };
  // The whole output is trimmed before its first line is taken, or the first case would yield an
  // empty line. Blank standard output falls back to standard error, and the exit code is ignored,
  // so "v7" with exit 3 still counts. The byte 0377 is not valid UTF-8 and becomes U+FFFD, written
  // here as its three bytes.
  const std::vector<Case> cases = {
      {R"(printf '\n 1.2.3\nsecond line\n')", "1.2.3"},
      {R"(printf 'tool 4.0\r\nmore\n')", "tool 4.0"},
      {R"(printf '   \n' ; printf 'err 2.1\nx\n' >&2)", "err 2.1"},
      {R"(echo 'v7' ; exit 3)", "v7"},
      {"exit 0", std::nullopt},
      {R"(printf '\377ok\n')", "\xEF\xBF\xBDok"},
  };
  FakePath f;
  for (const auto& c : cases) {
    const std::string name = unique_name("zelk-fake-version");
    write_script(f.bin / name, c.script);
    EXPECT_EQ(bin_resolve::probe_version(name, f.lookup), c.expected) << c.script;
  }
  EXPECT_EQ(bin_resolve::probe_version(unique_name("zelk-no-such-program"), f.lookup), std::nullopt);
}

TEST(VersionProbe, ReadsNoInputAndGivesUpOnAHangingProgram) {
  FakePath f;
  const std::string reader = unique_name("zelk-fake-reader");
  write_script(f.bin / reader, "read line; echo \"got:$line\"");  // /dev/null: read ends at once
  EXPECT_EQ(bin_resolve::probe_version(reader, f.lookup), "got:");

  const std::string hang = unique_name("zelk-fake-hang");
  // With exec the sleep takes over the shell's process, so the hanging process is the very one the
  // probe started.
  write_script(f.bin / hang, "echo 1.0; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // The script prints 1.0 before it hangs, yet a probe that times out gives no version at all.
  EXPECT_EQ(bin_resolve::probe_version(hang, f.lookup, std::chrono::milliseconds(300)), std::nullopt);
  // Five seconds leaves room for a slow machine and is still far below the 30 seconds of the
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(VersionProbe, BuiltinProvidersProbeTheirBareProgram) {
  FakePath f;
  write_script(f.bin / "claude", "echo '2.0.1 (Claude Code)'");
  EXPECT_EQ(ClaudeCode(f.lookup).version(), "2.0.1 (Claude Code)");
  write_script(f.bin / "cursor-agent", "echo cursor 1");
  EXPECT_EQ(Cursor(f.lookup).version(), "cursor 1");

  // The default time-out keeps one hanging agent from holding up the list.
  write_script(f.bin / "agy", "exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Antigravity(f.lookup).version(), std::nullopt);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound proves that the default time-out ended the probe and not an early failure,
  // such as agy not being found. The 100 ms allow for small timing differences.
  EXPECT_GE(elapsed, bin_resolve::kVersionProbeTimeout - std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, bin_resolve::kVersionProbeTimeout + std::chrono::seconds(3));
}

TEST(VersionProbe, FoundOnlyOutsidePathIsAvailableWithoutVersion) {
  FakePath f;
  const std::string name = unique_name("zelk-fake-hidden");
  write_script(f.home / ".local/bin" / name, "echo 1.0");
  GenericProviderConfig c;
  c.id = "hidden";
  c.label = "Hidden";
  c.bin = name;
  GenericCliProvider p(c, f.lookup);
  EXPECT_TRUE(p.is_available());
  // Availability looks in the install directories, but the version probe starts the bare name
  // through PATH, where this program is not.
  EXPECT_EQ(p.version(), std::nullopt);
  EXPECT_EQ(AgentDescriptor::from_provider(p).bin, name);
}

// Kimi resolves its program once per process and lookup, so each case runs
// in a fresh copy of this test program.
void kimi_finds_fallback_install() {
  TempDir home, bin;
  // Only the name kimi-cli exists, and outside PATH, so the provider must try its second name and
  // then use the full path.
  write_script(home / ".cargo/bin/kimi-cli", "echo kimi-cli 0.9");
  const std::string expected = (home / ".cargo/bin/kimi-cli").string();
  KimiCoder kimi(bin_resolve::Lookup{bin.path().string(), home.path()});
  InvokeRequest r;
  r.prompt = "P";
  // The version is found here although the program is off PATH, because Kimi probes the resolved
  // path, unlike the generic provider above.
  const bool ok = kimi.is_available() && kimi.bin_name() == expected && kimi.build_invocation(r)->program == expected &&
                  kimi.version() == "kimi-cli 0.9";
  // The exit status carries the verdict to EXPECT_EXIT in the parent. _Exit leaves at once,
  // without running destructors or exit handlers.
  std::_Exit(ok ? 0 : 1);
}

// With both directories empty nothing resolves, yet bin_name and the invocation fall back to
// "kimi", so messages and start attempts still have a program to name.
void kimi_missing_still_names_kimi() {
  TempDir home, bin;
  KimiCoder kimi(bin_resolve::Lookup{bin.path().string(), home.path()});
  const bool ok =
      !kimi.is_available() && kimi.bin_name() == "kimi" && kimi.build_invocation(InvokeRequest{})->program == "kimi";
  std::_Exit(ok ? 0 : 1);
}

TEST(KimiProgram, ResolvedOncePerProcessFromItsNames) {
  // The threadsafe style runs the test binary anew for each death test. The fast style only forks,
  // and the child would inherit answers already cached in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(kimi_finds_fallback_install(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(kimi_missing_still_names_kimi(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk_agents
