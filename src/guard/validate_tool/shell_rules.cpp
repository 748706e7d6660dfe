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

bool curl_uploads(const Words& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "-T" || w == "--upload-file" || w.starts_with("--upload-file=")) return true;
    if (is(w, {"-d", "-F", "--data", "--form", "--data-binary", "--data-urlencode"}) && i + 1 < args.size() &&
        args[i + 1].find('@') != std::string::npos) {
      return true;
    }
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

// The operation by program; `git` is answered by its own rules.
std::optional<ShellOp> program_op(const Words& words, bool& is_git) {
  is_git = false;
  if (words.empty()) return std::nullopt;
  const std::string program = text::to_lower_keeping_bytes(words[0]);
  const Words args(words.begin() + 1, words.end());
  auto has = [&](const char* s) { return any_of(args, [&](const std::string& w) { return w == s; }); };

  if (program == "git") {
    is_git = true;
    return git_op(words);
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
    if (!has("-a") && !has("--append")) return ShellOp::TeeOverwrite;
  } else if (program == "rsync") {
    if (any_of(args, remote_arg)) return ShellOp::RsyncRemote;
  } else if (program == "scp") {
    if (any_of(args, remote_arg)) return ShellOp::ScpRemote;
  } else if (program == "wget") {
    if (any_of(args, [](const std::string& w) { return w == "--post-file" || w.starts_with("--post-file="); })) {
      return ShellOp::WgetPost;
    }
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
  }
  return "Recursive/forced delete";
}

std::optional<ShellOp> git_op(const Words& words) {
  std::size_t i = 1;
  std::optional<std::size_t> sub;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w.empty()) return std::nullopt;
    // Global options that take the next word as their value: -C <dir>,
    // -c <name=value>, --git-dir <dir>, --work-tree <dir>, --namespace <name>.
    if (is(w, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"})) {
      i += 2;
      continue;
    }
    if (w.starts_with("-")) {
      ++i;
      continue;
    }
    sub = i;
    break;
  }
  if (!sub) return std::nullopt;
  const std::string& cmd = words[*sub];
  const Words later(words.begin() + static_cast<std::ptrdiff_t>(*sub) + 1, words.end());
  auto has = [&](const char* s) { return any_of(later, [&](const std::string& w) { return w == s; }); };

  if (cmd == "reset") {
    if (has("--hard")) return ShellOp::GitResetHard;
  } else if (cmd == "clean") {
    if (has("--force") || any_of(later, [](const std::string& w) {
          return w.starts_with("-") && !w.starts_with("--") && w.find('f') != std::string::npos;
        })) {
      return ShellOp::GitClean;
    }
  } else if (cmd == "checkout") {
    if (has(".") || has("--force") || has("--") || has("-f")) return ShellOp::GitCheckout;
  } else if (cmd == "restore") {
    bool staged = has("-S") || has("--staged");
    bool worktree = has("-W") || has("--worktree");
    if (!later.empty() && (!staged || worktree)) return ShellOp::GitRestore;
  } else if (cmd == "push") {
    // Forced pushes, and pushes that delete a remote branch (`--delete`,
    // `-d`, a refspec with an empty source such as `:topic`).
    if (any_of(later, [](const std::string& w) {
          return is(w, {"-f", "--force", "--mirror", "--delete", "-d", "--prune"}) ||
                 w.starts_with("--force-with-lease") || w.starts_with("+") || (w.size() > 1 && w[0] == ':');
        })) {
      return ShellOp::GitForcePush;
    }
  } else if (cmd == "branch") {
    if (has("-D") || (has("--delete") && has("--force"))) return ShellOp::GitBranchForceDelete;
  } else if (cmd == "stash") {
    if (!later.empty() && (later[0] == "drop" || later[0] == "clear")) return ShellOp::GitStashDrop;
  } else if (cmd == "rm") {
    return ShellOp::GitRemove;
  }
  return std::nullopt;
}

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

std::optional<ShellOp> command_op(const shell_parse::Segment& segment) {
  bool is_git = false;
  const Words words = segment.texts();
  if (auto op = program_op(words, is_git)) return op;
  if (is_git) return std::nullopt;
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
    if (const auto* dir = target_directory(ws, attached)) {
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
  } else if (program == "wget") {
    for (std::size_t k = 1; k + 1 < ws.size(); ++k) {
      if (ws[k].text == "-O" || ws[k].text == "--output-document") out.push_back(target_of(ws[k + 1]));
    }
  }
  return out;
}

}  // namespace zelk::validate_tool
