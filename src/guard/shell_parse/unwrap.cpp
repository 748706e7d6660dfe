// From the simple commands as written to the commands that run: assignments
// and wrapper programs removed, the scripts of shells and of the programs
// that run other programs opened as segments of their own.

#include <algorithm>
#include <initializer_list>

#include "guard/shell_parse/shell_parse.hpp"
#include "zelk/text.hpp"

namespace zelk::shell_parse {

namespace {

// Scripts inside scripts are opened this deep; deeper ones are reported.
constexpr int kMaxScriptDepth = 16;

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}


// Expects a name already reduced to its lower-case base name, which `words` prepares before it
// asks.
bool is_shell(std::string_view name) {
  return one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "fish", "ash", "mksh", "yash", "csh", "tcsh"});
}

// Interpreters and the options that hand them inline code.
const std::vector<std::string_view>* inline_code_options(std::string_view name) {
  // Null means the program is no interpreter known here; a list, even an empty one, sends it
  // through the interpreter branch of `words`. The lists are static, so the returned pointers stay
  // valid.
  static const std::vector<std::string_view> python{"-c"};
  static const std::vector<std::string_view> perl{"-e", "-E"};
  static const std::vector<std::string_view> ruby{"-e"};
  static const std::vector<std::string_view> node{"-e", "--eval", "-p", "--print"};
  static const std::vector<std::string_view> php{"-r"};
  static const std::vector<std::string_view> lua{"-e"};
  static const std::vector<std::string_view> osascript{"-e"};
  // A prefix match, so that names with a version such as `python3` are found too.
  if (name.starts_with("python") || name.starts_with("pypy")) return &python;
  if (name == "perl" || name.starts_with("perl5")) return &perl;
  if (name == "ruby" || name == "jruby") return &ruby;
  if (name == "node" || name == "nodejs" || name == "bun" || name == "deno") return &node;
  if (name == "php") return &php;
  if (name.starts_with("lua")) return &lua;
  if (name == "osascript") return &osascript;
  if (name == "tclsh" || name == "wish" || name == "rscript" || name == "r" || name == "awk" || name == "gawk") {
    // No option of these is looked up, but they still get the check for a program arriving on
    // standard input. For `awk '{print}'` the first word without a dash counts as the program.
    static const std::vector<std::string_view> none{};
    return &none;
  }
  return nullptr;
}

