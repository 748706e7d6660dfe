#pragma once
// `.zelk/conflicts.jsonl`: the conflict records of a repository, one per
// syntax node that has two competing versions, and the page's commands to
// open, resolve and list them. The command-line tool's merge driver and live
// sync append to the same file in the same format; every writer takes the
// file's side lock around its read, change and write, so no writer loses
// another's record, and lines this reader cannot read are carried through.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::conflicts {

template <class T>
using Out = std::expected<T, std::string>;

struct ConflictedNode {
  std::string id;
  std::string file;
  std::string identifier;
  std::string base_hash;
  std::string ours;
  std::string theirs;
  std::string ours_agent;
  std::string theirs_agent;
  std::uint64_t opened_at = 0;
  std::optional<std::uint64_t> resolved_at;
  std::optional<std::string> resolved_in_commit;
  std::optional<std::string> resolution_body;
  bool operator==(const ConflictedNode&) const = default;
};

struct RecordConflictArgs {
  std::string file;
  std::string identifier;
  std::string base_hash;
  std::string ours;
  std::string theirs;
  std::string ours_agent;
  std::string theirs_agent;
};

struct ResolveConflictArgs {
  std::string conflict_id;
  std::string strategy;
  std::optional<std::string> custom_body;
  std::optional<std::string> resolved_in_commit;
};

// The record as one compact line's value: twelve keys in order, absent
// optional ones left out.
zelk::Json to_json(const ConflictedNode& node);
// One line's record; nullopt for a line that is not one.
std::optional<ConflictedNode> parse_line(std::string_view line);

// Either form of the arguments: an object with the keys, or an array of all
// the values in order.
zelk::Result<RecordConflictArgs> read_record_args(const zelk::json::Node& node);
zelk::Result<ResolveConflictArgs> read_resolve_args(const zelk::json::Node& node);

// `.zelk/conflicts.jsonl` joined onto the root as given.
std::filesystem::path store_path(const std::filesystem::path& root);

// Every readable record in file order; a missing file gives none.
Out<std::vector<ConflictedNode>> read_all(const std::filesystem::path& root);

// The open record on the node: the first one already there, or a new one
// opened at `now` (seconds) and appended. `created` tells which.
struct Opened {
  ConflictedNode node;
  bool created = false;
};
Out<Opened> record(const std::filesystem::path& root, const RecordConflictArgs& args, std::uint64_t now);

// Resolves the first record with the id; its line is replaced in place and
// every other line stays as it was.
Out<ConflictedNode> resolve(const std::filesystem::path& root, const ResolveConflictArgs& args, std::uint64_t now);

}  // namespace zelk_shell::conflicts
