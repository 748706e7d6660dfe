#pragma once
// Hostile entries a cloned repository's `.zelk/` may carry, for tests of every
// reader and writer of repository files: links leading out, a link to an
// endless device, a FIFO, a directory where a file belongs, a huge sparse file.

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_test {

enum class Hostile {
  link_out,          // the file is a link to a file outside the repository
  dangling_link_out, // the file is a link to a missing file outside
  dir_link_out,      // the file's directory is a link to a directory outside
  zelk_link_out,     // `.zelk` itself is a link to a directory outside that holds the target's directories
  zelk_link_bare,    // `.zelk` itself is a link to an empty directory outside (nothing may be made there)
  link_to_dev_zero,  // the file is a link to /dev/zero
  fifo,              // the file is a FIFO nobody writes to
  directory,         // a directory where the file belongs
  sparse_2gb,        // a 2 GB sparse file
};

std::span<const Hostile> all_hostile();
const char* hostile_name(Hostile kind);
// True for the entries that lead out of the repository.
bool leads_out(Hostile kind);

// Plants the entry at `target`, a file path below `root`/.zelk; link targets
// go under `outside` (which holds a file "outside.txt" afterwards).
void plant(Hostile kind, const std::filesystem::path& root, const std::filesystem::path& target,
           const std::filesystem::path& outside);

// Writes `bytes` to the file outside the repository that the planted entry at
// `target` leads to (for a link out, a directory link out and `.zelk` linked
// out), as bait a reader must not take and a writer must leave alone. False
// for the entries that lead to no file outside.
bool bait(Hostile kind, const std::filesystem::path& root, const std::filesystem::path& target,
          const std::filesystem::path& outside, const std::string& bytes);

// Every entry below a directory (links not followed), with the bytes of small
// regular files: compared before and after, it shows whether anything changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

// True for the entries that put the target's directory outside the repository.
bool directory_out(Hostile kind);

enum class HostileRole { reader, writer };

// One reader or writer of a repository file, for the table below.
struct HostileSubject {
  const char* name;
  HostileRole role;
  std::string target;  // below `.zelk`
  std::string bait;    // what a reader would take as good
  // Runs against the repository at `root`: 0 when it succeeded (a reader: read something), else 1.
  std::function<int(const std::filesystem::path& root)> run;
};

// First each reader reads its bait from a plain file of the repository (so the rows would see
// it if they followed an entry out); then every subject runs against every hostile entry: it
// ends in bounded time, changes nothing outside, a reader reads nothing, a writer fails where
// the directory leads out, and (given a marker that every bait carries) no repository file
// holds the marker afterwards.
void expect_every_entry_refused(const std::vector<HostileSubject>& subjects, std::string_view marker = {});

}  // namespace zelk_test
