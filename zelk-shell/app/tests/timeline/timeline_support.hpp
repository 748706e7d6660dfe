#pragma once
// A scratch repository for the timeline and intent-edit tests: the
// dispatcher with a fixed clock and HOME, a stand-in `zelk` that records its
// arguments and answers what the test says, and git run for real.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmd_intents/timeline.hpp"
#include "history/history_support.hpp"
#include "zelk/proc.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell {

class Timeline : public HistoryCommands {
 protected:
  Timeline() {
    stub = dir.path() / "bin" / "zelk";
    spit(stub, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" >> \"$d/args\"\ncat \"$d/reply\" 2>/dev/null\n"
               "cat \"$d/stderr\" >&2 2>/dev/null\nexit $(cat \"$d/status\" 2>/dev/null || echo 0)\n");
    ::chmod(stub.c_str(), 0755);
    services.context.env["ZELK_BIN"] = stub.string();
    zelk_cli::forget_resolved_zelk();
    intents::clear_cloud_cache();
  }
  ~Timeline() override {
    zelk_cli::forget_resolved_zelk();
    intents::clear_cloud_cache();
  }
  // What the stand-in prints, its standard error and its exit status.
  void answer(const std::string& reply, int status = 0, const std::string& stderr_text = "") const {
    spit(stub.parent_path() / "reply", reply);
    spit(stub.parent_path() / "status", std::to_string(status));
    spit(stub.parent_path() / "stderr", stderr_text);
  }
  std::string stub_args() const { return slurp(stub.parent_path() / "args"); }

  stdfs::path log() const { return dir.path() / ".zelk" / "intent_log.jsonl"; }
  stdfs::path op_log() const { return dir.path() / ".zelk" / "op_log.jsonl"; }
  std::vector<Json> log_rows() const { return rows_of(log()); }
  static std::vector<Json> rows_of(const stdfs::path& p) {
    std::vector<Json> out;
    std::istringstream in(slurp(p));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(log()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // git in `where` (the repository by default); its standard output.
  std::string git(std::vector<std::string> args, std::optional<stdfs::path> where = std::nullopt) const {
    zelk::proc::Command cmd;
    cmd.program = "git";
    cmd.args = std::move(args);
    cmd.cwd = where.value_or(dir.path());
    cmd.env = {{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "T"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path().string()}};
    auto out = zelk::proc::run(cmd);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
    return out ? out->out : std::string();
  }
  // A commit dated `when` (Unix seconds) of every change in the tree.
  void commit_at(std::uint64_t when, const std::string& message, std::optional<stdfs::path> where = std::nullopt) const {
    const std::string date = "@" + std::to_string(when) + " +0000";
    zelk::proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"commit", "-q", "--allow-empty", "-m", message};
    cmd.cwd = where.value_or(dir.path());
    cmd.env = {{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "T"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date},
               {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path().string()}};
    git({"add", "-A"}, where);
    auto out = zelk::proc::run(cmd);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
  }
  void git_init() const { git({"init", "-q", "-b", "main"}); }

  stdfs::path stub;
};

}  // namespace zelk_shell
