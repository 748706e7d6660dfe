// The root command, help shaping, the reader and the exit paths.

#include "cli/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::app {

namespace {

constexpr std::string_view kRootAbout =
    "🌌 Zelk: the semantic memory of your code, kept beside git\n"
    "\n"
    "    Zelk tracks mathematical logic instead of textual lines, allowing you to mathematically\n"
    "    verify AI intent, surgically rewind hallucinations, and coordinate massive code generation.";

constexpr std::string_view kRootAfterHelp =
    "COMMANDS ARE ORGANIZED INTO THREE VERBS:\n"
    "  Trace    capture, understand, and rewind your code's real history\n"
    "  Crew     plan and execute work with agents\n"
    "  Control  policy, governance, and access\n"
    "\n"
    "Only the everyday commands are shown above. Run `zelk commands` for the full\n"
    "reference grouped the same way, or `zelk <command> --help` for any one.";

// Decides both what shape_help leaves visible and which commands build_root_for_line declares for
// a line without a command, so the two views stay alike.
constexpr std::array<std::string_view, 12> kEveryday = {"help",    "init",   "crew",    "enable",
                                                        "status",  "rewind", "access",  "doctor",
                                                        "explain", "history", "commands", "pr-review"};

}  // namespace

namespace {

// Calls `declare()` only for the entries passed in, which is why the callers below narrow the span
// to what a line needs.
cli::Command root_with(const std::span<const CommandEntry> commands) {
  cli::Command root("zelk");
  for (const CommandEntry& entry : commands) root.sub(entry.declare());
  root.subcommand_required()
      .arg(cli::Arg::flag("accessible")
               .global()
               .help("Enable accessible output mode (no emojis, no colors, screen-reader-friendly)"))
      .about(std::string(kRootAbout))
      .after_help(std::string(kRootAfterHelp))
      .version(std::string(kVersion));
  return root;
}

}  // namespace

cli::Command build_root() { return root_with(kCommands); }

// The index must lie within kCommands, as one from named_command does; subspan does not check it.
cli::Command build_root_for(std::size_t index) { return root_with(kCommands.subspan(index, 1)); }

namespace {

// The root's own flags: a line made of these alone never reaches a command.
bool root_word(std::string_view w) {
  return w == "--help" || w == "-h" || w == "--version" || w == "-V" || w == "--accessible";
}

}  // namespace

// Picks the smallest command tree that still answers the line. `status --help` gets one command.
// `--accessible status` gets the full tree, as its first word names no command and its second is
// no root flag. An empty line passes the all_of test and ends up with the everyday commands.
cli::Command build_root_for_line(const std::vector<std::string>& args) {
  if (const auto index = named_command(args)) return build_root_for(*index);
  if (!std::all_of(args.begin(), args.end(), [](const std::string& w) { return root_word(w); })) return build_root();
  // The version alone needs no command at all.
  if (args.size() == 1 && (args.front() == "--version" || args.front() == "-V")) return root_with({});
  // The root help and the missing-command error list only the commands the help shows.
  std::vector<CommandEntry> shown;
  for (const CommandEntry& entry : kCommands) {
    if (is_everyday(entry.name)) shown.push_back(entry);
  }
  return root_with(shown);
}

// Looks at the first word only, so a command after a root flag is not found here and
// build_root_for_line falls back to the full tree.
std::optional<std::size_t> named_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (kCommands[i].name == args.front()) return i;
  return std::nullopt;
}

bool is_everyday(std::string_view name) {
  return std::find(kEveryday.begin(), kEveryday.end(), name) != kEveryday.end();
}

// Hidden commands stay in the tree and can still be called; only the help listing loses them.
void shape_help(cli::Command& root) {
  for (cli::Command& c : root.subs()) {
    if (!is_everyday(c.name())) c.hide_in_help();
  }
}

std::unexpected<Error> no_subcommand() { return fail("a subcommand is required but one was not provided"); }

std::unexpected<Error> unrecognized_subcommand(std::string_view name) {
  return fail(fmt::format("the subcommand '{}' wasn't recognized", name));
}

// The result is a position in kCommands, the same numbering that named_command returns and
// build_root_for takes.
Result<std::size_t> read_command(const cli::Matches& m) {
  if (!m.sub()) return no_subcommand();
  const std::string& name = m.sub_name();
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name == name) return i;
  }
  return unrecognized_subcommand(name);
}

Exit not_built(const Context& ctx, std::string_view what) {
  // Standard output is buffered and stderr is not, so flushing first keeps the message after
  // earlier output when both go to one place.
  std::fflush(stdout);
  fmt::print(stderr, "zelk {}: {} is not built yet\n", ctx.command, what);
  return Exit::status(1);
}

std::string styled(bool colour, std::string_view code, std::string_view text) {
  return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// Only the mark is coloured; the message stays plain.
std::string cross_line(std::string_view message, bool colour) {
  return fmt::format("{} {}\n", styled(colour, "\x1b[1m\x1b[31m", "✗"), message);
}

// Turns an exit path into the process status and prints what belongs to it. The status paths print
// nothing. CrossStdout needs no flush first because its line joins the same buffer as the earlier
// output.
int finish(const Exit& exit, const Context& ctx) {
  switch (exit.path()) {
    case Exit::Path::Success: return 0;
    case Exit::Path::ErrorExit:
      std::fflush(stdout);
      fmt::print(stderr, "Error: {}\n", text::debug_quoted(exit.message()));
      return 1;
    case Exit::Path::Status:
    case Exit::Path::StatusIfNonZero: return exit.code();
    case Exit::Path::CrossStderr:
      std::fflush(stdout);
      std::fputs(cross_line(exit.message(), ctx.colour_stderr).c_str(), stderr);
      return 1;
    case Exit::Path::CrossStdout:
      std::fputs(cross_line(exit.message(), ctx.colour_stdout).c_str(), stdout);
      return 1;
  }
  return 1;
}

}  // namespace zelk::app

namespace zelk::main {

// Does not return. A JSON caller gets its object on stdout, others get plain text on stderr, and
// both end with status 1.
void bail(bool json, std::string_view reason, std::string_view message) {
  if (json) {
    Json o = Json::object();
    o["ok"] = false;
    o["reason"] = json::utf8_lossy(reason);
    o["message"] = json::utf8_lossy(message);
    std::fputs((json::dump(o) + "\n").c_str(), stdout);
  } else {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", message);
  }
  // _Exit runs no destructors or exit handlers and need not write out buffered output, so both
  // streams are flushed by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// Tries the entries from left to right and returns the first regular file. An empty entry means
// the current directory: "/usr/bin::/opt" tries /usr/bin/zelk-shell, zelk-shell, then
// /opt/zelk-shell.
std::optional<std::string> find_in_path(std::optional<std::string_view> path_value) {
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = dir.empty() ? std::string("zelk-shell") : fmt::format("{}/zelk-shell", dir);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    // The test comes after the lookup so that the last entry, which has no colon behind it, is
    // tried too.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path() {
  const char* p = std::getenv("PATH");
  // An unset PATH ends the search, whereas an empty one is passed on and counts as a single empty
  // entry.
  if (!p) return std::nullopt;
  return find_in_path(std::string_view(p));
}

}  // namespace zelk::main
