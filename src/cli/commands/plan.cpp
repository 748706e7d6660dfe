// zelk plan.

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/plan.hpp"
#include "cli/commands/reading.hpp"
#include "orchestrate/planner/planner.hpp"
#include "zelk/fs.hpp"
#include "zelk/term.hpp"

namespace zelk::app::cmd::plan {

// Takes an objective from the command line and hands it to the planner, along with a way to ask
// the user questions. The questions go through the controlling terminal and not the standard
// streams, so they work while those are redirected. Each prompt is written by `ask` and answered
// by `line`; an empty optional from either tells the planner that no answer came.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("plan")
      .about("Plan an architectural objective and decompose into atomic waves")
      .arg(Arg::positional("prompt").required().help("The architectural objective to break down"));
}

Result<Plan> read(const cli::Matches& m) {
  Plan r;
  ZELK_TAKE(r.prompt, reading::text(m, "prompt"));
  return r;
}

namespace {

// The planner's questions on the controlling terminal ("? " green, the question bold); a
// closed terminal or the end of input fails the question, and the planner takes its fallback.
class TerminalPrompts final : public planner::Prompts {
 public:
  // A failed open leaves -1, which is not reported here: every later question then fails in `ask`.
  // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops the open from
  // changing the controlling terminal.
  explicit TerminalPrompts(bool colour) : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)), colour_(colour) {}
  ~TerminalPrompts() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close it a second time.
  TerminalPrompts(const TerminalPrompts&) = delete;
  TerminalPrompts& operator=(const TerminalPrompts&) = delete;

  std::optional<std::string> hidden(std::string_view prompt) override {
    if (!ask(question(prompt) + " ")) return std::nullopt;
    auto typed = line(true);
    if (typed && typed->empty()) return std::nullopt;  // an empty key is no key
    return typed;
  }
  std::optional<std::size_t> select(std::string_view prompt, const std::vector<std::string>& items,
                                    std::size_t default_index) override {
    std::string menu = question(prompt) + "\n";
    for (std::size_t i = 0; i < items.size(); ++i) menu += fmt::format("  {}. {}\n", i + 1, items[i]);
    // Choices are shown from 1 but returned from 0: a default index of 0 shows as [1], and Enter
    // returns 0.
    if (!ask(menu + fmt::format("  number [{}]: ", default_index + 1))) return std::nullopt;
    auto typed = line(false);
    if (!typed) return std::nullopt;
    if (typed->empty()) return default_index;
    std::size_t n = 0;
    for (char c : *typed) {
      // Testing `n` before each further digit stops long input from overflowing. With 3 items,
      // "42" gives 4 after the first digit and is refused at the second.
      if (c < '0' || c > '9' || n > items.size()) return std::nullopt;  // left without a choice
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // Catches "0" and a last digit that went past the end; with 3 items, "3" passes and returns
    // index 2.
    if (n < 1 || n > items.size()) return std::nullopt;
    return n - 1;
  }
  std::optional<std::string> input(std::string_view prompt) override {
    if (!ask(question(prompt) + " ")) return std::nullopt;
    // An empty line is returned as an empty string here, unlike in `hidden`.
    return line(false);
  }
  std::optional<bool> confirm(std::string_view prompt, bool default_answer) override {
    // Asks again after an unknown reply; a closed terminal or end of input leaves the loop.
    for (;;) {
      if (!ask(fmt::format("{} {} ", question(prompt), default_answer ? "(Y/n)" : "(y/N)"))) return std::nullopt;
      auto typed = line(false);
      if (!typed) return std::nullopt;
      if (typed->empty()) return default_answer;
      if (*typed == "y" || *typed == "Y" || *typed == "yes") return true;
      if (*typed == "n" || *typed == "N" || *typed == "no") return false;
    }
  }

 private:
  std::string question(std::string_view prompt) const {
    if (!colour_) return fmt::format("? {}", prompt);
    return fmt::format("\x1b[32m?\x1b[0m \x1b[1m{}\x1b[0m", prompt);
  }
  bool ask(std::string_view text) const { return fd_ >= 0 && fs::write_all(fd_, text); }
  std::optional<std::string> line(bool hidden) const {
    if (fd_ < 0) return std::nullopt;
    term::TypedLine l = term::read_line(fd_, hidden, 4096);
    // End of input must stay distinct from an empty line, which `select` and `confirm` take as the
    // default.
    if (l.ended) return std::nullopt;
    return std::move(l.text);
  }

  int fd_;
  bool colour_;
};

}  // namespace

// Every message of the planner goes to standard error; the run always ends with success.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  // Declared before the console, which holds its address, and so outlives it.
  TerminalPrompts prompts(ctx.colour_stderr);
  // Standard input decides the `terminal` value, standard error the last one; neither depends on
  // whether /dev/tty opened.
  planner::Console console{std::cerr, ctx.colour_stderr, terminal, &prompts, ::isatty(STDERR_FILENO) == 1};
  planner::plan_milestone(ctx.process, record->prompt, console);
  return Exit::success();
}

}  // namespace zelk::app::cmd::plan
