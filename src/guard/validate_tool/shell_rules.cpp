#include "guard/validate_tool/shell_rules.hpp"

#include <algorithm>

#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace {

using Words = std::vector<std::string>;

bool any_of(const Words& args, auto pred) { return std::any_of(args.begin(), args.end(), pred); }

bool is(const std::string& w, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* s) { return w == s; });
}

// An argument naming a remote host ("host:path", "user@host:path").
bool remote_arg(const std::string& w) { return !w.starts_with("-") && w.find(':') != std::string::npos; }

// A path on another machine as `scp` and `rsync` read one: a URL of theirs,
// or a colon before any slash ("host:path", "user@host:", "host::module").
bool remote_path(std::string_view w) {
  if (w.starts_with("scp://") || w.starts_with("rsync://") || w.starts_with("sftp://")) return true;
  const auto colon = w.find(':');
  if (colon == std::string_view::npos || colon == 0 || w.starts_with("-")) return false;
  return w.substr(0, colon).find('/') == std::string_view::npos;
}

// A long option as written ("--forc", up to any "=") names `name`: the whole
// name or, as git and the GNU tools accept, a prefix of it. A prefix that
// several options share is refused by the program itself, so taking it as
// this one errs on the side of asking.
bool names_long(std::string_view written, std::string_view name) {
  return written.size() >= 3 && written.starts_with("--") && name.starts_with(written);
}

// How a program reads its options: the short letters that take a value (the
// rest of the word, else the next word), the letters whose value may only be
// attached, and the long options whose value may be the next word.
struct OptionSpec {
  std::string_view value_letters;
  std::string_view attached_letters;
  std::vector<std::string_view> value_longs;
};

// Options and operands as the program reads them; operands hold indices into
// the words. Short options are taken apart ("-uf" is -u and -f), long ones
// keep their spelling up to any "=", and everything after "--" is an operand.
struct Options {
  std::string letters;
  std::vector<std::string> longs;
  struct Value {
    std::string opt;  // "-o", or a long option as written
    std::string text;
    std::size_t at;  // the word that holds the value
  };
  std::vector<Value> values;
  std::vector<std::size_t> operands;
  std::size_t after_dashes = 0;  // operands from here on followed "--"
  bool dashes = false;

  bool letter(char c) const { return letters.find(c) != std::string::npos; }
  bool long_opt(std::string_view name) const {
    return std::any_of(longs.begin(), longs.end(), [&](const std::string& l) { return names_long(l, name); });
  }
  const Value* value_of(char c, std::string_view name) const {
    for (const auto& v : values) {
      if ((c && v.opt.size() == 2 && v.opt[0] == '-' && v.opt[1] == c) || names_long(v.opt, name)) return &v;
    }
    return nullptr;
  }
  std::optional<std::string> value(char c, std::string_view name) const {
    if (const Value* v = value_of(c, name)) return v->text;
    return std::nullopt;
  }
};

Options parse_options(const Words& words, std::size_t from, const OptionSpec& spec) {
  Options out;
  for (std::size_t k = from; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (out.dashes || w == "-" || !w.starts_with("-")) {
      out.operands.push_back(k);
      if (!out.dashes) out.after_dashes = out.operands.size();
      continue;
    }
    if (w == "--") {
      out.dashes = true;
      out.after_dashes = out.operands.size();
      continue;
    }
    if (w.starts_with("--")) {
      const auto eq = w.find('=');
      std::string name = w.substr(0, eq);
      if (eq != std::string::npos) {
        out.values.push_back({name, w.substr(eq + 1), k});
      } else if (std::any_of(spec.value_longs.begin(), spec.value_longs.end(),
                             [&](std::string_view v) { return names_long(name, v); }) &&
                 k + 1 < words.size()) {
        ++k;
        out.values.push_back({name, words[k], k});
      }
      out.longs.push_back(std::move(name));
      continue;
    }
    for (std::size_t c = 1; c < w.size(); ++c) {
      const char letter = w[c];
      out.letters += letter;
      const std::string opt{'-', letter};
      if (spec.value_letters.find(letter) != std::string_view::npos) {
        if (c + 1 < w.size()) {
          out.values.push_back({opt, w.substr(c + 1), k});
        } else if (k + 1 < words.size()) {
          ++k;
          out.values.push_back({opt, words[k], k});
        }
        break;
      }
      if (spec.attached_letters.find(letter) != std::string_view::npos) {
        if (c + 1 < w.size()) out.values.push_back({opt, w.substr(c + 1), k});
        break;
      }
    }
  }
  if (!out.dashes) out.after_dashes = out.operands.size();
  return out;
}

std::string lower(std::string_view s) { return text::to_lower_keeping_bytes(s); }

// The short options of curl that take a value (for taking bundles apart).
constexpr std::string_view kCurlValueLetters = "AbcCdDeEFHKmoPQrtTuUwxXyYz";

// Whether curl sends local data out: an upload file (`-T`, `--upload-file`),
// or data or a form field read from a file (`@file`, `<file`) or, where
// `plain` says so, put together by the shell when the command runs.
bool curl_uploads(const Words& args, const std::vector<bool>* plain = nullptr) {
  auto data_from_file = [&](std::string_view opt, std::size_t value_at, std::string_view value) {
    if (plain && value_at < plain->size() && !(*plain)[value_at]) return true;
    const bool form = opt == "-F" || opt == "--form";
    return value.find('@') != std::string_view::npos || (form && value.find('<') != std::string_view::npos);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "-T" || w == "--upload-file" || w.starts_with("--upload-file=")) return true;
    if (is(w, {"-d", "-F", "--data", "--form", "--data-binary", "--data-urlencode", "--data-ascii", "--json"})) {
      if (i + 1 < args.size() && data_from_file(w, i + 1, args[i + 1])) return true;
      continue;
    }
    // Short options run together, the last one's value attached or next.
    if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
      for (std::size_t c = 1; c < w.size(); ++c) {
        if (kCurlValueLetters.find(w[c]) == std::string_view::npos) continue;
        const std::string opt{'-', w[c]};
        if (w[c] == 'T') return true;
        if (w[c] == 'd' || w[c] == 'F') {
          if (c + 1 < w.size()) {
            if (data_from_file(opt, i, std::string_view(w).substr(c + 1))) return true;
          } else if (i + 1 < args.size() && data_from_file(opt, i + 1, args[i + 1])) {
            return true;
          }
        }
        break;
      }
    }
  }
  return false;
}

