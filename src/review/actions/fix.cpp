// Applying the last review's findings: the picker, the fixer agent and the
// model router whose whole-file answers are written into the work tree.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "pr/arbitrator/file_blocks.hpp"
#include "review/actions/actions.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::review {
namespace fix {
namespace {

using findings::Finding;
using findings::Severity;

// Compared as suffixes with case, so `A.PY` does not match. The list narrows only the files taken
// from the diff; a file named by a finding is used whatever its ending.
constexpr std::string_view kExtensions[] = {".rs", ".ts", ".tsx", ".mts", ".cts", ".js", ".mjs", ".cjs", ".py"};

std::string upper_label(Severity s) {
  std::string l(findings::to_string(s));
  for (char& c : l)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return l;
}

// Each case returns, and the switch has no default, so a compiler that warns about unhandled
// enumerators can point out a new severity. The last return serves a value outside the enum.
std::string painted_label(Severity s, const term::Paint& p) {
  std::string l = upper_label(s);
  switch (s) {
    case Severity::Info: return p.dim(l);
    case Severity::Advisory: return p.blue(l);
    case Severity::Moderate: return p.yellow(l);
    case Severity::High: return p.red(l);
    case Severity::Critical: return p.wrap("1;31", l);
  }
  return l;
}

// At the end of input this gives an empty string, which `pick` cannot tell from a bare Enter.
std::string read_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  return line;
}

// Returns what git printed, as valid UTF-8. A git that cannot be run gives empty text, which the
// callers read as no files, and the exit code is not looked at.
std::string git_text(const repo::Context& ctx, const std::filesystem::path& root, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = root;
  // PATH comes from the context, not from the process, so a test or a caller serving several
  // repositories decides which git is found.
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(120);
  auto out = proc::run(c);
  if (!out) return {};
  return json::utf8_lossy(out->out);
}

// A final newline does not add an empty last line, but blank lines inside are kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    auto nl = s.find('\n', at);
    out.emplace_back(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// A porcelain line is two status characters, a space and the path, so ` M src/a.py` gives
// `src/a.py`. A rename stays one entry holding both names.
std::vector<std::string> changed_files(const repo::Context& ctx, const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(git_text(ctx, root, {"status", "--porcelain"}))) {
    // `substr(3)` throws on a shorter line, so this test has to come first.
    if (line.size() < 3) continue;
    std::string rest(text::trim(std::string_view(line).substr(3)));
    if (!rest.empty()) out.push_back(std::move(rest));
  }
  return out;
}

// The three dots compare HEAD with its merge base with `base`, so only the branch's own commits
// count, not what `base` gained since. Paths that cannot be read, such as deleted files, are
// dropped later by the caller.
std::vector<std::string> changed_source_paths(const repo::Context& ctx, const std::filesystem::path& root, const std::string& base) {
  std::vector<std::string> out;
  // The base reaches git as a revision only: one reading as an option is refused by the caller.
  for (const auto& line : split_lines(git_text(ctx, root, {"diff", "--name-only", "--end-of-options", base + "...HEAD"}))) {
    std::string t(text::trim(line));
    for (auto ext : kExtensions)
      if (t.ends_with(ext)) {
        out.push_back(t);
        break;
      }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// The way without an agent: the source goes out inside the prompt and whole files come back.
// Nothing is written until the reply has arrived, so each failure before that leaves the work tree
// as it was.
Result<std::string> apply_with_router(const repo::Context& ctx, const Router& router, const ApplyInput& input, Terminal& term) {
  auto targets = gather_target_files(input.findings);
  // The diff is a fallback only. One finding with a path inside the tree is enough to keep it
  // unused, even if that file then turns out to be unreadable.
  if (targets.empty()) targets = changed_source_paths(ctx, input.root, input.base);
  std::string blocks;
  std::size_t read = 0;
  for (const auto& rel : targets) {
    // Only files of the work tree reach the model: a finding's path comes
    // from an agent's answer and may name any file on the machine.
    auto content = pr::blocks::read_inside(input.root, rel);
    if (!content) continue;
    blocks += fmt::format("===FILE: {} ===\n{}\n", rel, *content);
    ++read;
  }
  // Counts files read, not targets, since each target may have been refused. Stopping here saves a
  // model request that would carry no source.
  if (read == 0) return fail("no source files in the diff to apply fixes to");
  std::string lines;
  for (const auto& f : input.findings) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("[{}] {}", upper_label(f.severity), f.title);
  }
  std::string prompt = fmt::format(
      "You are the Zelk Arbitrator. Resolve ONLY the findings below — make the minimal change that fixes each one, and "
      "touch no unrelated code.\n\n<findings>\n{}\n</findings>\n\n<target_files>\n{}</target_files>\n\nOUTPUT RULES:\n"
      "1. Fix the code so the findings are resolved.\n2. Output ONLY the raw, fixed source for files that need changing.\n"
      "3. Format each file exactly as:\n===FILE: path/to/file.ext===\n[code]\n4. No markdown fences, no commentary.",
      lines, blocks);
  term::Paint p{term.colour};
  term.out << fmt::format("{} Synthesising patch via Zelk router…\n", p.cyan("▸"));
  // Calling an empty std::function throws, so a missing router is turned into a failure and leaves
  // by the same way as a failed reply.
  auto reply = router ? router(prompt) : Result<std::string>(fail("no model"));
  if (!reply)
    return fail(
        "no fixer agent installed and the AI router has no API key configured (set one with `zelk config`, or install a "
        "fixer agent such as claude)");
  // Holds only the paths really written. A reply of plain prose has no blocks and ends as an error
  // instead of a report of 0 files.
  auto written = write_file_blocks(input.root, *reply);
  if (written.empty()) return fail("router produced no applicable file blocks");
  return fmt::format("router wrote {} file(s): {}", written.size(), joined(written, ", "));
}

}  // namespace

// nullopt means there is nothing to apply and the user has been told why; a returned list is never
// empty. The order of the checks matters: `yes` is tested before the terminal, so a script can
// apply everything without one.
std::optional<std::vector<Finding>> pick(const std::vector<Finding>& list, bool yes, Terminal& term) {
  term::Paint p{term.colour};
  if (list.empty()) {
    term.out << fmt::format("{} No findings to fix.\n", p.green("✓"));
    return std::nullopt;
  }
  if (yes) return list;
  if (!term.input_is_terminal) {
    term::Paint e{term.colour};
    term.err << fmt::format("{} Not a terminal — re-run with {} to apply all findings non-interactively.\n", e.yellow("⚠"),
                            e.cyan("--yes"));
    return std::nullopt;
  }
  term.out << "\n" << p.bold_cyan("Findings") << "\n";
  for (std::size_t i = 0; i < list.size(); ++i)
    term.out << fmt::format("  {:>2}. {} {} {}\n", i + 1, painted_label(list[i].severity, p), p.white(list[i].title),
                            p.dim(fmt::format("[{}]", list[i].source)));
  term.out << fmt::format("\nApply fixes? {} · {} · {} ", p.green("[Y]es (all)"), p.yellow("[s]elect"), p.red("[n]o"));
  // The question has no newline at its end, so without the flush it could stay in the buffer while
  // the program waits for the answer.
  term.out.flush();
  std::string answer = text::to_lower_ascii(text::trim(read_line(term.in)));
  // A bare Enter takes all findings, as the capital Y suggests. An answer that is neither this nor
  // a selection falls through to "Skipped".
  if (answer.empty() || answer == "y" || answer == "yes") return list;
  if (answer == "s" || answer == "select") {
    term.out << "Enter numbers to fix (comma-separated, e.g. 1,3,4): ";
    term.out.flush();
    std::string numbers = read_line(term.in);
    std::vector<std::size_t> kept;
    std::size_t at = 0;
    // Entries that make no sense are skipped, not reported, and the typed order is kept. With
    // three findings, "2, 1,,2,9" keeps 2 and 1: the blank, the repeat and the 9 drop out. After
    // the last piece `at` becomes size + 1, which ends the loop.
    while (at <= numbers.size()) {
      auto comma = numbers.find(',', at);
      std::string_view piece =
          text::trim(std::string_view(numbers).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? numbers.size() + 1 : comma + 1;
      if (piece.empty() || piece == "+" || piece == "-") continue;
      // from_chars accepts no leading plus, so one is removed by hand: `+3` selects 3, while `++3`
      // fails the digit test below.
      if (piece.starts_with('+')) piece.remove_prefix(1);
      if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::size_t n = 0;
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // Only digits are left here, so what can still fail is a number too large for size_t; it is
      // skipped like one out of range.
      if (ec != std::errc() || ptr != piece.data() + piece.size()) continue;
      // Numbers count from 1 as displayed. This range check is what makes `list[n - 1]` valid
      // further down.
      if (n >= 1 && n <= list.size() && std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(n);
    }
    if (kept.empty()) {
      term.out << fmt::format("{} Nothing selected.\n", p.dim("·"));
      return std::nullopt;
    }
    std::vector<Finding> chosen;
    for (auto n : kept) chosen.push_back(list[n - 1]);
    return chosen;
  }
  term.out << fmt::format("{} Skipped.\n", p.dim("·"));
  return std::nullopt;
}

// Numbers follow the chosen list, not the picker: choosing 3 and 5 sends them as 1 and 2. The file
// stands in brackets after the label and is left out when the finding has none.
std::string build_fix_prompt(const std::vector<Finding>& list) {
  std::string lines;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) lines += '\n';
    std::string where = list[i].file ? fmt::format(" ({})", *list[i].file) : std::string();
    lines += fmt::format("{}. [{}]{} {}", i + 1, upper_label(list[i].severity), where, list[i].title);
  }
  // The agent reads and edits the repository itself, so no source is included, unlike in the
  // router's prompt. The ban on commits matters to `apply`: committed edits would leave
  // `changed_files` with nothing to report.
  return fmt::format(
      "You are the fixer in a code review. Edit the repository to apply minimal, surgical fixes for ONLY the findings below. "
      "Do not refactor unrelated code, do not weaken or game tests to make them pass, and do not commit. When done, print a "
      "one-line summary of what you changed.\n\n<findings>\n{}\n</findings>\n",
      lines);
}

std::vector<std::string> gather_target_files(const std::vector<Finding>& list) {
  std::vector<std::string> out;
  for (const auto& f : list)
    if (f.file && pr::blocks::inside_tree(*f.file)) out.push_back(*f.file);
  // std::unique drops only neighbouring repeats, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> write_file_blocks(const std::filesystem::path& root, std::string_view reply) {
  return pr::blocks::write_file_blocks(root, reply, pr::blocks::Trim::end);
}

// The router takes over when no fixer is named, when the name is unknown to the registry and when
// the agent is not installed; only the last case is announced. Once an agent has been chosen there
// is no way back: a failure to build or run its command is returned as an error.
Result<std::string> apply(const repo::Context& ctx, const zelk_agents::Registry& agents, const Router& router,
                          const ApplyInput& input, Terminal& term) {
  if (input.findings.empty()) return std::string("nothing to apply");
  term::Paint p{term.colour};
  if (!input.fixer) return apply_with_router(ctx, router, input, term);
  auto provider = agents.get(*input.fixer);
  if (!provider) return apply_with_router(ctx, router, input, term);
  if (!provider->is_available()) {
    term.out << fmt::format("{} fixer '{}' not installed — falling back to Zelk's synthesis router.\n", p.dim("·"), *input.fixer);
    return apply_with_router(ctx, router, input, term);
  }
  zelk_agents::InvokeRequest request;
  request.prompt = build_fix_prompt(input.findings);
  request.mode = zelk_agents::InvokeMode::OneShot;
  auto invocation = provider->build_invocation(request);
  if (!invocation) return fail(fmt::format("build fixer invocation: {}", invocation.error().message));
  term.out << fmt::format("{} Running fixer {} on {} finding(s)…\n", p.cyan("▸"), p.bold(*input.fixer), input.findings.size());
  term.out.flush();
  proc::Command c;
  c.program = invocation->program;
  c.args = invocation->args;
  c.cwd = input.root;
  for (const auto& [k, v] : invocation->env) c.env.emplace_back(k, v);
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.env.emplace_back("ZELK_DERUDUR_SESSION_ID", std::nullopt);
  if (*input.fixer == "claude") c.env.emplace_back("CLAUDECODE", std::nullopt);
  auto run = proc::run(c);
  if (!run) return fail(fmt::format("could not run fixer {}: {}", invocation->program, run.error().message));
  // The fixer's own words, after it ended: it runs in its own process group
  // with its output captured.
  term.out << run->out;
  term.err << run->err;
  // The outcome is judged by the work tree, not by the exit code: a fixer that ends with an error
  // but leaves edits is still reported with its files. The code appears only when nothing changed,
  // with `?` for a negative one.
  auto files = changed_files(ctx, input.root);
  if (!files.empty()) return fmt::format("fixer {} edited {} file(s): {}", *input.fixer, files.size(), joined(files, ", "));
  return fmt::format("fixer {} exited {} but changed no files", *input.fixer,
                     run->exit_code >= 0 ? std::to_string(run->exit_code) : std::string("?"));
}

}  // namespace fix

