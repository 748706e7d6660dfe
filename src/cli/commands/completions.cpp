// zelk completions: the completion script of one shell for the whole command line, hidden
// commands included.

#include <cstdio>

#include "cli/app.hpp"

namespace zelk::app::cmd::completions {

cli::Command declare() {
  std::vector<std::string> shells(std::begin(cli::kShellNames), std::end(cli::kShellNames));
  return cli::Command("completions")
      .about("Generate shell completions for bash, zsh, or fish")
      .arg(cli::Arg::positional("shell", cli::Kind::Choice)
               .required()
               .choices(shells)
               .help("Shell to generate completions for"));
}

Exit run(Context&, const cli::Matches& m) {
  const auto shell = cli::shell_from_name(m.text("shell"));
  if (!shell) return Exit::error("unknown shell");
  cli::Command root = build_root();  // not the shaped one: hidden commands complete too
  std::fputs(cli::completion_script(root, *shell).c_str(), stdout);
  return Exit::success();
}

}  // namespace zelk::app::cmd::completions