// The first word that reads as a URL, else the last operand-looking word.
std::string destination_of(const Words& args, std::string_view fallback) {
  for (const auto& w : args) {
    if (!w.starts_with("-") && w.find("://") != std::string::npos) return w;
  }
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    if (!it->starts_with("-") && !it->starts_with("@") && !it->empty()) return *it;
  }
  return std::string(fallback);
}

bool wget_posts(const Words& args, const std::vector<bool>* plain = nullptr) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    const std::string name = w.substr(0, w.find('='));
    if (names_long(name, "--post-file") || names_long(name, "--body-file")) return true;
    if (plain && (*plain)[i] == false && (names_long(name, "--post-data") || names_long(name, "--body-data"))) {
      return true;
    }
    if (plain && i + 1 < args.size() && !(*plain)[i + 1] && (w == "--post-data" || w == "--body-data")) return true;
  }
  return false;
}

bool find_exec_rm(const Words& args) {
  auto exec =
      std::find_if(args.begin(), args.end(), [](const std::string& w) { return w == "-exec" || w == "-execdir"; });
  if (exec == args.end() || exec + 1 == args.end()) return false;
  const std::string& prog = *(exec + 1);
  return prog == "rm" || (prog.size() > 2 && prog.ends_with("/rm"));
}

// A short option word ("-Rf") or long option that asks for recursion.
bool recursive_flag(const std::string& w) {
  if (w == "--recursive") return true;
  return w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('R') != std::string::npos;
}

std::optional<ShellOp> git_op_with(const Words& words, const PathProbe& probe);

// The operation by program; `git` is answered by its own rules.
std::optional<ShellOp> program_op(const Words& words, bool& is_git, const PathProbe& probe = {}) {
  is_git = false;
  if (words.empty()) return std::nullopt;
  const std::string program = text::to_lower_keeping_bytes(words[0]);
  const Words args(words.begin() + 1, words.end());
  auto has = [&](const char* s) { return any_of(args, [&](const std::string& w) { return w == s; }); };

  if (program == "git") {
    is_git = true;
    return git_op_with(words, probe);
  }
  if (program == "rm") return ShellOp::RecursiveDelete;
  if (program == "shred") return ShellOp::Shred;
  if (program == "unlink") return ShellOp::Unlink;
  if (program == "mv") return ShellOp::MoveRename;
  if (program == "truncate") return ShellOp::Truncate;
  if (program == "nc" || program == "ncat" || program == "netcat") return ShellOp::Netcat;
  if (program.starts_with("mkfs")) return ShellOp::MakeFilesystem;
  if (program == "wipefs") return ShellOp::WipeFilesystem;
  if (program == "chmod" && any_of(args, recursive_flag)) return ShellOp::ChmodRecursive;
  if ((program == "chown" || program == "chgrp") && any_of(args, recursive_flag)) return ShellOp::ChownRecursive;
  if (program == "find") {
    if (has("-delete")) return ShellOp::FindDelete;
    if (find_exec_rm(args)) return ShellOp::FindExecRm;
  } else if (program == "dd") {
    if (any_of(args, [](const std::string& w) { return w.starts_with("of="); })) return ShellOp::DdOverwrite;
  } else if (program == "tee") {
    const Options o = parse_options(words, 1, {});
    if (!o.letter('a') && !o.long_opt("--append")) return ShellOp::TeeOverwrite;
  } else if (program == "rsync") {
    if (any_of(args, remote_arg)) return ShellOp::RsyncRemote;
  } else if (program == "scp") {
    if (any_of(args, remote_arg)) return ShellOp::ScpRemote;
  } else if (program == "wget") {
    if (wget_posts(args)) return ShellOp::WgetPost;
  } else if (program == "curl") {
    if (curl_uploads(args)) return ShellOp::CurlUpload;
  }
  return std::nullopt;
}

bool is_device_sink_text(std::string_view t) {
  return t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr" || t == "/dev/tty" || t.starts_with("/dev/fd/");
}

WriteTarget target_of(const shell_parse::Word& w, bool recursive = false) {
  WriteTarget t;
  t.path = w.text;
  t.plain = w.plain;
  t.glob = w.glob;
  t.pattern = w.pattern;
  t.recursive = recursive;
  return t;
}

// The operands of a command: the words that are no options (everything after
// "--"), skipping the values of the listed options.
std::vector<const shell_parse::Word*> operands(const std::vector<shell_parse::Word>& words,
                                               std::initializer_list<std::string_view> value_options = {}) {
  std::vector<const shell_parse::Word*> out;
  bool options_done = false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& t = words[k].text;
    if (!options_done && t == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && t.size() > 1 && t[0] == '-') {
      if (std::find(value_options.begin(), value_options.end(), t) != value_options.end()) ++k;
      continue;
    }
    out.push_back(&words[k]);
  }
  return out;
}

// The value of "-t DIR" / "--target-directory=DIR" / "--target-directory DIR".
const shell_parse::Word* target_directory(const std::vector<shell_parse::Word>& words,
                                          std::optional<shell_parse::Word>& attached) {
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& t = words[k].text;
    if ((t == "-t" || t == "--target-directory") && k + 1 < words.size()) return &words[k + 1];
    if (t.starts_with("--target-directory=")) {
      attached = words[k];
      attached->text = t.substr(19);
      attached->pattern = attached->text;
      return &*attached;
    }
  }
  return nullptr;
}

// `sed -i`, `sed --in-place`, `sed -i.bak`, bundled `-Ei`.
bool sed_in_place(const std::vector<shell_parse::Word>& words) {
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& t = words[k].text;
    if (t == "--in-place" || t.starts_with("--in-place=")) return true;
    if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (t[c] == 'i') return true;
        if (t[c] == 'e' || t[c] == 'f' || t[c] == 'l') break;  // the rest is a value
      }
    }
  }
  return false;
}

bool perl_in_place(const std::vector<shell_parse::Word>& words) {
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& t = words[k].text;
    if (t == "--") break;
    if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (t[c] == 'i') return true;
        if (t[c] == 'e' || t[c] == 'E' || t[c] == 'M' || t[c] == 'I') break;
      }
    }
  }
  return false;
}

