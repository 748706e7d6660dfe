// The `zelk` passthrough and questions: a stand-in program for the edges, the
// built zelk for the real answer.

#include "cmd_zelk/cli_run.hpp"

#include <gtest/gtest.h>

#include "cmd_zelk/bounded.hpp"
#include "zelkrun/zelkrun_support.hpp"

namespace zelk_shell {
namespace {

// These tests send the zelk_cli and zelk_ask commands with a shell stub in place of the zelk
// program, then compare both the reply and the arguments the stub logged. A test sets the stub's
// body, issues the command and reads the log through calls(), removing the log first where a later
// step is checked on its own. The time limit is tested by calling run_cli and run_bounded
// directly. Where ZELK_BUILT_ZELK is defined, a last test compares the command's answer with a
// direct run of the built program.
class ShellZelkCli : public ZelkRun {
 protected:
  Json cli(const Json& args) { return ok("zelk_cli", {{"repoRoot", repo.root().string()}, {"args", args}}); }
};

TEST_F(ShellZelkCli, TheArgumentsGoAsGivenAndEveryOutcomeIsTheReply) {
  // The octal 377 byte is not valid UTF-8, so the reply must carry the replacement character EF BF
  // BD in its place. Exit status 7 is data in the reply, not a failed command, and the printed
  // directory shows that the program runs in the repository root.
  stub("printf 'out\\377\\n'; echo \"err: $(pwd)\" >&2; exit 7");
  EXPECT_EQ(cli({"status", "--output=x", "-- y", ""}),
            Json({{"stdout", "out\xEF\xBF\xBD\n"}, {"stderr", "err: " + stdfs::canonical(repo.root()).string() + "\n"},
                  {"status", 7}}));
  // The log joins arguments with a bar, so the trailing bar stands for the empty last argument,
  // and "-- y" stays one argument despite its space.
  EXPECT_EQ(calls(), "status|--output=x|-- y|\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));

  stdfs::remove(bin / "calls");
  // A program ended by a signal has no exit code, and the reply gives -1 for it.
  stub("kill -9 $$");
  EXPECT_EQ(cli(Json::array())["status"], -1);
  EXPECT_EQ(calls(), "\n");  // no arguments at all

  // Without ZELK_BIN the program is the one on the PATH.
  stub("echo from-path");
  services.context.env.erase("ZELK_BIN");
  services.context.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  // Without this the program found earlier could still be used, and the changed PATH would not be
  // what is tested.
  zelk_cli::forget_resolved_zelk();
  EXPECT_EQ(cli({"x"})["stdout"], "from-path\n");

  use_zelk(bin / "missing");
  EXPECT_TRUE(err("zelk_cli", {{"repoRoot", repo.root().string()}, {"args", {"x"}}}).starts_with("failed to spawn zelk: "));
  // The program is still missing here, yet the error names the argument: the number 1 is refused
  // before a spawn is tried.
  EXPECT_TRUE(err("zelk_cli", {{"repoRoot", repo.root().string()}, {"args", {1}}}).starts_with("invalid args `args`"));

  // The verb is trimmed before it is matched, while an empty list, other verbs and a broken word
  // give no value.
  EXPECT_EQ(zelk_run::reported_verb({" log-intent ", "x"}), "log-intent");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"status"}, {"ask"}, {"pl an"}})
    EXPECT_EQ(zelk_run::reported_verb(args), std::nullopt);
}

// The limit ends the program and everything it started, even a helper that
// keeps the output pipe open after the program itself is gone.
TEST_F(ShellZelkCli, AtTheLimitTheProgramAndItsGroupAreKilled) {
  const stdfs::path held = bin / "held";
  spit(held, "");
  // The shell exits at once, but the background helper inherits its output pipe, so end of output
  // never comes and only the limit can end the run.
  stub("flock '" + held.string() + "' sleep 600 & echo started; exit 0");
  const auto began = std::chrono::steady_clock::now();
  auto r = zelk_run::run_cli(services.context, repo.root(), {"x"}, std::chrono::milliseconds(1500));
  // Twenty seconds lies well above the 1.5 second limit and well below the helper's 600 second
  // sleep, so it tells a kill from a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), zelk_run::kTooLong);

  // The helper held a lock on the file: taking it shows the helper is gone.
  EXPECT_TRUE(lock_frees(held));

  // The same holds for the bounded runs of the radar and the snapshots.
  zelk::proc::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", "flock '" + held.string() + "' sleep 600 & echo out; exit 0"};
  EXPECT_EQ(bounded::run_bounded(cmd, std::chrono::milliseconds(1500)), std::nullopt);
  EXPECT_TRUE(lock_frees(held));
  // Unlike run_cli, which reports the status, a bounded run gives no value on a non-zero exit,
  // even though "out" was printed.
  cmd.args = {"-c", "echo out; exit 1"};
  EXPECT_EQ(bounded::run_bounded(cmd, std::chrono::seconds(20)), std::nullopt);
  cmd.args = {"-c", "echo out; exit 0"};
  EXPECT_EQ(bounded::run_bounded(cmd, std::chrono::seconds(20)), "out\n");
}

