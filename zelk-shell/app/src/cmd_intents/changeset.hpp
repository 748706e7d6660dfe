#pragma once
// The change set an intent row may carry: the files, and within each file the
// symbols, that the intent covers. One reader and one writer serve the log,
// the page's arguments and values built in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::intents {

struct ChangesetSymbol {
  std::string identifier;
  std::string kind;
  std::string change;
  friend bool operator==(const ChangesetSymbol&, const ChangesetSymbol&) = default;
};

struct ChangesetFile {
  std::string path;
  std::string status;  // "A", "M", "D", or whatever the writer put there
  std::optional<std::uint64_t> additions;
  std::optional<std::uint64_t> deletions;
  std::vector<ChangesetSymbol> symbols;
  std::optional<std::string> commit;
  std::optional<std::string> base;
  bool remote_only = false;
  friend bool operator==(const ChangesetFile&, const ChangesetFile&) = default;
};

struct Changeset {
  std::vector<ChangesetFile> files;
  std::optional<std::string> block_id;
  std::optional<std::string> source;
  std::optional<std::uint64_t> captured_at;
  friend bool operator==(const Changeset&, const Changeset&) = default;
};

// A file of just a path and a status; a change set of a source and a time.
inline ChangesetFile file_with(std::string path, std::string status) {
  ChangesetFile f;
  f.path = std::move(path);
  f.status = std::move(status);
  return f;
}
inline Changeset changeset_with(std::string source, std::uint64_t captured_at) {
  Changeset c;
  c.source = std::move(source);
  c.captured_at = captured_at;
  return c;
}

// An object, or an array of the values in field order (trailing ones may be
// left off); a key given twice, a missing `path`/`identifier`, or a value of
// the wrong type fails the whole record.
zelk::Result<ChangesetSymbol> read_symbol(const zelk::json::Node& node);
zelk::Result<ChangesetFile> read_file(const zelk::json::Node& node);
zelk::Result<Changeset> read_changeset(const zelk::json::Node& node);
zelk::Result<Changeset> read_changeset(const zelk::Json& value);

// Field order; a file leaves out empty `symbols`, unset `commit`/`base` and a
// false `remote_only`.
zelk::Json to_json(const ChangesetSymbol& symbol);
zelk::Json to_json(const ChangesetFile& file);
zelk::Json to_json(const Changeset& changeset);

}  // namespace zelk_shell::intents