// The files of a `sed`/`perl` call: operands after the script, which is the
// first operand unless an option gave it.
void script_files(const std::vector<shell_parse::Word>& words, std::initializer_list<std::string_view> script_opts,
                  std::vector<WriteTarget>& out) {
  bool script_given = false;
  std::vector<const shell_parse::Word*> ops;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& t = words[k].text;
    if (t.size() > 1 && t[0] == '-') {
      for (auto o : script_opts) {
        if (t == o) {
          script_given = true;
          ++k;
          break;
        }
        if (t.starts_with(o) || (o.size() == 2 && t[1] != '-' && t.back() == o[1])) {
          script_given = true;
          if (t.back() == o[1] && t.size() > 2 && t[1] != '-') ++k;
          break;
        }
      }
      continue;
    }
    ops.push_back(&words[k]);
  }
  for (std::size_t k = script_given ? 0 : 1; k < ops.size(); ++k) out.push_back(target_of(*ops[k]));
}

// A git command line: the subcommand, its words, and the settings given
// ahead of it (`-c name=value`, `--config-env name=variable`), as written.
struct GitCall {
  std::string sub;
  Words args;
  std::vector<std::string> settings;
};

// How a setting's key matters to the gate.
enum class GitKey {
  Other,
  Alias,        // an alias that runs another git command
  ShellAlias,   // an alias that runs a shell command ("!...")
  RunsProgram,  // a program git runs, or the hooks it runs
};

GitKey git_key(std::string_view key, std::optional<std::string_view> value) {
  const std::string k = lower(key);
  if (k.starts_with("alias.") && k.size() > 6) {
    return !value || value->starts_with("!") ? GitKey::ShellAlias : GitKey::Alias;
  }
  if (k == "core.pager" && value && (*value == "cat" || *value == "less" || value->empty())) return GitKey::Other;
  if (is(k, {"core.sshcommand", "core.pager", "core.editor", "core.hookspath", "core.fsmonitor", "diff.external"})) {
    return GitKey::RunsProgram;
  }
  return GitKey::Other;
}

// `name=value` split; no "=" sets the key to true.
std::pair<std::string, std::optional<std::string>> setting_parts(std::string_view setting) {
  const auto eq = setting.find('=');
  if (eq == std::string_view::npos) return {std::string(setting), std::nullopt};
  return {std::string(setting.substr(0, eq)), std::string(setting.substr(eq + 1))};
}

Words split_blanks(std::string_view text) {
  Words out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// `--config-env name=VARIABLE` takes the value from the environment, which the
// gate does not see: the setting is kept as its key alone, a value unknown.
std::string env_setting_key(std::string_view setting) { return std::string(setting.substr(0, setting.find('='))); }

// Finds the subcommand past git's own options; an alias given on the command
// line for it (one that runs another git command) is opened.
std::optional<GitCall> git_call(const Words& words) {
  GitCall call;
  std::size_t i = 1;
  std::optional<std::size_t> sub;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w.empty()) return std::nullopt;
    // Global options that take the next word as their value.
    if (is(w, {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env", "--attr-source",
               "--super-prefix"})) {
      if (w == "-c" && i + 1 < words.size()) call.settings.push_back(words[i + 1]);
      if (w == "--config-env" && i + 1 < words.size()) call.settings.push_back(env_setting_key(words[i + 1]));
      i += 2;
      continue;
    }
    if (w.starts_with("--config-env=")) call.settings.push_back(env_setting_key(w.substr(13)));
    if (w.starts_with("-")) {
      ++i;
      continue;
    }
    sub = i;
    break;
  }
  if (!sub) return std::nullopt;
  call.sub = words[*sub];
  call.args.assign(words.begin() + static_cast<std::ptrdiff_t>(*sub) + 1, words.end());
  // Aliases may name aliases; a few levels are opened, as git would.
  for (int depth = 0; depth < 8; ++depth) {
    std::optional<std::string> expansion;
    for (const auto& setting : call.settings) {
      auto [key, value] = setting_parts(setting);
      if (lower(key) == "alias." + lower(call.sub) && value && !value->starts_with("!")) expansion = *value;
    }
    if (!expansion) break;
    Words opened = split_blanks(*expansion);
    if (opened.empty()) break;
    call.sub = opened.front();
    opened.erase(opened.begin());
    opened.insert(opened.end(), call.args.begin(), call.args.end());
    call.args = std::move(opened);
  }
  return call;
}

const OptionSpec kGitPush{"o", "", {"--repo", "--receive-pack", "--exec", "--push-option", "--recurse-submodules"}};
const OptionSpec kGitCommit{"mFcCt",
                            "uS",
                            {"--message", "--file", "--reuse-message", "--reedit-message", "--fixup", "--squash",
                             "--author", "--date", "--template", "--cleanup", "--trailer", "--pathspec-from-file"}};
const OptionSpec kGitMerge{"mFsX", "", {"--message", "--file", "--strategy", "--strategy-option", "--into-name"}};
const OptionSpec kGitCheckout{"bB", "", {"--orphan", "--conflict", "--pathspec-from-file"}};
const OptionSpec kGitSwitch{"cC", "", {"--create", "--force-create", "--orphan", "--conflict"}};
const OptionSpec kGitRestore{"s", "", {"--source", "--pathspec-from-file", "--conflict"}};
const OptionSpec kGitBranch{"u",
                            "",
                            {"--set-upstream-to", "--contains", "--no-contains", "--merged", "--no-merged",
                             "--points-at", "--format", "--sort"}};
const OptionSpec kGitConfig{"f", "", {"--file", "--blob", "--type", "--default", "--comment", "--value"}};

