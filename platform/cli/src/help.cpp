// Help, usage and error rendering.

#include <algorithm>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/cli.hpp"

namespace zelk::cli::detail {

// Renders help pages, usage lines and error messages as plain or coloured text. render_help
// resolves a path of names to a chain of commands from the root down, and help_text turns the
// chain into a page by building rows and letting section lay them out. The usage line is shared
// with render_error, so both show the same form. Styling wraps finished pieces of text and ends
// each with a full reset, so styled pieces are placed side by side, and column widths are measured
// on unstyled copies. Commands and arguments are passed as borrowed pointers, so the tree must
// outlive them.
std::string styled(const Render& r, Style s, std::string_view text) {
  if (!r.colour || text.empty()) return std::string(text);
  const char* code = "";
  switch (s) {
    case Style::Header:
    case Style::Usage: code = "\x1b[1m\x1b[36m"; break;
    case Style::Error: code = "\x1b[1m\x1b[31m"; break;
    case Style::Literal: code = "\x1b[1m\x1b[34m"; break;
    case Style::Placeholder: code = "\x1b[36m"; break;
    case Style::Valid: code = "\x1b[32m"; break;
    case Style::Invalid: code = "\x1b[33m"; break;
  }
  return fmt::format("{}{}\x1b[0m", code, text);
}

// Takes the first paragraph, trims its end and drops one closing full stop: "Run it." gives "Run
// it", while "Wait..." keeps its dots. The trimming comes first, since a trailing newline would
// hide the full stop.
std::string short_text(std::string_view d) {
  std::string_view first = d.substr(0, d.find("\n\n"));
  while (!first.empty() && (first.back() == '\n' || first.back() == ' ')) first.remove_suffix(1);
  if (first.ends_with('.') && !first.ends_with("..")) first.remove_suffix(1);
  return std::string(first);
}

bool has_long_text(std::string_view d) {
  auto pos = d.find("\n\n");
  // A blank line alone is not enough; something other than spaces and newlines must follow it.
  // "Text\n\n" therefore counts as short.
  return pos != std::string_view::npos && d.find_first_not_of("\n ", pos) != std::string_view::npos;
}

// A required FILE gives <FILE>, an optional one [FILE], and a list adds the dots, as in [FILE]...
std::string positional_label(const Arg& a) {
  std::string s = a.is_required() ? fmt::format("<{}>", a.value_name_text()) : fmt::format("[{}]", a.value_name_text());
  if (a.is_list()) s += "...";
  return s;
}

std::string option_label(const Arg& a) {
  // The long name wins when both exist, so an option with -l and --level is labelled --level.
  std::string s = a.long_name().empty() ? fmt::format("-{}", a.short_name()) : "--" + a.long_name();
  if (a.takes_value()) s += fmt::format(" <{}>", a.value_name_text());
  return s;
}

std::string arg_label(const Arg& a) { return a.is_positional() ? positional_label(a) : option_label(a); }

// The path holds the names below the root, so an empty path gives a chain of just the root. An
// unknown name gives an empty chain, which callers must check before use, because the renderers
// read its last element.
std::vector<const Command*> resolve(const Command& root, const std::vector<std::string>& path) {
  std::vector<const Command*> chain{&root};
  for (const auto& name : path) {
    const Command* sub = chain.back()->find_sub(name);
    if (!sub) return {};
    chain.push_back(sub);
  }
  return chain;
}

std::vector<const Arg*> globals(const Command& root) {
  std::vector<const Arg*> out;
  for (const Arg& a : root.args()) {
    // The addresses point into the root's own arguments. The completion code compares them to
    // avoid duplicates, so copies would not do.
    if (a.is_global()) out.push_back(&a);
  }
  return out;
}

namespace {

std::string chain_name(const std::vector<const Command*>& chain) {
  std::string s;
  for (const Command* c : chain) s += (s.empty() ? "" : " ") + c->name();
  return s;
}

bool has_options(const std::vector<const Command*>& chain) {
  // Every command has at least -h/--help, so "[OPTIONS]" stands in every usage line.
  (void)chain;
  return true;
}

}  // namespace

std::string usage_line(const std::vector<const Command*>& chain, const Render& r) {
  const Command& c = *chain.back();
  std::string s = styled(r, Style::Literal, chain_name(chain));
  if (has_options(chain)) s += " [OPTIONS]";
  for (const Arg& a : c.args()) {
    // Required options are spelled out, because a command line without them is incomplete.
    // Optional ones are covered by [OPTIONS].
    if (a.is_positional() || a.is_hidden() || !a.is_required()) continue;
    s += " " + styled(r, Style::Literal, "--" + a.long_name());
    if (a.takes_value()) s += " " + styled(r, Style::Placeholder, "<" + a.value_name_text() + ">");
  }
  bool any_positional = false;
  for (const Arg& a : c.args()) {
    if (!a.is_positional() || a.is_hidden()) continue;
    any_positional = true;
    if (a.is_var_args() && !a.is_required()) {
      s += " " + styled(r, Style::Placeholder, fmt::format("[{}]...", a.value_name_text()));
    } else {
      s += " " + styled(r, Style::Placeholder, positional_label(a));
    }
  }
  if (!c.subs().empty()) {
    // A required subcommand is always shown. An optional one is shown only when there are no
    // visible positionals, so a command with an optional FILE and optional subcommands shows just
    // [FILE].
    if (c.requires_subcommand() || !any_positional) {
      s += " " + styled(r, Style::Placeholder, c.requires_subcommand() ? "<COMMAND>" : "[COMMAND]");
    }
  }
  return s;
}

std::string render_error(const std::vector<const Command*>& chain, std::string_view message, const Render& r) {
  // The message is passed as an argument and not as part of the format string, so braces in it are
  // printed as they are.
  return fmt::format("{} {}\n\n{} {}\n\nFor more information, try '{}'.\n", styled(r, Style::Error, "error:"), message,
                     styled(r, Style::Usage, "Usage:"), usage_line(chain, r), styled(r, Style::Literal, "--help"));
}

namespace {

// Both forms of the left column must show the same characters, because padding is computed from
// the plain one and escape codes take no room on screen.
struct Row {
  std::string left;      // plain text, for width
  std::string left_styled;
  std::string help_short;
  std::string help_long;  // whole text when long
};

std::string indent(std::string_view text, std::string_view pad) {
  std::string out;
  std::size_t start = 0;
  // Equality is allowed so that text ending in a newline gets one last pass with an empty line,
  // which then leaves the loop. Empty lines receive no padding, so blank lines carry no trailing
  // spaces.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) out += pad;
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string suffixes(const Arg& a, const Render& r, bool long_form) {
  std::vector<std::string> parts;
  if (!a.env_name().empty()) parts.push_back(fmt::format("[env: {}=]", a.env_name()));
  // A flag takes no value worth naming, so its default is not printed even when one is set.
  if (a.default_text() && !a.default_hidden() && a.kind() != Kind::Flag) {
    parts.push_back(fmt::format("[default: {}]", *a.default_text()));
  }
  std::vector<std::string> words = a.kind() == Kind::Bool ? std::vector<std::string>{"true", "false"} : a.choice_words();
  if (!words.empty()) {
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "" : ", ") + styled(r, Style::Valid, w);
    parts.push_back(fmt::format("[possible values: {}]", list));
  }
  std::string out;
  // The parts stand on separate lines in the long form and are joined by spaces otherwise, as in
  // "[env: X=] [default: 3]".
  for (const auto& p : parts) out += (out.empty() ? "" : (long_form ? "\n" : " ")) + p;
  return out;
}

Row arg_row(const Arg& a, const Render& r, bool long_form) {
  Row row;
  if (a.is_positional()) {
    std::string label = positional_label(a);
    row.left = label;
    row.left_styled = styled(r, Style::Placeholder, label);
  } else {
    std::string sh = a.short_name() ? fmt::format("-{}", a.short_name()) : std::string();
    std::string lg = a.long_name().empty() ? std::string() : "--" + a.long_name();
    std::string val = a.takes_value() ? fmt::format(" <{}>", a.value_name_text()) : std::string();
    // Without a short name, four spaces stand in for "-x, ", so that long names line up in one
    // column.
    std::string plain = sh.empty() ? "    " + lg : (lg.empty() ? sh : sh + ", " + lg);
    plain += val;
    row.left = plain;
    std::string st = sh.empty() ? "    " + styled(r, Style::Literal, lg)
                                : (lg.empty() ? styled(r, Style::Literal, sh)
                                              : styled(r, Style::Literal, sh) + ", " + styled(r, Style::Literal, lg));
    if (!val.empty()) st += " " + styled(r, Style::Placeholder, "<" + a.value_name_text() + ">");
    row.left_styled = st;
  }
  std::string sfx = suffixes(a, r, long_form);
  row.help_short = short_text(a.description());
  // The suffixes are built again in the one-line form, since the short help must stay on one line
  // even when the long form was asked for.
  if (!sfx.empty()) row.help_short += (row.help_short.empty() ? "" : " ") + suffixes(a, r, false);
  if (has_long_text(a.description())) {
    // Set only for descriptions with more than one paragraph; otherwise it stays empty and section
    // falls back to the short help. Trailing newlines go first, so exactly one blank line
    // separates the suffixes.
    row.help_long = a.description();
    while (!row.help_long.empty() && row.help_long.back() == '\n') row.help_long.pop_back();
    if (!sfx.empty()) row.help_long += "\n\n" + sfx;
  }
  return row;
}

void section(std::string& out, const char* title, const std::vector<Row>& rows, bool next_line, const Render& r) {
  if (rows.empty()) return;
  out += styled(r, Style::Header, title) + "\n";
  std::size_t width = 0;
  // The widest label sets the column, so the subtraction below cannot go under zero. With widths
  // 13 and 10, the shorter row gets 13 - 10 + 2 = 5 spaces.
  for (const Row& row : rows) width = std::max(width, row.left.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (next_line) {
      out += "  " + row.left_styled + "\n";
      std::string body = row.help_long.empty() ? row.help_short : row.help_long;
      if (!body.empty()) out += indent(body, "          ") + "\n";
      // A blank line separates entries but does not follow the last one, since the caller adds the
      // space between sections.
      if (i + 1 < rows.size()) out += "\n";
      continue;
    }
    out += "  " + row.left_styled;
    if (!row.help_short.empty()) {
      out += std::string(width - row.left.size() + 2, ' ') + row.help_short;
    }
    out += "\n";
  }
}

}  // namespace

// The chain must not be empty. Its last command is the one described, and its first supplies the
// globals.
std::string help_text(const std::vector<const Command*>& chain, bool long_help, const Render& r) {
  const Command& c = *chain.back();
  const Command& root = *chain.front();
  std::string out;
  std::string about = long_help && has_long_text(c.description()) ? c.description() : short_text(c.description());
  if (long_help && has_long_text(c.description())) {
    while (!about.empty() && about.back() == '\n') about.pop_back();
  } else if (&c == &root) {
    about = c.description();  // the root's about is shown as written
    while (!about.empty() && about.back() == '\n') about.pop_back();
  }
  if (!about.empty()) out += about + "\n\n";
  out += styled(r, Style::Usage, "Usage:") + " " + usage_line(chain, r) + "\n";

  std::vector<Row> commands;
  for (const Command& s : c.subs()) {
    // This asks a different question from the completion code, which tests is_hidden, so a command
    // may be absent from one and present in the other.
    if (s.is_hidden_in_help()) continue;
    Row row;
    row.left = s.name();
    row.left_styled = styled(r, Style::Literal, s.name());
    row.help_short = s.short_about();
    commands.push_back(row);
  }
  // The help entry is not part of the tree and is added by hand. The test looks at all
  // subcommands, so it appears even when each of them is hidden from the list.
  if (!c.subs().empty()) {
    Row row;
    row.left = "help";
    row.left_styled = styled(r, Style::Literal, "help");
    row.help_short = "Print this message or the help of the given subcommand(s)";
    commands.push_back(row);
  }

  std::vector<const Arg*> all;
  for (const Arg& a : c.args()) {
    if (!a.is_hidden()) all.push_back(&a);
  }
  // The root's own arguments already include the globals, and adding them again would list them
  // twice.
  if (&c != &root) {
    for (const Arg* g : globals(root)) {
      if (!g->is_hidden()) all.push_back(g);
    }
  }
  bool any_long = has_long_text(c.description()) && false;
  for (const Arg* a : all) any_long = any_long || has_long_text(a->description());
  // One argument with a long description moves the whole listing to the spaced layout, but only
  // under long help. Rows of both kinds then share one layout.
  const bool next_line = long_help && any_long;

  std::vector<Row> positionals, options;
  for (const Arg* a : all) (a->is_positional() ? positionals : options).push_back(arg_row(*a, r, next_line));
  Row help_row;
  help_row.left = "-h, --help";
  help_row.left_styled = styled(r, Style::Literal, "-h") + ", " + styled(r, Style::Literal, "--help");
  // The hint at the other form appears only when the two forms differ in the arguments, and it
  // names whichever form is not being shown.
  help_row.help_short = !any_long ? "Print help" : (long_help ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')");
  options.push_back(help_row);
  if (c.version_text()) {
    Row v;
    v.left = "-V, --version";
    v.left_styled = styled(r, Style::Literal, "-V") + ", " + styled(r, Style::Literal, "--version");
    v.help_short = "Print version";
    options.push_back(v);
  }

  if (!commands.empty()) {
    out += "\n";
    section(out, "Commands:", commands, false, r);
  }
  if (!positionals.empty()) {
    out += "\n";
    section(out, "Arguments:", positionals, next_line, r);
  }
  out += "\n";
  section(out, "Options:", options, next_line, r);
  if (!c.after_help_text().empty()) out += "\n" + c.after_help_text() + "\n";
  return out;
}

}  // namespace zelk::cli::detail

namespace zelk::cli {

// An unknown command in the path gives an empty string rather than an error, so the caller has to
// tell the two apart.
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_help,
                        const Render& render) {
  auto chain = detail::resolve(root, path);
  if (chain.empty()) return {};
  return detail::help_text(chain, long_help, render);
}

}  // namespace zelk::cli
