#pragma once
// Which simple shell commands destroy work on disk or send data off the
// machine, and which files a command writes. A rule gives an operation of a
// closed set; the gate decides on the operation, and its label is only shown.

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
};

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
// redirection that truncates a file.
std::optional<ShellOp> command_op(const shell_parse::Segment& segment);

// A file a segment writes, deletes or truncates, as the command names it.
struct WriteTarget {
  std::string path;
  bool plain = true;        // a literal (after glob expansion where `glob`)
  bool glob = false;        // a glob pattern the shell expands
  std::string pattern;      // the pattern when `glob`
  bool recursive = false;   // a recursive operation below the path (rm -r, chmod -R ...)
  friend bool operator==(const WriteTarget&, const WriteTarget&) = default;
};
// Redirection targets, `tee` files, `cp`/`mv`/`install`/`ln` destinations
// (and what `mv` moves away), `sed -i`/`perl -i` files, `truncate`, `rm`,
// `unlink`, `shred`, `dd of=` and `chmod -R`/`chown -R` operands, `find`
// output files. Device sinks such as /dev/null are left out by the caller.
std::vector<WriteTarget> write_targets(const shell_parse::Segment& segment);
// True when the segment's program writes the files it is given (so operands
// that `xargs` supplies are writes nobody can see).
bool writes_operands(const shell_parse::Segment& segment);

}  // namespace zelk::validate_tool