std::optional<ShellOp> git_sub_op(const GitCall& call, const PathProbe& probe) {
  const std::string& cmd = call.sub;
  const Words& a = call.args;
  auto operand = [&](const Options& o, std::size_t n) -> const std::string& { return a[o.operands[n]]; };

  if (cmd == "reset") {
    if (parse_options(a, 0, {"", "", {"--pathspec-from-file"}}).long_opt("--hard")) return ShellOp::GitResetHard;
  } else if (cmd == "clean") {
    const Options o = parse_options(a, 0, {"e", "", {"--exclude"}});
    if (o.letter('f') || o.long_opt("--force")) return ShellOp::GitClean;
  } else if (cmd == "checkout") {
    const Options o = parse_options(a, 0, kGitCheckout);
    if (o.letter('f') || o.long_opt("--force") || o.dashes || o.long_opt("--pathspec-from-file")) {
      return ShellOp::GitCheckout;
    }
    if (std::any_of(o.operands.begin(), o.operands.end(), [&](std::size_t k) { return a[k] == "."; })) {
      return ShellOp::GitCheckout;
    }
    // Past the branch or commit, operands are paths whose changes are lost;
    // a lone operand is a path when it names a file of the work tree.
    const bool new_branch = o.letter('b') || o.letter('B') || o.long_opt("--orphan") || o.long_opt("--detach");
    if (!new_branch && o.operands.size() >= 2) return ShellOp::GitCheckout;
    if (!new_branch && o.operands.size() == 1 && probe && probe(operand(o, 0)) != PathKind::Missing) {
      return ShellOp::GitCheckout;
    }
  } else if (cmd == "switch") {
    const Options o = parse_options(a, 0, kGitSwitch);
    if (o.letter('f') || o.long_opt("--force") || o.long_opt("--discard-changes")) return ShellOp::GitCheckout;
  } else if (cmd == "restore") {
    const Options o = parse_options(a, 0, kGitRestore);
    const bool staged = o.letter('S') || o.long_opt("--staged");
    const bool worktree = o.letter('W') || o.long_opt("--worktree");
    if (!a.empty() && (!staged || worktree)) return ShellOp::GitRestore;
  } else if (cmd == "push") {
    // Forced pushes, and pushes that delete remote branches (`--delete`,
    // `-d`, `--prune`, a refspec with an empty source such as `:topic`).
    const Options o = parse_options(a, 0, kGitPush);
    if (o.letter('f') || o.letter('d') || o.long_opt("--force") || o.long_opt("--force-with-lease") ||
        o.long_opt("--mirror") || o.long_opt("--delete") || o.long_opt("--prune")) {
      return ShellOp::GitForcePush;
    }
    if (std::any_of(o.operands.begin(), o.operands.end(), [&](std::size_t k) {
          return a[k].starts_with("+") || (a[k].size() > 1 && a[k][0] == ':');
        })) {
      return ShellOp::GitForcePush;
    }
  } else if (cmd == "branch") {
    const Options o = parse_options(a, 0, kGitBranch);
    const bool del = o.letter('d') || o.long_opt("--delete");
    const bool force = o.letter('f') || o.long_opt("--force");
    if (o.letter('D') || (del && force)) return ShellOp::GitBranchForceDelete;
  } else if (cmd == "stash") {
    const Options o = parse_options(a, 0, {});
    auto drops = [](const std::string& w) { return w == "drop" || w == "clear"; };
    if ((!a.empty() && drops(a[0])) || (!o.operands.empty() && drops(operand(o, 0)))) return ShellOp::GitStashDrop;
  } else if (cmd == "rm") {
    return ShellOp::GitRemove;
  } else if (cmd == "update-ref") {
    // `-d` deletes the ref; `--stdin` reads commands that may delete any.
    const Options o = parse_options(a, 0, {"m", "", {}});
    if (o.letter('d') || o.long_opt("--stdin")) return ShellOp::GitRefDelete;
  } else if (cmd == "reflog") {
    const Options o = parse_options(a, 0, {});
    if (!o.operands.empty() && (operand(o, 0) == "expire" || operand(o, 0) == "delete")) {
      return ShellOp::GitReflogExpire;
    }
  } else if (cmd == "gc") {
    // An explicit expiry prunes unreachable objects sooner than the two
    // weeks git otherwise keeps them for recovery.
    const Options o = parse_options(a, 0, {});
    if (auto v = o.value(0, "--prune"); v && *v != "never") return ShellOp::GitPrune;
  } else if (cmd == "prune") {
    const Options o = parse_options(a, 0, {"", "", {"--expire"}});
    if (!o.letter('n') && !o.long_opt("--dry-run")) return ShellOp::GitPrune;
  }
  return std::nullopt;
}

std::optional<ShellOp> git_op_with(const Words& words, const PathProbe& probe) {
  auto call = git_call(words);
  if (!call) return std::nullopt;
  return git_sub_op(*call, probe);
}

// What a stored `git config` call sets, when it sets something: the key and
// the value.
std::optional<std::pair<std::string, std::string>> git_config_set(const Words& args) {
  const Options o = parse_options(args, 0, kGitConfig);
  for (const char* mode : {"--get", "--get-all", "--get-regexp", "--get-urlmatch", "--get-color", "--get-colorbool",
                           "--unset", "--unset-all", "--list", "--rename-section", "--remove-section", "--edit"}) {
    if (o.long_opt(mode)) return std::nullopt;
  }
  if (o.letter('l') || o.letter('e')) return std::nullopt;
  std::vector<std::string> ops;
  for (auto k : o.operands) ops.push_back(args[k]);
  if (!ops.empty() && is(ops[0], {"get", "list", "unset", "rename-section", "remove-section", "edit"})) {
    return std::nullopt;
  }
  if (!ops.empty() && ops[0] == "set") ops.erase(ops.begin());
  if (ops.size() < 2) return std::nullopt;
  return std::pair{ops[0], ops[1]};
}

std::optional<std::string> git_guard_switch_off(const Words& words) {
  auto call = git_call(words);
  std::vector<std::string> settings;
  if (call) {
    settings = call->settings;
  } else {
    // No subcommand: the settings still say what git would run.
    for (std::size_t k = 1; k + 1 < words.size(); ++k) {
      if (words[k] == "-c") settings.push_back(words[k + 1]);
      if (words[k] == "--config-env") settings.push_back(env_setting_key(words[k + 1]));
    }
  }
  for (const auto& setting : settings) {
    auto [key, value] = setting_parts(setting);
    switch (git_key(key, value)) {
      case GitKey::ShellAlias: return std::string("a git alias defined on the command line runs a shell command");
      case GitKey::RunsProgram: return std::string("a git setting on the command line names a program to run");
      case GitKey::Alias:
      case GitKey::Other: break;
    }
  }
  if (!call) return std::nullopt;
  if (call->sub == "config") {
    if (auto set = git_config_set(call->args); set && git_key(set->first, set->second) != GitKey::Other) {
      return "`git config` sets `" + set->first + "`, which changes what later git commands run";
    }
  } else if (is(call->sub, {"commit", "push", "merge", "am", "rebase", "cherry-pick", "revert"})) {
    const OptionSpec& spec = call->sub == "commit" ? kGitCommit
                             : call->sub == "merge" ? kGitMerge
                             : call->sub == "push"  ? kGitPush
                                                    : OptionSpec{};
    const Options o = parse_options(call->args, 0, spec);
    if (o.long_opt("--no-verify") || (call->sub == "commit" && o.letter('n'))) {
      return "`git " + call->sub + " --no-verify` skips the repository's hooks";
    }
  }
  return std::nullopt;
}

