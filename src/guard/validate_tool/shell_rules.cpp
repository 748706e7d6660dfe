#include "guard/validate_tool/shell_rules.hpp"

#include <algorithm>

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

std::optional<std::string> find_label(const Words& args) {
  auto exec =
      std::find_if(args.begin(), args.end(), [](const std::string& w) { return w == "-exec" || w == "-execdir"; });
  if (exec == args.end() || exec + 1 == args.end()) return std::nullopt;
  const std::string& prog = *(exec + 1);
  if (prog == "rm" || (prog.size() > 2 && prog.ends_with("/rm"))) return "Find-and-delete (`-exec rm`)";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> git_destructive(const Words& words) {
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
    if (has("--hard")) return "Hard git reset (discards changes)";
  } else if (cmd == "clean") {
    if (has("--force") || any_of(later, [](const std::string& w) {
          return w.starts_with("-") && !w.starts_with("--") && w.find('f') != std::string::npos;
        })) {
      return "Git clean (deletes untracked files)";
    }
  } else if (cmd == "checkout") {
    if (has(".") || has("--force") || has("--") || has("-f")) return "Checkout over working tree (discards changes)";
  } else if (cmd == "restore") {
    bool staged = has("-S") || has("--staged");
    bool worktree = has("-W") || has("--worktree");
    if (!later.empty() && (!staged || worktree)) return "Restore over working tree (discards changes)";
  } else if (cmd == "push") {
    if (any_of(later, [](const std::string& w) {
          return is(w, {"-f", "--force", "--mirror", "--delete"}) || w.starts_with("--force-with-lease") ||
                 w.starts_with("+");
        })) {
      return "Force-push to remote";
    }
  } else if (cmd == "branch") {
    if (has("-D") || (has("--delete") && has("--force"))) return "Force-delete branch";
  } else if (cmd == "stash") {
    if (!later.empty() && (later[0] == "drop" || later[0] == "clear")) return "Drop stashed changes";
  }
  return std::nullopt;
}

std::optional<std::string> segment_label(const tool_normalize::CommandSegment& segment) {
  if (segment.words.empty()) return std::nullopt;
  const std::string program = tool_normalize::lowercase(segment.words[0]);
  const Words args(segment.words.begin() + 1, segment.words.end());
  auto has = [&](const char* s) { return any_of(args, [&](const std::string& w) { return w == s; }); };

  if (program == "git") return git_destructive(segment.words);
  if (program == "rm") return "Recursive/forced delete";
  if (program == "shred") return "Shred (irrecoverable delete)";
  if (program == "mv") return "Move/rename (overwrites destination)";
  if (program == "truncate") return "Truncate file";
  if (program == "nc" || program == "ncat" || program == "netcat") return "Raw network connection (netcat)";
  if (program == "find") {
    if (has("-delete")) return "Find-and-delete";
    if (auto label = find_label(args)) return label;
  } else if (program == "dd") {
    if (any_of(args, [](const std::string& w) { return w.starts_with("of="); })) return "Raw overwrite (`dd of=`)";
  } else if (program == "tee") {
    if (!has("-a") && !has("--append")) return "Truncating overwrite (`tee`)";
  } else if (program == "rsync") {
    if (any_of(args, remote_arg)) return "Network sync (rsync to a remote host)";
  } else if (program == "scp") {
    if (any_of(args, remote_arg)) return "Network copy (scp to a remote host)";
  } else if (program == "wget") {
    if (any_of(args, [](const std::string& w) { return w == "--post-file" || w.starts_with("--post-file="); })) {
      return "Network upload (wget --post-file)";
    }
  } else if (program == "curl") {
    if (curl_uploads(args)) return "Network upload (curl sends local data out)";
  }

  auto redirect = std::find(segment.words.begin(), segment.words.end(), ">");
  if (redirect == segment.words.end()) return std::nullopt;
  if (redirect + 1 != segment.words.end() && *(redirect + 1) == "/dev/null") return std::nullopt;
  return "Truncating overwrite (`>` redirect)";
}

}  // namespace zelk::validate_tool