// The answer holds unknown fields, a hit without a file and a whole-number score; the reply must
// drop the first, give null for the second and write 1 as 1.0.
const std::string kAnswer =
    R"({"question":"why x","verdict":"found","searched":{"intents":3,"checkpoints":1,"extra":true},)"
    R"("hits":[{"tier":"intent","score":0.85,"when":1700000000,"who":"ada","what":"made x","store":"log","more":1},)"
    R"({"tier":"note","score":1,"when":2,"who":"b","what":"w","file":"a.rs","store":"notes"}]})";

TEST_F(ShellZelkCli, AQuestionIsAskedBehindTheEndOfOptionsAndItsAnswerRead) {
  // The stub exits with 1, so a readable answer counts whatever the exit status.
  stub("printf '%s\\n' '" + kAnswer + "'; exit 1");
  struct Case {
    Json limit;
    std::string passed;
  };
  // A missing limit becomes 5 and a given one is held within 1 to 50: 0 is passed as 1, 200 as 50,
  // and 7 unchanged.
  for (const Case& c : {Case{nullptr, "5"}, Case{0, "1"}, Case{200, "50"}, Case{7, "7"}}) {
    stdfs::remove(bin / "calls");
    Json body = {{"repoRoot", repo.root().string()}, {"question", "  --why x  "}};
    if (!c.limit.is_null()) body["limit"] = c.limit;
    Json a = ok("zelk_ask", body);
    // Comparing the dumped text also fixes the key order and the number format, which comparing
    // values could miss.
    EXPECT_EQ(a.dump(), R"({"question":"why x","verdict":"found","searched":{"intents":3,"checkpoints":1},)"
                        R"("hits":[{"tier":"intent","score":0.85,"when":1700000000,"who":"ada","what":"made x","file":null,"store":"log"},)"
                        R"({"tier":"note","score":1.0,"when":2,"who":"b","what":"w","file":"a.rs","store":"notes"}]})");
    EXPECT_EQ(calls(), "ask|--json|--limit|" + c.passed + "|--|--why x\n");
  }

  stdfs::remove(bin / "calls");
  EXPECT_EQ(err("zelk_ask", {{"repoRoot", repo.root().string()}, {"question", " \t "}}), "Ask something first.");
  EXPECT_EQ(calls(), "");

  struct Bad {
    std::string body, error;
  };
  // In the first case the JSON lacks required fields and the trimmed error output becomes the
  // message. The others write nothing there, so the message tells why the answer could not be
  // read.
  for (const Bad& b : {Bad{"echo '{\"question\":\"q\"}'; echo '  no index here  ' >&2", "no index here"},
                       Bad{"echo 'nope'", "Could not read Zelk's answer: "},
                       Bad{"true", "Could not read Zelk's answer: "},
                       Bad{"echo '{\"question\":\"q\",\"verdict\":\"v\",\"searched\":{\"intents\":1},\"hits\":[]}'",
                           "Could not read Zelk's answer: missing field `checkpoints`"}}) {
    stub(b.body);
    const std::string e = err("zelk_ask", {{"repoRoot", repo.root().string()}, {"question", "q"}});
    EXPECT_TRUE(e.starts_with(b.error)) << b.body << " -> " << e;
  }
}

#ifdef ZELK_BUILT_ZELK
// The built program's answer comes through unchanged in shape, also for a
// question that starts with a dash.
TEST_F(ShellZelkCli, TheBuiltZelkAnswersTheQuestion) {
  use_zelk(ZELK_BUILT_ZELK);
  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-qm", "one"});
  for (const std::string q : {"why a.txt", "-h"}) {
    Json a = ok("zelk_ask", {{"repoRoot", repo.root().string()}, {"question", q}, {"limit", 3}});
    zelk::proc::Command cmd;
    cmd.program = ZELK_BUILT_ZELK;
    // The limit and question must match the request above, or the two answers could differ for
    // that reason alone.
    cmd.args = {"ask", "--json", "--limit", "3", "--", q};
    cmd.cwd = repo.root();
    cmd.timeout = std::chrono::seconds(60);
    auto direct = zelk::proc::run(cmd);
    ASSERT_TRUE(direct);
    auto read = zelk_run::read_answer(direct->out);
    ASSERT_TRUE(read) << read.error() << direct->out << direct->err;
    EXPECT_EQ(a, zelk_run::to_json(*read)) << q;
    EXPECT_EQ(a["question"], q);
  }
  Json version = ok("zelk_cli", {{"repoRoot", repo.root().string()}, {"args", {"--version"}}});
  EXPECT_EQ(version["status"], 0);
  EXPECT_TRUE(version["stdout"].get<std::string>().starts_with("zelk ")) << version.dump();
}
#endif

}  // namespace
}  // namespace zelk_shell
