// zelk config.

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "zelk/term.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "config/config.hpp"
#include "config/config_cmd.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::config {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("config")
      .about("Derudu global Zelk configuration (telemetry, api keys)")
      .sub(cli::Command("set")
          .about("Set a configuration value non-interactively")
          .arg(Arg::positional("key").required().help("The key to set (e.g., \"strict-mode\", \"api-key\")"))
          .arg(Arg::positional("value").required().help("The value to set")))
      .sub(cli::Command("reset-passcode")
          .about("Reset or change the strict-mode passcode")
          .arg(Arg::flag("force").help(
              "Force-reset: disables strict mode and clears passcode without verifying the old one")));
}

namespace {

Result<ConfigSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "set") {
    Set r;
    ZELK_TAKE(r.key, reading::text(*sub, "key"));
    ZELK_TAKE(r.value, reading::text(*sub, "value"));
    return r;
  }
  if (name == "reset-passcode") {
    ResetPasscode r;
    r.force = sub->flag("force");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

bool is_verb(std::string_view name) {
  return name == "set" || name == "reset-passcode";
}

Result<Config> read(const cli::Matches& m) {
  Config r;
  // The set is optional: read only when the line names one of its commands.
  if (m.sub() && is_verb(m.sub_name())) ZELK_TAKE(r.command, read_nested(m));
  return r;
}

namespace {

// The questions, asked on the controlling terminal in the prompt theme ("? " green, the
// question bold); a hidden answer is typed without echo.
class TerminalPrompter : public zelk::config::Prompter {
 public:
  explicit TerminalPrompter(bool colour) : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)), colour_(colour) {}
  ~TerminalPrompter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  TerminalPrompter(const TerminalPrompter&) = delete;
  TerminalPrompter& operator=(const TerminalPrompter&) = delete;

  Result<std::string> hidden(std::string_view prompt) override {
    if (!ask(fmt::format("{} {} ", theme("\x1b[32m", "?"), theme("\x1b[1m", prompt)))) return closed();
    return line(true);
  }
  Result<bool> yes_no(std::string_view prompt, bool default_answer) override {
    for (;;) {
      if (!ask(fmt::format("{} {} {} ", theme("\x1b[32m", "?"), theme("\x1b[1m", prompt),
                           theme("\x1b[2m", default_answer ? "(Y/n)" : "(y/N)"))))
        return closed();
      auto l = line(false);
      if (!l) return std::unexpected(l.error());
      const std::string w = lower_trimmed(*l);
      if (w.empty()) return default_answer;
      if (w == "y" || w == "yes") return true;
      if (w == "n" || w == "no") return false;
    }
  }
  Result<std::size_t> select(std::string_view prompt, const std::vector<std::string>& items,
                             std::size_t default_index) override {
    std::string menu = fmt::format("{} {}\n", theme("\x1b[32m", "?"), theme("\x1b[1m", prompt));
    for (std::size_t i = 0; i < items.size(); ++i) menu += fmt::format("  {}. {}\n", i + 1, items[i]);
    for (;;) {
      if (!ask(menu + theme("\x1b[2m", fmt::format("  number [{}]: ", default_index + 1)))) return closed();
      auto l = line(false);
      if (!l) return std::unexpected(l.error());
      const std::string w = lower_trimmed(*l);
      if (w.empty()) return default_index;
      std::size_t n = 0;
      bool digits = w.size() <= 3;
      for (char c : w) {
        if (c < '0' || c > '9') digits = false;
        else n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (digits && n >= 1 && n <= items.size()) return n - 1;
    }
  }
  void note(std::string_view text) override { (void)ask(fmt::format("{}\n", theme("\x1b[31m", text))); }

 private:
  std::string theme(std::string_view code, std::string_view text) const {
    return colour_ ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
  }
  static std::unexpected<Error> closed() { return std::unexpected(Error{"IO error: not a terminal", Reason::io}); }
  bool ask(std::string_view text) const { return fd_ >= 0 && fs::write_all(fd_, text); }
  static std::string lower_trimmed(std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\t' && c != '\r') out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  // One line without its line feed, at most 4 KiB; the end of input is an error.
  Result<std::string> line(bool hidden) const {
    if (fd_ < 0) return closed();
    term::TypedLine l = term::read_line(fd_, hidden, 4096);
    if (l.ended) return std::unexpected(Error{"IO error: the terminal closed before an answer", Reason::io});
    return std::move(l.text);
  }

  int fd_;
  bool colour_;
};

// The most a value read from standard input may hold.
constexpr std::size_t kMaxPipedValue = 64 * 1024;

// A "-" for the secret keys is read from standard input, so the secret shows neither in the
// process list nor in the shell's history: typed without echo at a terminal, else the one line
// of a pipe (its line feed dropped). An empty value or one of several lines is refused.
Result<std::string> piped_value(std::string_view key, zelk::config::Prompter& prompter) {
  std::string value;
  if (::isatty(STDIN_FILENO) == 1) {
    auto typed = prompter.hidden(fmt::format("Enter the value for {}", key));
    if (!typed) return typed;
    value = std::move(*typed);
  } else {
    value = process_edge::read_stdin(kMaxPipedValue + 1);
    if (value.size() > kMaxPipedValue) return fail(fmt::format("the value for {} on standard input is too long", key));
    if (value.ends_with("\n")) value.pop_back();
    if (value.ends_with("\r")) value.pop_back();
  }
  if (value.empty()) return fail(fmt::format("no value for {} on standard input", key));
  if (value.find_first_of("\r\n") != std::string::npos)
    return fail(fmt::format("the value for {} on standard input holds more than one line", key));
  return value;
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::config::CommandEnv env;
  env.context = ctx.process;
  env.interactive = zelk::config::ConfigDerudur::is_interactive_tty();
  env.colour = ctx.colour_stdout;
  TerminalPrompter prompter(ctx.colour_stdout);
  Result<int> status = 0;
  if (!record->command) {
    status = zelk::config::config_menu(env, prompter, std::cout);
  } else if (const auto* set = std::get_if<Set>(&*record->command)) {
    std::string value = set->value;
    if (value == "-" && (set->key == "api-key" || set->key == "cloud-token")) {
      auto piped = piped_value(set->key, prompter);
      if (!piped) return Exit::cross_stdout(piped.error().message);
      value = std::move(*piped);
    }
    status = zelk::config::config_set(env, set->key, value, prompter, std::cout);
  } else {
    status = zelk::config::reset_passcode(env, std::get<ResetPasscode>(*record->command).force, prompter, std::cout);
  }
  std::cout.flush();
  return Exit::error_or_status(status);
}

}  // namespace zelk::app::cmd::config