// Settles root, base and fixer before it looks for findings, since a fresh review needs the base.
// Options given by the caller win over the roles file.
Result<void> run_fix(const repo::Context& ctx, const FixOptions& options, const Router& router, Terminal& term) {
  auto root = resolve_repo_root(ctx);
  if (!root) return std::unexpected(root.error());
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  ReviewRoles roles = load_or_seed(ctx, *root, agents);
  std::string base = options.base ? std::string(text::trim(*options.base)) : roles.base;
  // Covers the option and the roles file alike, and stands before the first use of the base,
  // because both the fresh review and the router's diff depend on it.
  if (base.starts_with('-')) return fail(fmt::format("base '{}' must be a revision, not an option", base));
  std::optional<std::string> fixer = options.fixer ? std::optional<std::string>(std::string(text::trim(*options.fixer))) : roles.fixer;
  // A blank fixer option therefore switches off the one in the roles file and sends the work to
  // the router.
  if (fixer && fixer->empty()) fixer.reset();
  term::Paint p{term.colour};
  std::vector<findings::Finding> list;
  // A saved review is used whatever base it was made with. Since a report without findings also
  // loads as none, a clean last review leads to a new engine run.
  if (auto last = load_last_review(*root)) {
    list = std::move(last->findings);
  } else {
    if (!options.json) term.out << fmt::format("{} no prior review — running Zelk engine…\n", p.dim("·"));
    list = run_zelk_reviewer(ctx, *root, base).findings;
  }
  auto chosen = fix::pick(list, options.yes, term);
  // Choosing nothing is a normal end, not a failure. It covers an empty list, a refusal and input
  // that is not a terminal.
  if (!chosen) {
    if (options.json) term.out << R"({"applied":false,"reason":"no selection"})" << "\n";
    return {};
  }
  fix::ApplyInput input{*root, fixer, base, *chosen};
  auto summary = fix::apply(ctx, agents, router, input, term);
  if (!summary) return std::unexpected(summary.error());
  if (options.json) {
    Json o = Json::object();
    o["applied"] = true;
    o["summary"] = *summary;
    // The number of findings handed over, not of files changed or problems solved.
    o["count"] = chosen->size();
    term.out << o.dump() << "\n";
    return {};
  }
  term.out << fmt::format("{} {}\n", p.green("✓"), *summary);
  term.out << fmt::format("  {} review the diff, then run {} to re-check\n", p.dim("↳"), p.cyan(fmt::format("zelk pr-review --base {}", base)));
  return {};
}

}  // namespace zelk::review