// Assignments that switch checks off: `ZELK_SKIP`, and git settings put in
// the environment.
std::optional<std::string> assignment_switch_off(const std::vector<std::string>& assignments) {
  for (const auto& a : assignments) {
    const std::string_view name = shell_parse::assigned_name(a);
    const std::string_view value = std::string_view(a).substr(a.find('=') + 1);
    if (name == "ZELK_SKIP") return std::string("setting `ZELK_SKIP` skips zelk's commit-time checks");
    if (name == "GIT_CONFIG_PARAMETERS") return std::string("`GIT_CONFIG_PARAMETERS` gives git settings unseen");
    if (name.starts_with("GIT_CONFIG_KEY_") && git_key(value, std::nullopt) != GitKey::Other) {
      return "`" + std::string(name) + "` sets `" + std::string(value) + "`, which changes what git runs";
    }
  }
  return std::nullopt;
}

// A `tar` call as it reads its words: the operation, the archive files and
// whether extracted members go to standard output only.
struct TarCall {
  char mode = 0;  // c, x, t, r, u, A, d, or D for --delete
  std::vector<shell_parse::Word> archives;
  bool to_stdout = false;
};

constexpr std::string_view kTarModes = "cxtruAd";
constexpr std::string_view kTarValueLetters = "fbCTXgKNVLIHF";

TarCall tar_call(const std::vector<shell_parse::Word>& ws) {
  TarCall t;
  // An archive written into its option word ("-fout.tar", "--file=out.tar").
  auto archive_value = [&](const shell_parse::Word& w, std::string_view rest) {
    shell_parse::Word file = w;
    file.text = std::string(rest);
    file.pattern = file.text;
    t.archives.push_back(std::move(file));
  };
  std::size_t k = 1;
  // The traditional first word: letters without a dash, each value-taking
  // letter taking the next word in turn ("cvf out.tar").
  if (k < ws.size() && !ws[k].text.empty() && !ws[k].text.starts_with("-")) {
    const std::string letters = ws[k].text;
    std::size_t next = k + 1;
    for (char c : letters) {
      if (kTarModes.find(c) != std::string_view::npos) t.mode = c;
      if (c == 'O') t.to_stdout = true;
      if (kTarValueLetters.find(c) != std::string_view::npos && next < ws.size()) {
        if (c == 'f') t.archives.push_back(ws[next]);
        ++next;
      }
    }
    k = next;
  }
  for (; k < ws.size(); ++k) {
    const std::string& w = ws[k].text;
    if (w == "--") break;
    if (w.starts_with("--")) {
      const auto eq = w.find('=');
      const std::string name = w.substr(0, eq);
      if (names_long(name, "--create")) t.mode = 'c';
      if (names_long(name, "--extract") || names_long(name, "--get")) t.mode = 'x';
      if (names_long(name, "--list")) t.mode = 't';
      if (names_long(name, "--append")) t.mode = 'r';
      if (names_long(name, "--update")) t.mode = 'u';
      if (names_long(name, "--concatenate") || names_long(name, "--catenate")) t.mode = 'A';
      if (names_long(name, "--diff") || names_long(name, "--compare")) t.mode = 'd';
      if (name == "--delete") t.mode = 'D';
      if (names_long(name, "--to-stdout")) t.to_stdout = true;
      if (names_long(name, "--file")) {
        if (eq != std::string::npos) {
          archive_value(ws[k], std::string_view(w).substr(eq + 1));
        } else if (k + 1 < ws.size()) {
          t.archives.push_back(ws[++k]);
        }
      } else if (eq == std::string::npos) {
        for (std::string_view v : {"--directory", "--files-from", "--exclude", "--exclude-from",
                                   "--use-compress-program", "--transform", "--format", "--owner", "--group", "--mode",
                                   "--mtime", "--label", "--newer", "--blocking-factor"}) {
          if (names_long(name, v)) {
            ++k;
            break;
          }
        }
      }
      continue;
    }
    if (w.size() < 2 || w[0] != '-') continue;
    for (std::size_t c = 1; c < w.size(); ++c) {
      if (kTarModes.find(w[c]) != std::string_view::npos) t.mode = w[c];
      if (w[c] == 'O') t.to_stdout = true;
      if (kTarValueLetters.find(w[c]) != std::string_view::npos) {
        if (c + 1 < w.size()) {
          if (w[c] == 'f') archive_value(ws[k], std::string_view(w).substr(c + 1));
        } else if (k + 1 < ws.size()) {
          if (w[c] == 'f') t.archives.push_back(ws[k + 1]);
          ++k;
        }
        break;
      }
    }
  }
  return t;
}

// A target named by part of a word (an option's value, a directory joined
// with a name): a literal only when the word is one and no glob is in it.
WriteTarget target_text(const shell_parse::Word& holder, std::string text, bool recursive = false) {
  WriteTarget t;
  t.plain = holder.plain && !holder.glob;
  t.path = std::move(text);
  t.pattern = t.path;
  t.recursive = recursive;
  return t;
}

WriteTarget remote_target(std::string destination) {
  WriteTarget t;
  t.path = std::move(destination);
  t.pattern = t.path;
  t.remote = true;
  return t;
}

std::string base_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('/')) out += '/';
  return out + std::string(name);
}

Words texts_of(const std::vector<shell_parse::Word>& ws) {
  Words out;
  for (const auto& w : ws) out.push_back(w.text);
  return out;
}

const OptionSpec kSortOptions{"kotST",
                              "",
                              {"--key", "--output", "--field-separator", "--buffer-size", "--temporary-directory",
                               "--files0-from", "--batch-size", "--compress-program", "--parallel", "--random-source"}};

