// Shell completion scripts. Every script carries the same data, walked from the command tree:
// for each visible command (keyed by its path joined with "__"), the words that may follow it
// (its visible subcommands, long and short flags and the fixed values of its positionals), and
// the fixed values of its options. The shell side finds the command under the cursor by
// walking the words already typed through the subcommand keys.

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/cli.hpp"

namespace zelk::cli {

namespace {

// Turns a command tree into a completion script for one of five shells. completion_script calls
// tree, which uses walk to flatten the visible commands into a list of nodes, parents before
// children, and the list then goes to the writer of the chosen shell. A writer prints lookup
// tables taken from the nodes around fixed shell code, and that shell code does the matching when
// the user presses the completion key. Keys, words and values pass through the quoting helper of
// the target shell, since the shells disagree on how a quote is written inside quotes. No state is
// kept between calls.
struct Word {
  std::string text;
  std::string help;
};

// One visible command, flattened. The key is what the generated script holds as its current
// command, so the child keys in subs must equal the key of the child's own node or the walk in the
// shell ends on a command without words.
struct Node {
  std::string key;                // "zelk__ci__run"
  std::vector<std::pair<std::string, std::string>> subs;  // word, child key
  std::vector<Word> words;        // subcommands, flags, positional values
  // One entry per option, with all its spellings together, so that "--level" and "-l" lead to the
  // same values.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> option_values;  // flags, values
};

// A Bool has no choice list of its own to rely on, so its two words are supplied here. An empty
// result means there is nothing fixed to offer.
std::vector<std::string> values_of(const Arg& a) {
  if (a.kind() == Kind::Bool) return {"true", "false"};
  return a.choice_words();
}

// Appends the node of c and then recurses into its visible children. The child key is built the
// same way here and in the recursive call, for example "zelk" and "ci" give "zelk__ci"; change
// both together.
void walk(const Command& c, const std::string& key, const std::vector<const Arg*>& globals, std::vector<Node>& out) {
  Node n;
  n.key = key;
  for (const Command& s : c.subs()) {
    // A hidden command is left out here and again in the recursion below, so its whole subtree
    // vanishes from the script.
    if (s.is_hidden()) continue;
    n.subs.push_back({s.name(), key + "__" + s.name()});
    n.words.push_back({s.name(), s.short_about()});
  }
  std::vector<const Arg*> args;
  for (const Arg& a : c.args()) args.push_back(&a);
  for (const Arg* g : globals) {
    // The globals are pointers into the root's own arguments, so at the root they are already in
    // the list. Comparing addresses keeps them from being offered twice there, while deeper
    // commands gain them.
    if (std::find(args.begin(), args.end(), g) == args.end()) args.push_back(g);
  }
  for (const Arg* a : args) {
    if (a->is_hidden()) continue;
    if (a->is_positional()) {
      // A positional contributes its possible values, not its name. One that accepts free text has
      // no values and adds nothing.
      for (const auto& v : values_of(*a)) n.words.push_back({v, {}});
      continue;
    }
    std::vector<std::string> flags;
    if (!a->long_name().empty()) flags.push_back("--" + a->long_name());
    if (a->short_name()) flags.push_back(fmt::format("-{}", a->short_name()));
    for (const auto& f : flags) n.words.push_back({f, detail::short_text(a->description())});
    auto vals = values_of(*a);
    // An option without fixed values gets no entry, so after it the scripts go on to offer the
    // command's ordinary words.
    if (a->takes_value() && !vals.empty()) n.option_values.push_back({flags, vals});
  }
  // Help and version are not read from the argument list, so their words are added by hand.
  // Version follows the command's own version text, as it does in the help output.
  n.words.push_back({"--help", "Print help"});
  n.words.push_back({"-h", "Print help"});
  if (c.version_text()) {
    n.words.push_back({"--version", "Print version"});
    n.words.push_back({"-V", "Print version"});
  }
  out.push_back(n);
  for (const Command& s : c.subs()) {
    if (!s.is_hidden()) walk(s, key + "__" + s.name(), globals, out);
  }
}

// The root's name starts the key chain, and the shell code starts its walk from the same name. The
// globals are collected once, from the root.
std::vector<Node> tree(const Command& root) {
  std::vector<Node> out;
  walk(root, root.name(), detail::globals(root), out);
  return out;
}

// Single-quoted text for the POSIX shells: a quote closes, is escaped and reopens.
std::string sq_posix(std::string_view s) {
  // The text it's becomes 'it'\''s': close, escaped quote, reopen.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Single-quoted text for fish: backslash and quote escaped inside the quotes.
std::string sq_fish(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // The backslash goes in before the character it protects, so it's becomes 'it\'s' and a single
    // backslash becomes two.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Single-quoted text for elvish and PowerShell: a quote is doubled.
std::string sq_double(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out + "'";
}

// Help text may span lines, while a description is meant to be a single line in the shell's menu.
// Each break or tab becomes one space, so the length stays the same.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

// Items joined by single spaces, each passed through `quote` (the shell's quoting, or none).
template <typename Items, typename Quote>
std::string spaced(const Items& items, Quote quote) {
  std::string s;
  for (const auto& x : items) s += (s.empty() ? "" : " ") + quote(x);
  return s;
}

std::string as_is(std::string_view s) { return std::string(s); }

std::vector<std::string> word_texts(const Node& n) {
  std::vector<std::string> out;
  for (const auto& w : n.words) out.push_back(w.text);
  return out;
}

// The case arms of the POSIX shells' walk: "<command>__<word>" moves to the child command.
std::string posix_sub_arms(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) {
    for (const auto& [word, child] : n.subs) {
      out += fmt::format("            {}) cmd={} ;;\n", sq_posix(n.key + "__" + word), sq_posix(child));
    }
  }
  return out;
}

// The case pattern that matches "<command>:<flag>" for every spelling of one option.
std::string posix_flag_pattern(const Node& n, const std::vector<std::string>& flags) {
  std::string pat;
  for (const auto& f : flags) pat += (pat.empty() ? "" : "|") + sq_posix(n.key + ":" + f);
  return pat;
}

// The script first finds the command, then tries the previous word as an option with fixed values,
// and last falls back to the command's words. The option test returns early, so its order before
// the general list matters. The root's name goes unquoted into function names here and in the
// other writers, so it has to be a plain word.
std::string bash(const Command& root, const std::vector<Node>& nodes) {
  const std::string fn = "_" + root.name();
  std::string out;
  out += fmt::format("{}() {{\n", fn);
  out += "    local cur prev cmd i w\n";
  out += "    COMPREPLY=()\n";
  // This literal is not a format string, so its braces are single. In the lines that go through
  // fmt::format, braces meant for the shell must be doubled.
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "    prev=\"\"\n";
  out += "    if [[ ${COMP_CWORD} -gt 0 ]]; then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  out += fmt::format("    cmd={}\n", sq_posix(root.name()));
  out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  out += "        w=\"${COMP_WORDS[i]}\"\n";
  out += "        case \"${cmd}__${w}\" in\n";
  out += posix_sub_arms(nodes);
  out += "        esac\n";
  out += "    done\n";
  out += "    case \"${cmd}:${prev}\" in\n";
  for (const Node& n : nodes) {
    for (const auto& [flags, vals] : n.option_values) {
      // compgen splits its -W argument into words itself, which is why the values are joined as
      // they are and quoted once as a whole.
      out += fmt::format("        {})\n            COMPREPLY=($(compgen -W {} -- \"${{cur}}\"))\n            return 0\n            ;;\n",
                         posix_flag_pattern(n, flags), sq_posix(spaced(vals, as_is)));
    }
  }
  out += "    esac\n";
  out += "    local opts=\"\"\n";
  out += "    case \"${cmd}\" in\n";
  for (const Node& n : nodes) {
    out += fmt::format("        {}) opts={} ;;\n", sq_posix(n.key), sq_posix(spaced(word_texts(n), as_is)));
  }
  out += "    esac\n";
  out += "    COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n";
  out += "    return 0\n";
  out += "}\n\n";
  // The nosort option exists from bash 4.4 on. Version 4.4 passes the first pair of tests, 5.0
  // passes the last one, and 3.2 takes the else branch, which registers without it.
  out += fmt::format("if [[ \"${{BASH_VERSINFO[0]}}\" -eq 4 && \"${{BASH_VERSINFO[1]}}\" -ge 4 || \"${{BASH_VERSINFO[0]}}\" -gt 4 ]]; then\n"
                     "    complete -F {0} -o nosort -o bashdefault -o default {1}\n"
                     "else\n"
                     "    complete -F {0} -o bashdefault -o default {1}\n"
                     "fi\n",
                     fn, root.name());
  return out;
}

std::string zsh(const Command& root, const std::vector<Node>& nodes) {
  const std::string fn = "_" + root.name();
  std::string out = fmt::format("#compdef {}\n\n", root.name());
  out += fmt::format("{}() {{\n", fn);
  out += fmt::format("    local cmd={} i w prev\n", sq_posix(root.name()));
  out += "    local -a opts\n";
  // zsh arrays start at 1, so words[1] is the program and the walk begins at 2. It stops before
  // CURRENT, the word still being typed.
  out += "    for ((i = 2; i < CURRENT; i++)); do\n";
  out += "        w=\"${words[i]}\"\n";
  out += "        case \"${cmd}__${w}\" in\n";
  out += posix_sub_arms(nodes);
  out += "        esac\n";
  out += "    done\n";
  out += "    prev=\"${words[CURRENT-1]}\"\n";
  out += "    case \"${cmd}:${prev}\" in\n";
  for (const Node& n : nodes) {
    for (const auto& [flags, vals] : n.option_values) {
      // compadd takes its candidates as separate arguments, so each value is quoted on its own,
      // unlike the single string for bash. The double dash keeps words such as --help from being
      // read as its own options.
      out += fmt::format("        {})\n            compadd -- {}\n            return\n            ;;\n",
                         posix_flag_pattern(n, flags), spaced(vals, sq_posix));
    }
  }
  out += "    esac\n";
  out += "    case \"${cmd}\" in\n";
  for (const Node& n : nodes) {
    out += fmt::format("        {}) opts=({}) ;;\n", sq_posix(n.key), spaced(word_texts(n), sq_posix));
  }
  out += "    esac\n";
  out += "    compadd -- \"${opts[@]}\"\n";
  out += "}\n\n";
  // Loaded through zsh's autoload, the text is itself the body of the function and must run it at
  // once. Sourced directly, it registers the function with compdef instead.
  out += fmt::format("if [ \"$funcstack[1]\" = \"{0}\" ]; then\n    {0} \"$@\"\nelse\n    compdef {0} {1}\nfi\n", fn,
                     root.name());
  return out;
}

std::string fish(const Command& root, const std::vector<Node>& nodes) {
  const std::string fn = "__" + root.name() + "_command";
  std::string out;
  out += fmt::format("function {}\n", fn);
  // These are the tokens before the cursor, without the one being typed, so no upper bound is
  // needed in the loop.
  out += "    set -l words (commandline -opc)\n";
  out += fmt::format("    set -l cmd {}\n", sq_fish(root.name()));
  out += "    for w in $words[2..-1]\n";
  out += "        switch \"$cmd\"__\"$w\"\n";
  for (const Node& n : nodes) {
    for (const auto& [word, child] : n.subs) {
      out += fmt::format("            case {}\n                set cmd {}\n", sq_fish(n.key + "__" + word), sq_fish(child));
    }
  }
  out += "        end\n";
  out += "    end\n";
  out += "    echo $cmd\n";
  out += "end\n\n";
  // Turns off file names as candidates for this program.
  out += fmt::format("complete -c {} -f\n", root.name());
  for (const Node& n : nodes) {
    // The condition is quoted whole so that fish evaluates it at completion time. It runs the walk
    // function and compares the key it prints with this node's key.
    const std::string cond = sq_fish(fmt::format("test ({}) = {}", fn, n.key));
    for (const auto& w : n.words) {
      std::string arg;
      // The double dash is tested first, and fish wants names without dashes: --help becomes -l
      // 'help' and -h becomes -s 'h'. Anything else is a plain candidate.
      if (w.text.starts_with("--")) arg = "-l " + sq_fish(w.text.substr(2));
      else if (w.text.size() == 2 && w.text[0] == '-') arg = "-s " + sq_fish(w.text.substr(1));
      else arg = "-a " + sq_fish(w.text);
      std::string line = fmt::format("complete -c {} -n {} {}", root.name(), cond, arg);
      for (const auto& [flags, vals] : n.option_values) {
        // Looking up the spelling in the flags list attaches the values to the long and the short
        // line alike. The -r tells fish that the option needs a parameter.
        if (std::find(flags.begin(), flags.end(), w.text) != flags.end()) {
          line += " -r -a " + sq_fish(spaced(vals, as_is));
        }
      }
      if (!w.help.empty()) line += " -d " + sq_fish(one_line(w.help));
      out += line + "\n";
    }
  }
  return out;
}

std::string elvish(const Command& root, const std::vector<Node>& nodes) {
  std::string out;
  out += "use builtin\n";
  out += "use str\n\n";
  out += fmt::format("var {}-subs = [\n", root.name());
  for (const Node& n : nodes) {
    for (const auto& [word, child] : n.subs) {
      out += fmt::format("    &{}={}\n", sq_double(n.key + "__" + word), sq_double(child));
    }
  }
  out += "]\n\n";
  out += fmt::format("var {}-words = [\n", root.name());
  for (const Node& n : nodes) {
    out += fmt::format("    &{}=[{}]\n", sq_double(n.key), spaced(word_texts(n), sq_double));
  }
  out += "]\n\n";
  out += fmt::format("var {}-values = [\n", root.name());
  for (const Node& n : nodes) {
    for (const auto& [flags, vals] : n.option_values) {
      const std::string v = spaced(vals, sq_double);
      // A map has no alternation, so each spelling gets its own key with the same list.
      for (const auto& f : flags) out += fmt::format("    &{}=[{}]\n", sq_double(n.key + ":" + f), v);
    }
  }
  out += "]\n\n";
  out += fmt::format("fn complete-{} {{|@words|\n", root.name());
  out += fmt::format("    var cmd = {}\n", sq_double(root.name()));
  out += "    var n = (count $words)\n";
  // The range excludes its upper end, so the walk skips the program name and the last word, which
  // is being completed.
  out += "    for w $words[1..(- $n 1)] {\n";
  out += "        var key = $cmd'__'$w\n";
  out += fmt::format("        if (has-key ${}-subs $key) {{\n            set cmd = ${}-subs[$key]\n        }}\n", root.name(), root.name());
  out += "    }\n";
  // With two words the one before the cursor is the program itself, so a previous option can exist
  // only from three words on.
  out += "    if (> $n 2) {\n";
  out += "        var vkey = $cmd':'$words[(- $n 2)]\n";
  out += fmt::format("        if (has-key ${}-values $vkey) {{\n            all ${}-values[$vkey]\n            return\n        }}\n", root.name(), root.name());
  out += "    }\n";
  out += fmt::format("    if (has-key ${}-words $cmd) {{\n        all ${}-words[$cmd]\n    }}\n", root.name(), root.name());
  out += "}\n\n";
  // The editor's namespace exists only in an interactive shell, so the completer is attached
  // through eval: the script stays loadable (and checkable) anywhere.
  out += fmt::format("eval &ns=(ns [&complete~=$complete-{0}~]) 'set edit:completion:arg-completer[{0}] = $complete~'\n",
                     root.name());
  return out;
}

std::string powershell(const Command& root, const std::vector<Node>& nodes) {
  std::string out;
  out += "using namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  out += fmt::format("Register-ArgumentCompleter -Native -CommandName {} -ScriptBlock {{\n", sq_double(root.name()));
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $commandElements = $commandAst.CommandElements\n";
  // The path is built in the shell by joining words with semicolons. It ends at the first word
  // that is quoted, starts with a dash or equals the word being completed.
  out += "    $command = @(\n";
  out += fmt::format("        {}\n", sq_double(root.name()));
  out += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  out += "            $element = $commandElements[$i]\n";
  out += "            if ($element -isnot [StringConstantExpressionAst] -or\n";
  out += "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  out += "                $element.Value.StartsWith('-') -or\n";
  out += "                $element.Value -eq $wordToComplete) {\n";
  out += "                break\n";
  out += "            }\n";
  out += "            $element.Value\n";
  out += "        }) -join ';'\n\n";
  out += "    $completions = @(switch ($command) {\n";
  for (const Node& n : nodes) {
    std::string key = n.key;
    // Keys take the joiner used by the shell code above: zelk__ci__run becomes zelk;ci__run and
    // then zelk;ci;run. The search resumes just after the inserted semicolon.
    for (std::size_t p = key.find("__"); p != std::string::npos; p = key.find("__", p + 1)) key.replace(p, 2, ";");
    out += fmt::format("        {} {{\n", sq_double(key));
    for (const auto& w : n.words) {
      const bool is_flag = w.text.starts_with("-");
      out += fmt::format("            [CompletionResult]::new({0}, {0}, [CompletionResultType]::{1}, {2})\n",
                         sq_double(w.text), is_flag ? "ParameterName" : "ParameterValue",
                         sq_double(w.help.empty() ? w.text : one_line(w.help)));
    }
    out += "            break\n";
    out += "        }\n";
  }
  out += "    })\n\n";
  out += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  out += "        Sort-Object -Property ListItemText\n";
  out += "}\n";
  return out;
}

}  // namespace

// The tree is flattened once and the writer reads only the root's name besides the nodes. The
// final return covers a shell value outside the enumerators and gives an empty script.
std::string completion_script(const Command& root, Shell shell) {
  auto nodes = tree(root);
  switch (shell) {
    case Shell::Bash: return bash(root, nodes);
    case Shell::Zsh: return zsh(root, nodes);
    case Shell::Fish: return fish(root, nodes);
    case Shell::Elvish: return elvish(root, nodes);
    case Shell::PowerShell: return powershell(root, nodes);
  }
  return {};
}

}  // namespace zelk::cli
