#pragma once
// The source files of a work tree parsed into graph nodes without touching
// git, so the graph can reflect uncommitted work. One scan serves every
// caller; its limits (files, time, which directory names are left out) are
// parameters, since a command that builds a whole directory can wait longer
// than a hook that runs inside an agent's tool call.
//
// Beside it, the path helpers the graph modules share: the language code of a
// path, a path relative to a root, forward slashes, and whether a node's path
// names a given file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "code/parser/services.hpp"

namespace zelk::worktree_scan {

namespace stdfs = std::filesystem;

// The short language code of a path by its final suffix (".rs" -> "rs",
// ".cc" -> "cpp", ".kts" -> "kt", ".mjs" -> "js"); case-sensitive; "" for a
// path the system does not parse.
std::string detect_lang_ext(std::string_view path);

// The path below `root` (whole components) as text with "/" separators and
// invalid UTF-8 replaced; a path outside the root as it stands (backslashes kept).
std::string rel_path(const stdfs::path& root, const stdfs::path& path);

// Every "\" turned into "/", then one leading "./" removed.
std::string normalize_sep(std::string_view path);

// Whether a node's file path names `file`: equal after normalize_sep, or one
// absolute and the other a relative tail of it at a "/" boundary.
bool same_file(const std::optional<std::string>& node_path, std::string_view file);

// Milliseconds on a monotonic clock.
using Clock = std::function<std::uint64_t()>;
std::uint64_t steady_ms();

struct ScanLimits {
  std::size_t max_files = 0;   // stop once this many source files were processed
  std::uint64_t max_ms = 0;    // stop once more than this many milliseconds passed
  bool skip_build = false;     // also leave out directories named "build"
};

// The directory scan of the graph and the atlas: 20,000 files, 60 s, "build" left out.
inline constexpr ScanLimits kTreeScan{20'000, 60'000, true};
// The quick scan of impact analysis: 1,500 files, 1,200 ms, "build" entered.
inline constexpr ScanLimits kImpactScan{1'500, 1'200, false};

struct ScanOptions {
  ScanLimits limits = kTreeScan;
  // Handed to the parser: where dependencies are located, and the identifiers
  // exempt from the secret markers.
  parser::Ecosystem ecosystem = parser::Ecosystem::none;
  std::string working_directory;
  std::vector<std::string> secret_allowlist;
  Clock clock = steady_ms;
  // Files read and parsed side by side, each thread with a parser of its
  // own; the sink still sees the files one at a time in scan order, and the
  // limits are checked as the files are found. 1 parses on the calling thread.
  std::size_t parse_threads = 1;
  // With several threads, the bytes of source (by the files' sizes when
  // found) being read and parsed at any time: a file waits while the files
  // being parsed would take it past this, and one larger than the bound goes
  // alone; files parsed and waiting for the sink stay within eight times the
  // bound. A thread that parsed a file of an eighth of the bound or more
  // drops its parser's buffers and hands the memory the parse freed back to
  // the system at once. Parsing takes many times a file's size, and a few
  // large files at once would take more than all the rest of a tree. 0: no
  // bound.
  std::size_t parse_bytes_in_flight = 0;
};

struct ScanResult {
  std::vector<models::AstNode> nodes;  // in scan order, file_path relative to the root
  std::size_t files = 0;               // source files processed (read or not)
  bool stopped = false;                // a limit ended the scan
};

// Depth first, the newest-found directory first; a directory's files before
// its subdirectories. Hidden directories, "dist", "target", "node_modules"
// (and "build" when the limits say so) are never entered, nor are links to
// directories; a link to a file is read only when it leads to a file inside
// the root. Never fails: unreadable or non-UTF-8 files and parse failures are
// skipped (each still counts), and a parser that cannot be made gives nothing.
ScanResult scan(const stdfs::path& root, const ScanOptions& options);

// One parsed file of a scan: its path for the graph, the text that was
// parsed and its nodes (the sink may take them).
struct ScannedFile {
  std::string_view path;
  std::string_view text;
  std::vector<models::AstNode>& nodes;
};

// The same scan, handing each parsed file to `sink` as it comes instead of
// gathering the nodes: a caller that keeps little of each file holds little.
// The result's node list stays empty.
ScanResult scan_files(const stdfs::path& root, const ScanOptions& options,
                      const std::function<void(ScannedFile&)>& sink);
std::vector<models::AstNode> scan_worktree(const stdfs::path& root, const ScanOptions& options);

// The extensions the scan takes, exactly: c h cc cs go js kt py rb rs ts cpp
// cxx hpp jsx tsx php kts java swift.
bool is_scanned_extension(std::string_view extension);

}  // namespace zelk::worktree_scan
