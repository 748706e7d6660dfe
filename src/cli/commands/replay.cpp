// zelk replay.

#include <charconv>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/replay.hpp"
#include "review/replay/replay.hpp"

namespace zelk::app::cmd::replay {

// Reads the words after `replay` by hand and starts either a new replay or the report of a saved
// one. declare() only collects the words; run() gets them through read(), sorts them into options
// and positionals in a single pass, and only then looks at the verb in the first word. Results are
// streamed straight to standard output, and malformed words end in usage() with status 2.
cli::Command declare() {
  return cli::Command("replay")
      .about("Replay Lab — re-run a logged objective across N coding agents in isolated git worktrees, then "
             "rank the results by semantic correctness (per-result `zelk pr-review` risk), not just exit "
             "code. `run` executes a replay; `report` shows a saved one. Each run is fed back into the skill "
             "ledger so replaying improves auto-routing")
      .help_when_bare()
      .rest();
}

Result<Replay> read(const cli::Matches& m) {
  Replay r;
  r.args = m.texts("args");
  return r;
}

namespace {

// The nested words of `replay run` and `replay report`: options take their
// value joined by "=" or as the next word.
Exit usage(std::string_view what) {
  std::cerr << "error: " << what << "\n";
  return Exit::status(2);
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const auto& args = record->args;
  if (args.empty()) return usage("replay needs `run` or `report`");
  // Standard output is flushed first so that text already produced appears ahead of the error
  // message.
  auto fail_with = [](const Result<void>& done) {
    std::cout.flush();
    if (done) return Exit::success();
    return Exit::cross_stderr(done.error().message);
  };
  std::vector<std::string> positional;
  zelk::replay::RunOptions options;
  bool json = false;
  // Starts at 1 because word 0 is the verb, so options are recognised only after it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string word = args[i];
    if (!word.starts_with("--")) {
      positional.push_back(word);
      continue;
    }
    std::string key = word, value;
    bool has_value = false;
    // Only the first "=" splits the word: `--objective=a=b` gives the key `--objective` and the
    // value `a=b`.
    if (auto eq = word.find('='); eq != std::string::npos) {
      key = word.substr(0, eq);
      value = word.substr(eq + 1);
      has_value = true;
    }
    // A joined value wins, even an empty one. Otherwise the next word is consumed by advancing the
    // loop index, so the loop does not see it again.
    auto take = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    // take() sits behind each name test so that a word is consumed only for the matching option.
    // When no value is left, the chain falls through to the "unexpected argument" case.
    if (key == "--json") json = true;
    else if (key == "--no-record") continue;
    else if (key == "--keep-worktrees") options.keep_worktrees = true;
    else if (key == "--objective" && take()) options.objective = value;
    else if (key == "--agents" && take()) options.agents = value;
    else if (key == "--base" && take()) options.base = value;
    else if (key == "--out" && take()) options.out = value;
    else if (key == "--timeout-secs" && take()) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), options.timeout_secs);
      // Both checks are needed: for `90s` the conversion succeeds with 90 but stops at the "s",
      // and the pointer test rejects it.
      if (ec != std::errc() || p != value.data() + value.size()) return usage("--timeout-secs takes an unsigned number");
    } else {
      return usage("unexpected argument '" + word + "'");
    }
  }
  if (args[0] == "run") {
    if (positional.size() > 1) return usage("replay run takes at most one TARGET");
    if (!positional.empty()) options.target = positional[0];
    options.json = json;
    std::error_code ec;
    // Resolves the path of the running executable, falling back to the plain name when the link
    // cannot be read.
    options.program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) options.program = "zelk";
    return fail_with(zelk::replay::run(ctx.process, options, std::cout));
  }
  if (args[0] == "report") {
    if (positional.size() != 1) return usage("replay report needs one ID");
    return fail_with(zelk::replay::report(ctx.process, positional[0], json, std::cout));
  }
  return usage("unrecognized subcommand '" + args[0] + "'");
}

}  // namespace zelk::app::cmd::replay
