#pragma once
// Change ids: a short label of a commit that depends on its tree and on the
// intent that governed it (the latest one logged at or before the commit's
// time), never on its hash, so a commit rewritten with the same content keeps
// its label. Nothing is stored; ids are derived afresh from git and the
// repository's intent log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::changes {

struct IntentLogLine {
  std::int64_t timestamp = 0;
  std::string intent;
};

struct ChangeIdRow {
  std::string commit_sha;  // as the caller named it
  std::string change_id;
};

zelk::Json to_json(const ChangeIdRow& row);

// The rows of `.zelk/intent_log.jsonl` sorted by time (stable); an unreadable
// log or one that is not UTF-8 gives none.
std::vector<IntentLogLine> read_intents(const std::filesystem::path& root);
// The commit's tree and commit time, through git; nullopt when git says no.
std::optional<std::string> tree_hash(const std::filesystem::path& root, const std::string& commit);
std::optional<std::int64_t> commit_ts(const std::filesystem::path& root, const std::string& commit);
// The intent of the last line logged at or before `ts`; "" when none is.
std::string governing_intent(const std::vector<IntentLogLine>& sorted, std::int64_t ts);
// Ten lower-case base32 characters of the SipHash-1-3 of the two texts.
std::string derive_change_id(std::string_view intent, std::string_view tree);

// The ids of the commits whose tree resolves, in the order given.
std::vector<ChangeIdRow> list(const std::filesystem::path& root, const std::vector<std::string>& commits);
// One commit's id; "git: cannot resolve tree for {}" when its tree does not resolve.
std::expected<ChangeIdRow, std::string> resolve(const std::filesystem::path& root, const std::string& commit);

}  // namespace zelk_shell::changes
