#pragma once
// Which simple shell commands destroy work on disk or send data off the
// machine, and which files a command writes. A rule gives an operation of a
// closed set; the gate decides on the operation, and its label is only shown.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/shell_parse/shell_parse.hpp"
#include "guard/tool_normalize/tool_normalize.hpp"

namespace zelk::validate_tool {

enum class ShellOp {
  RecursiveDelete,
  Shred,
  Unlink,
  MoveRename,
  Truncate,
  Netcat,
  FindDelete,
  FindExecRm,
  DdOverwrite,
  TeeOverwrite,
  RsyncRemote,
  ScpRemote,
  WgetPost,
  CurlUpload,
  RedirectOverwrite,
  ChmodRecursive,
  ChownRecursive,
  MakeFilesystem,
  WipeFilesystem,
  GitResetHard,
  GitClean,
  GitCheckout,
  GitRestore,
  GitForcePush,
  GitBranchForceDelete,
  GitStashDrop,
  GitRemove,
  GitRefDelete,
  GitReflogExpire,
  GitPrune,
  FileOverwrite,
};

// What the caller can tell of a path a command names (relative paths taken
// from the call's directory): nothing there, a directory, or anything else.
enum class PathKind { Missing, File, Directory };
using PathProbe = std::function<PathKind(std::string_view)>;

// The text shown for an operation ("Recursive/forced delete", ...).
std::string_view shell_op_label(ShellOp op);

// The operation of one segment (words with redirect operators as words of
// their own), or none. The program word is compared lower-cased, every other
// word exactly.
std::optional<ShellOp> segment_op(const std::vector<std::string>& words);
std::optional<std::string> segment_label(const tool_normalize::CommandSegment& segment);
// The operation of a git command line (words[0] is the program), or none.
std::optional<ShellOp> git_op(const std::vector<std::string>& words);
std::optional<std::string> git_destructive(const std::vector<std::string>& words);

// The operation of a parsed segment: the rules by program, then an output
// redirection that truncates a file. With a probe, the rules that depend on
// what is on disk apply too: a copy, link, archive or sorted output onto an
// existing file overwrites it, and a `git checkout` of a file of the work
// tree discards its changes.
std::optional<ShellOp> command_op(const shell_parse::Segment& segment, const PathProbe& probe = {});

// A file a segment writes, deletes or truncates, as the command names it.
struct WriteTarget {
  std::string path;
  bool plain = true;        // a literal (after glob expansion where `glob`)
  bool glob = false;        // a glob pattern the shell expands
  std::string pattern;      // the pattern when `glob`
  bool recursive = false;   // a recursive operation below the path (rm -r, chmod -R ...)
  // A place on another machine that the command sends data to; `path` is the
  // destination as written (a URL, `host:path`). Never a file of this machine.
  bool remote = false;
  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};
// Redirection targets, `tee` files, `cp`/`mv`/`install`/`ln` destinations
// (and what `mv` moves away), `sed -i`/`perl -i` files, `truncate`, `rm`,
// `unlink`, `shred`, `dd of=` and `chmod -R`/`chown -R` operands, `find`
// output files, `tar` archives written, `sort -o` files; the destinations of
// uploads (`curl`, `wget`, `scp`, `rsync`, `nc`) as remote targets. Device
// sinks such as /dev/null are left out by the caller.
std::vector<WriteTarget> write_targets(const shell_parse::Segment& segment);
// True when the segment's program writes the files it is given (so operands
// that `xargs` supplies are writes nobody can see).
bool writes_operands(const shell_parse::Segment& segment);

// Why the segment switches off a check that guards the repository (zelk's
// hooks, git's hooks, what git runs), or none: `zelk disable`/`enable`, a
// `--no-verify` commit or push, an assignment of `ZELK_SKIP`, a git setting
// of a program to run or an alias, on the command line or stored.
std::optional<std::string> guard_switch_off(const shell_parse::Segment& segment);

// Why the segment writes files that only its input names (a patch, an
// archive), or none.
std::optional<std::string> unseen_writes(const shell_parse::Segment& segment);

}  // namespace zelk::validate_tool
