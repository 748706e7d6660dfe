#pragma once
// Crews: named groups of loop tasks. The registry file
// `<repo>/.zelk/crew/crews.json` lists the crews started explicitly; the crew
// "main" is built in and holds every task without a crew.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_loop/loop.hpp"
#include "zelk_loop/summary.hpp"

namespace zelk_loop {

struct CrewMeta {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::int64_t created_at = 0;

  // The built-in crew: "main", "Main crew", no description, created at 0.
  static CrewMeta main();

  bool operator==(const CrewMeta&) const = default;
};

struct CrewRow {
  CrewMeta meta;
  CrewSummary summary;

  bool operator==(const CrewRow&) const = default;
};

namespace crew {
// Lower-case ASCII letters and digits, runs of anything else as one "-",
// no "-" at either end; "crew" when nothing is left.
std::string slugify(std::string_view title);
}  // namespace crew

class CrewRegistry {
 public:
  static CrewRegistry at(const std::filesystem::path& repo_root);
  const std::filesystem::path& path() const { return path_; }

  // As stored, in file order; a missing, unreadable or malformed file gives none.
  std::vector<CrewMeta> stored() const;
  // The built-in crew, then the stored ones by creation time (stored "main" left out).
  std::vector<CrewMeta> list() const;
  // Replaces the whole file through a temporary file and a rename.
  Result<void> save(const std::vector<CrewMeta>& crews) const;
  // The crew of the title's id: the built-in or stored one when it exists,
  // else a new one appended to the file. A registry file that exists but does
  // not read is refused rather than rewritten with the new crew alone.
  Result<CrewMeta> spawn(std::string title, std::optional<std::string> description, std::int64_t created_at) const;

 private:
  CrewRegistry(std::filesystem::path path, std::filesystem::path lock_path)
      : path_(std::move(path)), lock_path_(std::move(lock_path)) {}
  Result<std::vector<CrewMeta>> read() const;
  std::filesystem::path path_;
  std::filesystem::path lock_path_;  // the stable side file every writer of the registry locks
};

// Every listed crew with the summary of its tasks, then the crews that tasks
// name but the registry does not.
std::vector<CrewRow> crew_rows(const std::vector<LoopTask>& tasks, const CrewRegistry& registry);

Json crew_meta_to_json(const CrewMeta& meta);
// {"meta":...,"summary":...}
Json crew_row_to_json(const CrewRow& row);
// The crews listing's row: id, title, description, total, ready, working, done, failed.
Json crew_list_row_to_json(const CrewRow& row);
// The listing: one compact array and a line feed.
std::string crew_list_text(const std::vector<CrewRow>& rows);

}  // namespace zelk_loop