// The files a copy, link, archive or sorted output lands on; each is
// overwritten when it exists.
std::vector<WriteTarget> overwritten(const shell_parse::Segment& segment) {
  std::vector<WriteTarget> out;
  const auto& ws = segment.words;
  if (ws.empty()) return out;
  const std::string program = lower(ws[0].text);
  const Words texts = texts_of(ws);
  if (program == "cp" || program == "install" || program == "ln") {
    const OptionSpec spec{program == "install" ? "mogSt" : "St", "",
                          {"--target-directory", "--suffix", "--mode", "--owner", "--group"}};
    const Options o = parse_options(texts, 1, spec);
    if (program == "cp" && (o.letter('n') || o.long_opt("--no-clobber") || o.value(0, "--update") == "none")) {
      return out;
    }
    if (program == "ln" && !o.letter('f') && !o.long_opt("--force")) return out;
    if (program == "install" && (o.letter('d') || o.long_opt("--directory"))) return out;
    if (const auto* dir = o.value_of('t', "--target-directory")) {
      for (auto k : o.operands) out.push_back(target_text(ws[dir->at], joined(dir->text, base_of(ws[k].text))));
    } else if (o.operands.size() >= 2) {
      const auto& dest = ws[o.operands.back()];
      out.push_back(target_text(dest, dest.text));
      if (!o.letter('T') && !o.long_opt("--no-target-directory")) {
        for (std::size_t k = 0; k + 1 < o.operands.size(); ++k) {
          out.push_back(target_text(dest, joined(dest.text, base_of(ws[o.operands[k]].text))));
        }
      }
    } else if (o.operands.size() == 1 && program == "ln") {
      out.push_back(target_text(ws[o.operands[0]], base_of(ws[o.operands[0]].text)));
    }
  } else if (program == "tar" || program == "gtar" || program == "bsdtar") {
    const TarCall t = tar_call(ws);
    if (t.mode == 'c') {
      for (const auto& a : t.archives) {
        if (a.text != "-") out.push_back(target_text(a, a.text));
      }
    }
  } else if (program == "sort") {
    const Options o = parse_options(texts, 1, kSortOptions);
    if (const auto* v = o.value_of('o', "--output")) out.push_back(target_text(ws[v->at], v->text));
  }
  return out;
}

// The programs that write the files a patch or an archive names.
std::optional<std::string> archive_or_patch_writes(const shell_parse::Segment& segment) {
  const auto& ws = segment.words;
  if (ws.empty()) return std::nullopt;
  const std::string program = lower(ws[0].text);
  const Words texts = texts_of(ws);
  auto unseen = [&](std::string what, std::string_view source) {
    return "`" + what + "` writes the files its " + std::string(source) + " names, which the gate cannot see";
  };
  if (program == "patch") {
    const Options o = parse_options(texts, 1, {"pBdDiosrFgVxYzlP", "", {}});
    if (!o.long_opt("--dry-run")) return unseen("patch", "patch");
  } else if (program == "git") {
    auto call = git_call(texts);
    if (!call) return std::nullopt;
    if (call->sub == "apply") {
      const Options o = parse_options(call->args, 0, {"pC", "", {"--exclude", "--include", "--directory"}});
      const bool reads_only = o.long_opt("--check") || o.long_opt("--stat") || o.long_opt("--numstat") ||
                              o.long_opt("--summary");
      if (!reads_only || o.long_opt("--apply")) return unseen("git apply", "patch");
    } else if (call->sub == "am") {
      return unseen("git am", "patch");
    }
  } else if (program == "tar" || program == "gtar" || program == "bsdtar") {
    const TarCall t = tar_call(ws);
    if (t.mode == 'x' && !t.to_stdout) return unseen("tar", "archive");
  } else if (program == "unzip") {
    const Options o = parse_options(texts, 1, {"dxP", "", {}});
    const bool reads_only = o.letter('l') || o.letter('t') || o.letter('v') || o.letter('p') || o.letter('Z') ||
                            o.letter('z');
    if (!reads_only) return unseen("unzip", "archive");
  } else if (program == "cpio") {
    const Options o = parse_options(texts, 1, {"CDEFHIMORs", "", {}});
    if ((o.letter('i') || o.long_opt("--extract")) && !o.letter('t') && !o.long_opt("--list")) {
      return unseen("cpio", "archive");
    }
  } else if (program == "7z" || program == "7za" || program == "7zr") {
    const Options o = parse_options(texts, 1, {});
    if (!o.operands.empty() && (texts[o.operands[0]] == "x" || texts[o.operands[0]] == "e")) {
      return unseen(program, "archive");
    }
  } else if (program == "ar") {
    if (ws.size() > 1 && ws[1].text.find('x') != std::string::npos) return unseen("ar", "archive");
  }
  return std::nullopt;
}

}  // namespace

std::string_view shell_op_label(ShellOp op) {
  switch (op) {
    case ShellOp::RecursiveDelete: return "Recursive/forced delete";
    case ShellOp::Shred: return "Shred (irrecoverable delete)";
    case ShellOp::Unlink: return "Unlink (deletes a file)";
    case ShellOp::MoveRename: return "Move/rename (overwrites destination)";
    case ShellOp::Truncate: return "Truncate file";
    case ShellOp::Netcat: return "Raw network connection (netcat)";
    case ShellOp::FindDelete: return "Find-and-delete";
    case ShellOp::FindExecRm: return "Find-and-delete (`-exec rm`)";
    case ShellOp::DdOverwrite: return "Raw overwrite (`dd of=`)";
    case ShellOp::TeeOverwrite: return "Truncating overwrite (`tee`)";
    case ShellOp::RsyncRemote: return "Network sync (rsync to a remote host)";
    case ShellOp::ScpRemote: return "Network copy (scp to a remote host)";
    case ShellOp::WgetPost: return "Network upload (wget --post-file)";
    case ShellOp::CurlUpload: return "Network upload (curl sends local data out)";
    case ShellOp::RedirectOverwrite: return "Truncating overwrite (`>` redirect)";
    case ShellOp::ChmodRecursive: return "Recursive permission change outside the work tree (`chmod -R`)";
    case ShellOp::ChownRecursive: return "Recursive ownership change outside the work tree (`chown -R`)";
    case ShellOp::MakeFilesystem: return "Make filesystem (erases a device)";
    case ShellOp::WipeFilesystem: return "Wipe filesystem signatures (`wipefs`)";
    case ShellOp::GitResetHard: return "Hard git reset (discards changes)";
    case ShellOp::GitClean: return "Git clean (deletes untracked files)";
    case ShellOp::GitCheckout: return "Checkout over working tree (discards changes)";
    case ShellOp::GitRestore: return "Restore over working tree (discards changes)";
    case ShellOp::GitForcePush: return "Force-push to remote";
    case ShellOp::GitBranchForceDelete: return "Force-delete branch";
    case ShellOp::GitStashDrop: return "Drop stashed changes";
    case ShellOp::GitRemove: return "Git remove (deletes tracked files)";
    case ShellOp::GitRefDelete: return "Delete git ref (`update-ref`)";
    case ShellOp::GitReflogExpire: return "Expire git reflog (drops recovery points)";
    case ShellOp::GitPrune: return "Prune unreachable git objects now";
    case ShellOp::FileOverwrite: return "Overwrite existing file";
  }
  return "Recursive/forced delete";
}