// Inline code that names a call able to remove or write files, or to run
// another program.
bool code_writes(std::string_view code) {
  // The search words are lower case, so the code is lowered first. It is a plain substring search:
  // `writer` matches `write`, and a match only leads to a report.
  const std::string lower = text::to_lower_ascii(code);
  for (std::string_view word :
       {"unlink", "remove", "rmtree", "rmdir", "rm(", "rm_r", "rmsync", "rm -", "rm ", "truncate", "write", "open(",
        "fopen", "file_put", "system", "exec", "spawn", "popen", "subprocess", "os.", "shutil", "fs.", "child_process",
        "`", "rename", "move", "copy", "chmod", "chown", "delete", "kill", "eval", "import(", "require(", "__import__",
        "pathlib", "fileutils", "io."}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Makes one word that survives another `parse`. A quote inside closes the string, adds an escaped
// quote and opens it again: `a'b` becomes `'a'\''b'`.
std::string quote_single(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// For display and matching only: quotes are gone, so the result must not be parsed again. A
// descriptor of -1 is left out, and `2>/dev/null` shows as `2> /dev/null`.
std::string display_of(const std::vector<Word>& words, const std::vector<Redirect>& redirects) {
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += w.text;
  }
  for (const auto& r : redirects) {
    if (!text.empty()) text += ' ';
    text += (r.fd >= 0 ? std::to_string(r.fd) : std::string()) + r.op;
    text += ' ';
    text += r.target.text;
  }
  return text;
}

// What a command inherits from its surroundings. `words` takes it by value, so what a wrapper adds
// reaches the program inside it and not its neighbours.
struct Flags {
  bool piped_in = false;
  bool here_input = false;
  bool stdin_redirected = false;  // "<" from a file
  bool operands_from_stdin = false;
  std::vector<std::string> assignments;  // inherited by every command run inside
};

// Works by recursion: `command` collects the input flags, `words` strips one wrapper and calls
// itself on the rest, and `script` parses a nested text and sends its commands back to `command`.
// Each path ends in `push` or in a report. Results go straight into the caller's `Split`, which
// must outlive this object.
class Unwrapper {
 public:
  explicit Unwrapper(Split& out) : out_(out) {}

  void command(const Command& c, int depth, const std::vector<std::string>& assignments = {}) {
    Flags f;
    f.assignments = assignments;
    f.piped_in = c.piped_in;
    f.here_input = c.here_input;
    for (const auto& r : c.redirects) {
      // `<&` counts as a file only when its target is a name: `<&3` duplicates a descriptor and
      // `<&-` closes one.
      if (r.op == "<" || r.op == "<>" || (r.op == "<&" && !r.target.text.empty() && r.target.text != "-" &&
                                          !std::all_of(r.target.text.begin(), r.target.text.end(),
                                                       [](char ch) { return ch >= '0' && ch <= '9'; }))) {
        f.stdin_redirected = true;
      }
    }
    words(c.words, c.redirects, f, depth);
  }

  void script(std::string_view text, const Flags& outer, int depth) {
    // `split` starts at 0, so depth 16 is still opened and 17 is reported. Wrappers raise the
    // depth as well, so a long chain of them uses up the same limit.
    if (depth > kMaxScriptDepth) {
      unreadable("shell scripts nested too deeply to read");
      return;
    }
    Script s = parse(text);
    for (auto& u : s.unreadable) unreadable(u);
    for (const auto& c : s.commands) {
      Command copy = c;
      // The commands of a script started through `xargs` are treated as having piped input, so a
      // shell or interpreter among them is reported if it would read its program from there.
      if (outer.operands_from_stdin) copy.piped_in = true;
      command(copy, depth, outer.assignments);
    }
  }

 private:
  // Taken as a view: building strings from literals here trips a false
  // bounds warning of GCC 12 at -O2.
  void unreadable(std::string_view why) {
    // Keeps each reason once, in order of first appearance, since nested scripts can raise the
    // same one repeatedly.
    for (const auto& u : out_.unreadable) {
      if (u == why) return;
    }
    out_.unreadable.emplace_back(why);
  }

  void push(std::vector<Word> ws, const std::vector<Redirect>& redirects, const Flags& f) {
    if (ws.empty() && redirects.empty() && f.assignments.empty()) return;
    Segment seg;
    seg.words = std::move(ws);
    seg.redirects = redirects;
    seg.text = display_of(seg.words, seg.redirects);
    seg.assignments = f.assignments;
    // Without this a command such as `A=1 B+=2` would have an empty text. When there is a
    // redirection, the text shows only that and the assignments stay in their own field.
    if (seg.words.empty() && seg.redirects.empty()) {
      for (const auto& a : seg.assignments) seg.text += (seg.text.empty() ? "" : " ") + a;
    }
    seg.operands_from_stdin = f.operands_from_stdin;
    seg.piped_in = f.piped_in;
    seg.here_input = f.here_input;
    out_.segments.push_back(std::move(seg));
  }

  // The redirections of a command whose words ran as a script elsewhere
  // still write where they point.
  void push_redirects(const std::vector<Redirect>& redirects, const Flags& f) {
    // The check is needed because `push` also accepts assignments alone: without it, `A=1 sh -c
    // ls` would yield an extra segment holding just `A=1`.
    if (!redirects.empty()) push({}, redirects, f);
  }

  void words(std::vector<Word> ws, const std::vector<Redirect>& redirects, Flags f, int depth) {
    if (depth > kMaxScriptDepth) {
      unreadable("shell scripts nested too deeply to read");
      push(std::move(ws), redirects, f);
      return;
    }
    std::size_t i = 0;
    // Runs again at every level of the recursion, which is how the assignments of `env A=1 rm x`
    // are collected: the `env` branch only skips its options and passes on `A=1 rm x`.
    for (; i < ws.size() && is_assignment(ws[i].text); ++i) f.assignments.push_back(ws[i].text);
    // Also reached when a wrapper such as `sudo` has no program behind it; `push` then drops the
    // segment unless redirections or assignments remain.
    if (i == ws.size()) {
      push({}, redirects, f);
      return;
    }
    const Word& w = ws[i];
    // The `[` command is let through although its word may be marked as a glob. Other words that
    // the shell would expand could name a different program, so they are reported and kept as
    // written.
    if (!w.plain || (w.glob && w.text != "[")) {
      unreadable("the program word `" + (w.text.empty() ? std::string("$…") : w.text) +
                 "` is not a literal the gate can read");
      push(std::vector<Word>(ws.begin() + static_cast<std::ptrdiff_t>(i), ws.end()), redirects, f);
      return;
    }
    // Used for comparison only: `/usr/bin/Rscript` is looked up as `rscript`, while the segment's
    // own words keep their case.
    const std::string name = text::to_lower_ascii(base_name(w.text));
    auto rest = [&](std::size_t from) {
      return std::vector<Word>(ws.begin() + static_cast<std::ptrdiff_t>(std::min(from, ws.size())), ws.end());
    };
    // Unquoted joining lets blanks and operators inside the words take effect when the text is
    // parsed, as `sudo -s` and `eval` need here. Quoted joining keeps each word whole, as for the
    // operands after `env -S`.
    auto join_texts = [&](std::size_t from, bool quote) {
      std::string out;
      for (std::size_t k = from; k < ws.size(); ++k) {
        if (!out.empty()) out += ' ';
        out += quote ? quote_single(ws[k].text) : ws[k].text;
      }
      return out;
    };

    // Wrappers: the program they run follows their options.
    if (one_of(name, {"sudo", "doas"})) {
      std::size_t k = i + 1;
      bool shell_mode = false;
      // Options that take a separate value must be listed below, or the value would pass for the
      // program: in `sudo -u bob rm x`, `-u` also consumes `bob`, and the loop stops at `rm`.
      while (k < ws.size() && ws[k].text.starts_with("-")) {
        const std::string& o = ws[k].text;
        ++k;
        if (o == "--") break;
        if (one_of(o, {"-s", "-i", "--shell", "--login"})) shell_mode = true;
        if (one_of(o, {"-u", "-g", "-p", "-h", "-U", "-R", "-D", "-T", "-C", "-r", "-t"}) && k < ws.size()) ++k;
      }
      if (shell_mode && k < ws.size()) {
        // The script's commands carry their own redirections, so those of the outer command become
        // a segment of their own, placed first. The other branches that open a script do the same.
        push_redirects(redirects, f);
        script(join_texts(k, false), f, depth + 1);
        return;
      }
      words(rest(k), redirects, f, depth + 1);
      return;
    }
    if (name == "su") {
      // Goes through all words instead of stopping at the first operand, because `-c` may follow
      // the user name: `su bob -c 'rm x'`.
      for (std::size_t k = i + 1; k < ws.size(); ++k) {
        const std::string& o = ws[k].text;
        std::optional<std::string> code;
        if ((o == "-c" || o == "--command" || o == "--session-command") && k + 1 < ws.size()) {
          // Reported, yet still opened below, so the parts that can be read give segments too.
          if (!ws[k + 1].plain) unreadable("the script of `su -c` is not a literal the gate can read");
          code = ws[k + 1].text;
        } else if (o.starts_with("--command=")) {
          code = o.substr(10);
        }
        if (code) {
          push_redirects(redirects, f);
          script(*code, f, depth + 1);
          return;
        }
      }
      // Without `-c` the shell that `su` starts takes its commands from standard input.
      if (f.piped_in || f.here_input || f.stdin_redirected) unreadable("a script fed to `su` on standard input");
      push(rest(i), redirects, f);
      return;
    }
    if (name == "env") {
      std::size_t k = i + 1;
      while (k < ws.size()) {
        const std::string& o = ws[k].text;
        if (o == "-" ) {
          ++k;
          continue;
        }
        if (!o.starts_with("-")) break;
        ++k;
        if (o == "--") break;
        std::optional<std::string> split_string;
        if (o == "-S" || o == "--split-string") {
          if (k < ws.size()) split_string = ws[k++].text;
        } else if (o.starts_with("--split-string=")) {
          split_string = o.substr(15);
        } else if (o.size() > 2 && o.starts_with("-S")) {
          split_string = o.substr(2);
        }
        // The string is split into words by parsing it as a script. The operands behind it are
        // quoted first: `env -S 'rm -rf x' y` is read as `rm -rf x 'y'`.
        if (split_string) {
          push_redirects(redirects, f);
          std::string text = *split_string;
          const std::string more = join_texts(k, true);
          if (!more.empty()) text += " " + more;
          script(text, f, depth + 1);
          return;
        }
        if (one_of(o, {"-u", "-C", "--unset", "--chdir"}) && k < ws.size()) ++k;
      }
      words(rest(k), redirects, f, depth + 1);
      return;
    }
    if (one_of(name, {"nice", "ionice", "time", "timeout", "nohup", "xargs", "stdbuf", "command", "builtin",
                      "caffeinate", "exec", "busybox", "setsid", "unbuffer", "chronic", "nocache"})) {
      // Options whose value is the next word. With an attached value, as in `-n1` or `-o0`, the
      // word is not found in the list and is skipped alone.
      static const std::vector<std::string_view> nice{"-n", "-c", "-p", "--adjustment"};
      static const std::vector<std::string_view> xargs{"-n", "-L", "-P", "-s", "-I", "-a", "-E", "-d",
                                                       "--max-args", "--max-lines", "--max-procs", "--max-chars",
                                                       "--arg-file", "--delimiter", "--eof", "--replace"};
      static const std::vector<std::string_view> stdbuf{"-i", "-o", "-e"};
      static const std::vector<std::string_view> timeout{"-k", "-s", "--signal", "--kill-after"};
      static const std::vector<std::string_view> exec{"-a"};
      static const std::vector<std::string_view> none{};
      const auto* values = &none;
      if (name == "nice" || name == "ionice") values = &nice;
      if (name == "xargs") values = &xargs;
      if (name == "stdbuf") values = &stdbuf;
      if (name == "timeout") values = &timeout;
      if (name == "exec") values = &exec;
      std::size_t k = i + 1;
      while (k < ws.size() && !ws[k].text.empty() && ws[k].text[0] == '-') {
        const std::string o = ws[k++].text;
        if (o == "--") break;
        if (std::find(values->begin(), values->end(), o) != values->end() && k < ws.size()) ++k;
      }
      // The bare number before the program: in `timeout -s KILL 5s rm x` the loop consumes `-s
      // KILL`, this line takes `5s`, and `rm` is left as the program.
      if ((name == "nice" || name == "timeout") && k < ws.size() && is_duration_number(ws[k].text)) ++k;
      if (name == "xargs") {
        f.operands_from_stdin = true;
        if (k >= ws.size()) {
          // `xargs` alone runs echo.
          push_redirects(redirects, f);
          return;
        }
      }
      // A wrapper without a program still applies its redirections: `exec > log` leaves the
      // segment `> log`.
      if (k >= ws.size()) {
        push_redirects(redirects, f);
        return;
      }
      words(rest(k), redirects, f, depth + 1);
      return;
    }

    // Reported even when the words are literal. They are opened as well, so `eval ls` gives `ls`
    // first and then `eval ls` itself.
    if (name == "eval") {
      unreadable("`eval` runs text put together when the command runs");
      if (i + 1 < ws.size()) script(join_texts(i + 1, false), f, depth + 1);
      push(rest(i), redirects, f);
      return;
    }
    if ((name == "source" || name == ".") && i + 1 < ws.size()) {
      unreadable("`" + name + "` runs the commands of a file");
      push(rest(i), redirects, f);
      return;
    }

    if (is_shell(name)) {
      // Stays true until a script file is found. `curl x | sh` is therefore reported, while `curl
      // x | sh run.sh` is not.
      bool reads_stdin = true;
      for (std::size_t k = i + 1; k < ws.size(); ++k) {
        const std::string& o = ws[k].text;
        if (o.empty() || (o[0] != '-' && o[0] != '+')) {
          reads_stdin = false;  // a script file
          break;
        }
        // The value must be skipped, or `pipefail` in `bash -o pipefail -c ls` would be taken for
        // a script file and the `-c` never reached.
        if (one_of(o, {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"})) {
          ++k;
          continue;
        }
        if (o == "-s") break;
        // Accepts bundles that end in `c`, such as `-lc`. Long options are excluded because
        // `--norc` ends in `c` too.
        bool is_c = o == "-c" || (o[0] == '-' && !o.starts_with("--") && o.back() == 'c');
        if (is_c && k + 1 < ws.size()) {
          if (!ws[k + 1].plain) unreadable("the script of `" + name + " -c` is not a literal the gate can read");
          push_redirects(redirects, f);
          script(ws[k + 1].text, f, depth + 1);
          return;
        }
      }
      if (reads_stdin && (f.piped_in || f.here_input || f.stdin_redirected)) {
        unreadable("a script fed to `" + name + "` on standard input");
      }
      push(rest(i), redirects, f);
      return;
    }

    if (const auto* code_options = inline_code_options(name)) {
      bool has_program = false;
      for (std::size_t k = i + 1; k < ws.size(); ++k) {
        const std::string& o = ws[k].text;
        // A lone dash means the program comes from standard input, so `has_program` stays false
        // for the check after the loop.
        if (o == "-") break;
        if (!o.starts_with("-")) {
          has_program = true;
          break;
        }
        bool attached = false;
        std::optional<std::string> code;
        for (auto opt : *code_options) {
          if (o == opt && k + 1 < ws.size()) {
            code = ws[k + 1].text;
            if (!ws[k + 1].plain) code = std::string("`");
          } else if (opt.size() == 2 && o.size() > 2 && o.starts_with(opt) && o[2] != '-') {
            attached = true;
            code = o.substr(2);
          }
        }
        if (!code && name.starts_with("perl") && o.size() > 2 && o[0] == '-' && o[1] != '-' &&
            o.find('e') != std::string::npos && o.back() == 'e' && k + 1 < ws.size()) {
          code = ws[k + 1].text;  // bundled switches such as -pie or -ne
        }
        if (code) {
          has_program = true;
          if (code_writes(*code)) unreadable("inline `" + name + "` code that may write or remove files");
          // Steps over the code word, which would otherwise end the loop as a program file. This
          // way `perl -e A -e B` has both pieces judged.
          if (!attached) ++k;
        }
      }
      if (!has_program && (f.piped_in || f.here_input || f.stdin_redirected)) {
        unreadable("a program fed to `" + name + "` on standard input");
      }
      push(rest(i), redirects, f);
      return;
    }

    if (name == "find") {
      // Starting points come before the first expression word.
      std::vector<std::string> starts;
      // Three stretches are read in turn: the `-H`, `-L` and `-P` options, the starting points up
      // to the first expression word, and then the expression, searched for commands to run.
      std::size_t k = i + 1;
      while (k < ws.size() && (ws[k].text == "-H" || ws[k].text == "-L" || ws[k].text == "-P")) ++k;
      for (; k < ws.size(); ++k) {
        const std::string& t = ws[k].text;
        if (t.starts_with("-") || t == "(" || t == "!" || t == ")") break;
        starts.push_back(t);
      }
      if (starts.empty()) starts.push_back(".");
      // `find` itself first, then what it runs for each path it finds.
      std::vector<Word> find_words = rest(i);
      find_words[0].text = base_name(find_words[0].text);
      push(std::move(find_words), redirects, f);
      for (std::size_t e = k; e < ws.size(); ++e) {
        const std::string& t = ws[e].text;
        if (!one_of(t, {"-exec", "-execdir", "-ok", "-okdir"})) continue;
        std::vector<Word> run;
        std::size_t j = e + 1;
        for (; j < ws.size(); ++j) {
          // Quotes are already removed, so `\;` and `';'` both compare equal to a bare semicolon.
          if (ws[j].text == ";" || ws[j].text == "+") break;
          run.push_back(ws[j]);
        }
        // Every found path stands in for "{}": judged below each start.
        for (const auto& start : starts) {
          std::vector<Word> one = run;
          for (auto& word : one) {
            auto at = word.text.find("{}");
            if (at == std::string::npos) continue;
            std::string under = start;
            if (!under.ends_with("/")) under += '/';
            word.text.replace(at, 2, under + "{}");
            word.pattern = word.text;
          }
          Flags inner;
          words(std::move(one), {}, inner, depth + 1);
        }
        // Continues behind the terminator, so the words of the command just handled are not
        // searched for another `-exec`. If no terminator was found, this ends the loop.
        e = j;
      }
      return;
    }

    // Changed in place before `rest` copies the words, so that `/usr/bin/rm x` becomes `rm x`.
    ws[i].text = base_name(ws[i].text);
    push(rest(i), redirects, f);
  }

  Split& out_;
};

}  // namespace

// A word without a slash comes back whole, and one that ends in a slash gives an empty string.
std::string base_name(std::string_view word) {
  auto slash = word.rfind('/');
  return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// The result is a view into the argument and is valid only as long as that text. The first `=`
// decides, so `A=b=c` assigns `A`.
std::string_view assigned_name(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos) return {};
  // `NAME+=value` appends to the variable: an assignment as well.
  std::string_view name = word.substr(0, eq);
  // Removes a single plus: `X+=1` gives `X`, while `X++=1` leaves `X+`, which the character check
  // rejects.
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return {};
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return {};
  }
  return name;
}

bool is_assignment(std::string_view word) { return !assigned_name(word).empty(); }

// Digits and dots first, then unit letters, and nothing may remain: `1.5m` passes, while `7zip`
// stops at `z` and fails. Without a leading digit or dot, as for an empty word, the answer is
// false.
bool is_duration_number(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && ((word[i] >= '0' && word[i] <= '9') || word[i] == '.')) ++i;
  if (i == 0) return false;
  while (i < word.size() && (word[i] == 'd' || word[i] == 'h' || word[i] == 'm' || word[i] == 's')) ++i;
  return i == word.size();
}

std::vector<std::string> Segment::texts() const {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

// The whole line is treated as a script at depth 0 with nothing inherited, so the outermost
// commands take the same path as those of a nested `sh -c`.
Split split(std::string_view text) {
  Split out;
  Unwrapper u(out);
  u.script(text, Flags{}, 0);
  return out;
}

}  // namespace zelk::shell_parse
