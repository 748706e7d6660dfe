#pragma once
// What coding agents did in some repositories over a window: the repository
// roots of a `--repos` list, one report per repository (every commit with the
// symbols it changed, the intent declared for it, the prompt behind it and
// the goals it proved), and the `zelk dispatch` body that renders them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intent/why/history.hpp"
#include "worklog/dispatch_report/dispatch_report.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

struct git_repository;
struct git_commit;

namespace zelk::parser {
class SemanticParser;
}

namespace zelk::dispatch {

using dispatch_report::Change;
using dispatch_report::RepoReport;

// The work-tree roots of a comma-separated list ("~/" pieces under HOME),
// sorted and without duplicates; without a list, the repository around the
// context's directory. Errors: "not inside a git repository — pass --repos",
// "a bare repository has no working tree", "`{}` is not inside a git
// repository", "no repositories in --repos".
Result<std::vector<std::filesystem::path>> roots_from(const std::optional<std::string>& repos,
                                                      const repo::Context& context);

// False for the rows the automatic hook logged for read-only tool calls.
bool is_useful(const intent_log::IntentRow& row);

// The start of a window: "{n}h|d|w|m|y" before `now` (floored at 0), or
// midnight UTC of a date YYYY-MM-DD; nullopt when the text is neither.
std::optional<std::uint64_t> parse_since(std::string_view text, std::uint64_t now);

namespace symbols {

struct Entry {
  std::string content_hash;
  bool exported = false;
};
using Table = std::map<std::string, Entry>;

struct Delta {
  std::vector<std::string> added, changed, removed;
  std::vector<std::string> files;
  std::uint64_t files_not_parsed = 0;
};

// The symbol tables of file versions, by blob id, for one repository.
class Cache {
 public:
  explicit Cache(parser::SemanticParser& parser) : parser_(parser) {}
  parser::SemanticParser& parser() { return parser_; }
  const Table* find(const std::string& blob) {
    auto it = tables_.find(blob);
    if (it == tables_.end()) return nullptr;
    ++hits_;
    return &it->second;
  }
  const Table& put(const std::string& blob, Table table) {
    ++parses_;
    return tables_[blob] = std::move(table);
  }
  std::uint64_t hits() const { return hits_; }
  std::uint64_t parses() const { return parses_; }

 private:
  parser::SemanticParser& parser_;
  std::unordered_map<std::string, Table> tables_;
  std::uint64_t hits_ = 0, parses_ = 0;
};

// Merges the symbols of `path` as the commit has it into `into`.
void symbols_at(git_repository* repo, Cache& cache, git_commit* commit, std::string_view path, Table& into);
// Exported names first, then the others, each part in byte order.
std::vector<std::string> rank(std::vector<std::pair<std::string, bool>> entries);
// The delta of a commit against its one parent; empty when anything fails.
Delta of_commit(git_repository* repo, Cache& cache, git_commit* commit);

}  // namespace symbols

// What a report's assembly counted, for the benchmark.
struct Counters {
  std::uint64_t cache_hits = 0;
  std::uint64_t parses = 0;
};

// The report of one repository; problems end it early and are kept in it.
RepoReport for_repo(const std::filesystem::path& root, const std::optional<std::string>& branch, std::uint64_t since,
                    std::uint64_t until, const why::history::Histories& histories, Counters* counters = nullptr);

// `zelk dispatch`'s options.
struct Options {
  std::optional<std::string> since;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};

// What the command prints and its status.
struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
};

// The failure output: the JSON error object on standard output with
// `json`, else "✗ {message}" on standard error; status 1.
Outcome failure(std::string_view message, bool json);

// Writes a document to a user's `--out` path, created or truncated.
// The error is the system's text.
Result<void> write_out(const std::filesystem::path& path, std::string_view text);

// The `zelk dispatch` body; `colour` styles the terminal view.
Outcome run(const Options& options, const repo::Context& context, const why::history::Histories& histories,
            bool colour, Counters* counters = nullptr);

}  // namespace zelk::dispatch