std::optional<ShellOp> git_op(const Words& words) { return git_op_with(words, {}); }

std::optional<std::string> git_destructive(const Words& words) {
  if (auto op = git_op(words)) return std::string(shell_op_label(*op));
  return std::nullopt;
}

std::optional<ShellOp> segment_op(const Words& words) {
  bool is_git = false;
  if (auto op = program_op(words, is_git)) return op;
  if (is_git || words.empty()) return std::nullopt;
  auto redirect = std::find(words.begin(), words.end(), ">");
  if (redirect == words.end()) return std::nullopt;
  if (redirect + 1 != words.end() && *(redirect + 1) == "/dev/null") return std::nullopt;
  return ShellOp::RedirectOverwrite;
}

std::optional<std::string> segment_label(const tool_normalize::CommandSegment& segment) {
  if (auto op = segment_op(segment.words)) return std::string(shell_op_label(*op));
  return std::nullopt;
}

std::optional<ShellOp> command_op(const shell_parse::Segment& segment, const PathProbe& probe) {
  bool is_git = false;
  const Words words = segment.texts();
  if (auto op = program_op(words, is_git, probe)) return op;
  if (is_git) return std::nullopt;
  if (!words.empty()) {
    const std::string program = lower(words[0]);
    std::vector<bool> plain;
    for (const auto& w : segment.words) plain.push_back(w.plain);
    plain.erase(plain.begin());
    const Words args(words.begin() + 1, words.end());
    if (program == "curl" && curl_uploads(args, &plain)) return ShellOp::CurlUpload;
    if (program == "wget" && wget_posts(args, &plain)) return ShellOp::WgetPost;
    if (probe) {
      for (const auto& t : overwritten(segment)) {
        if (t.plain && !t.glob && probe(t.path) == PathKind::File) return ShellOp::FileOverwrite;
      }
    }
  }
  for (const auto& r : segment.redirects) {
    if (r.truncates_stdout() && !is_device_sink_text(r.target.text)) return ShellOp::RedirectOverwrite;
  }
  return std::nullopt;
}

bool writes_operands(const shell_parse::Segment& segment) {
  if (segment.words.empty()) return false;
  const std::string program = text::to_lower_keeping_bytes(segment.words[0].text);
  if (is(program, {"rm", "unlink", "shred", "truncate", "tee", "cp", "mv", "install", "ln", "dd", "rsync"})) {
    return true;
  }
  if (is(program, {"chmod", "chown", "chgrp"})) return true;
  if (program == "sed") return sed_in_place(segment.words);
  if (program == "perl") return perl_in_place(segment.words);
  return false;
}

std::vector<WriteTarget> write_targets(const shell_parse::Segment& segment) {
  std::vector<WriteTarget> out;
  const Words texts = segment.texts();
  for (const auto& r : segment.redirects) {
    if (r.writes()) out.push_back(target_of(r.target));
  }
  const auto& ws = segment.words;
  if (ws.empty()) return out;
  const std::string program = text::to_lower_keeping_bytes(ws[0].text);

  if (program == "tee") {
    for (const auto* w : operands(ws)) out.push_back(target_of(*w));
  } else if (program == "cp" || program == "install" || program == "ln" || program == "mv" || program == "rsync") {
    std::optional<shell_parse::Word> attached;
    const auto ops = operands(ws, {"-t", "--target-directory", "-S", "--suffix", "-m", "--mode", "-o", "--owner",
                                   "-g", "--group", "-e", "--rsh"});
    const bool directories = program == "install" &&
                             std::any_of(ws.begin(), ws.end(), [](const auto& w) { return w.text == "-d"; });
    // `rsync -t` keeps modification times; it names no directory.
    const auto* dir = program == "rsync" ? nullptr : target_directory(ws, attached);
    if (program == "rsync" && ops.size() >= 2 && remote_path(ops.back()->text)) {
      // What is sent to another machine leaves it: no file here is written.
      out.push_back(remote_target(ops.back()->text));
    } else if (dir) {
      out.push_back(target_of(*dir, true));
      if (program == "mv") {
        for (const auto* w : ops) out.push_back(target_of(*w, true));
      }
    } else if (directories) {
      for (const auto* w : ops) out.push_back(target_of(*w));
    } else if (ops.size() >= 2) {
      out.push_back(target_of(*ops.back(), true));
      if (program == "ln") {
        // What a new link points at is where later writes through it land.
        for (std::size_t k = 0; k + 1 < ops.size(); ++k) out.push_back(target_of(*ops[k], true));
      }
      if (program == "mv") {
        for (std::size_t k = 0; k + 1 < ops.size(); ++k) out.push_back(target_of(*ops[k], true));
      }
    } else if (ops.size() == 1 && program == "ln") {
      // `ln -s target` makes a link named after the target here.
      shell_parse::Word here = *ops[0];
      auto slash = here.text.rfind('/');
      if (slash != std::string::npos) here.text = here.text.substr(slash + 1);
      here.pattern = here.text;
      out.push_back(target_of(here));
      out.push_back(target_of(*ops[0], true));
    }
  } else if (program == "sed") {
    if (sed_in_place(ws)) script_files(ws, {"-e", "--expression", "-f", "--file"}, out);
  } else if (program == "perl") {
    if (perl_in_place(ws)) script_files(ws, {"-e", "-E"}, out);
  } else if (program == "truncate") {
    for (const auto* w : operands(ws, {"-s", "--size", "-r", "--reference"})) out.push_back(target_of(*w));
  } else if (program == "rm" || program == "unlink" || program == "shred") {
    const bool recursive = std::any_of(ws.begin() + 1, ws.end(), [](const auto& w) {
      return w.text == "--recursive" ||
             (w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' &&
              (w.text.find('r') != std::string::npos || w.text.find('R') != std::string::npos));
    });
    for (const auto* w : operands(ws, {"-n", "--iterations", "-s", "--size"})) out.push_back(target_of(*w, recursive));
  } else if (program == "dd") {
    for (std::size_t k = 1; k < ws.size(); ++k) {
      if (!ws[k].text.starts_with("of=")) continue;
      shell_parse::Word file = ws[k];
      file.text = file.text.substr(3);
      file.pattern = file.pattern.size() >= 3 ? file.pattern.substr(3) : file.text;
      out.push_back(target_of(file));
    }
  } else if (program == "chmod" || program == "chown" || program == "chgrp") {
    if (std::any_of(ws.begin() + 1, ws.end(), [](const auto& w) { return recursive_flag(w.text); })) {
      auto ops = operands(ws);
      const bool reference = std::any_of(ws.begin(), ws.end(), [](const auto& w) {
        return w.text.starts_with("--reference");
      });
      for (std::size_t k = reference ? 0 : 1; k < ops.size(); ++k) out.push_back(target_of(*ops[k], true));
    }
  } else if (program == "find") {
    std::vector<const shell_parse::Word*> starts;
    std::size_t k = 1;
    for (; k < ws.size(); ++k) {
      const std::string& t = ws[k].text;
      if (t == "-H" || t == "-L" || t == "-P") continue;
      if (t.starts_with("-") || t == "(" || t == "!") break;
      starts.push_back(&ws[k]);
    }
    for (std::size_t e = k; e < ws.size(); ++e) {
      const std::string& t = ws[e].text;
      if ((t == "-fprint" || t == "-fprint0" || t == "-fprintf" || t == "-fls") && e + 1 < ws.size()) {
        out.push_back(target_of(ws[e + 1]));
      }
      if (t == "-delete") {
        if (starts.empty()) {
          shell_parse::Word dot;
          dot.text = ".";
          dot.pattern = ".";
          out.push_back(target_of(dot, true));
        }
        for (const auto* s : starts) out.push_back(target_of(*s, true));
      }
    }
  } else if (program == "curl") {
    for (std::size_t k = 1; k + 1 < ws.size(); ++k) {
      if (ws[k].text == "-o" || ws[k].text == "--output") out.push_back(target_of(ws[k + 1]));
    }
    std::vector<bool> plain;
    for (std::size_t k = 1; k < ws.size(); ++k) plain.push_back(ws[k].plain);
    const Words args(texts.begin() + 1, texts.end());
    if (curl_uploads(args, &plain)) out.push_back(remote_target(destination_of(args, "the host curl sends to")));
  } else if (program == "wget") {
    for (std::size_t k = 1; k + 1 < ws.size(); ++k) {
      if (ws[k].text == "-O" || ws[k].text == "--output-document") out.push_back(target_of(ws[k + 1]));
    }
    std::vector<bool> plain;
    for (std::size_t k = 1; k < ws.size(); ++k) plain.push_back(ws[k].plain);
    const Words args(texts.begin() + 1, texts.end());
    if (wget_posts(args, &plain)) out.push_back(remote_target(destination_of(args, "the host wget posts to")));
  } else if (program == "scp") {
    const Options o = parse_options(texts, 1, {"cDFiJlPoSX", "", {}});
    if (o.operands.size() >= 2) {
      const auto& dest = ws[o.operands.back()];
      if (remote_path(dest.text)) {
        out.push_back(remote_target(dest.text));
      } else {
        out.push_back(target_of(dest, true));
      }
    }
  } else if (program == "nc" || program == "ncat" || program == "netcat") {
    // Whatever reaches its standard input goes to the peer; a port scan
    // sends nothing.
    const Options o = parse_options(texts, 1, {"eIiOpqsTVwXx", "", {}});
    if (!o.letter('z') && !o.operands.empty()) {
      std::string peer = texts[o.operands[0]];
      if (o.operands.size() > 1) peer += ":" + texts[o.operands[1]];
      out.push_back(remote_target(peer));
    } else if (!o.letter('z') && o.letter('l')) {
      out.push_back(remote_target("whoever connects to `" + texts[0] + " -l`"));
    }
  } else if (program == "tar" || program == "gtar" || program == "bsdtar") {
    const TarCall t = tar_call(ws);
    if (t.mode == 'c' || t.mode == 'r' || t.mode == 'u' || t.mode == 'A' || t.mode == 'D') {
      for (const auto& a : t.archives) {
        if (a.text != "-") out.push_back(target_of(a));
      }
    }
  } else if (program == "sort") {
    const Options o = parse_options(texts, 1, kSortOptions);
    if (const auto* v = o.value_of('o', "--output")) out.push_back(target_text(ws[v->at], v->text));
  }
  return out;
}

std::optional<std::string> guard_switch_off(const shell_parse::Segment& segment) {
  std::vector<std::string> assignments = segment.assignments;
  const Words texts = segment.texts();
  if (texts.empty()) return assignment_switch_off(assignments);
  const std::string program = lower(texts[0]);
  // The builtins that assign and export variables.
  if (is(program, {"export", "declare", "typeset", "local", "readonly"})) {
    for (std::size_t k = 1; k < texts.size(); ++k) {
      if (shell_parse::is_assignment(texts[k])) assignments.push_back(texts[k]);
    }
  }
  if (auto why = assignment_switch_off(assignments)) return why;
  if (program == "zelk") {
    const Options o = parse_options(texts, 1, {});
    if (!o.operands.empty() && (texts[o.operands[0]] == "disable" || texts[o.operands[0]] == "enable")) {
      return "`zelk " + texts[o.operands[0]] + "` changes the git hooks zelk keeps in this repository";
    }
  }
  if (program == "git") return git_guard_switch_off(texts);
  return std::nullopt;
}

std::optional<std::string> unseen_writes(const shell_parse::Segment& segment) {
  return archive_or_patch_writes(segment);
}

}  // namespace zelk::validate_tool
