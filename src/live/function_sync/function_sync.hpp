#pragma once
// Function-body sync with teammates through the sync target: the bodies of
// a file's functions are pushed in one request (queued in the outbox when the
// target cannot be reached or fails with a 5xx), teammates' bodies are pulled
// and spliced into the working tree one definition at a time, and another
// branch's bodies are classified against the local files for a merge.
// Functions are found by name through the text rules of the parser
// (`defines_symbol`, `extract_function_body`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::function_sync {

struct SyncFunctionPayload {
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::string body;  // empty when the body travels sealed
  std::optional<std::string> body_ciphertext_b64;
  std::optional<std::string> body_nonce_b64;
  std::optional<std::int32_t> body_key_version;
  std::optional<std::string> parent_hash;
  std::optional<std::string> external_id;
};
// Absent optional fields are left out.
Json to_json(const SyncFunctionPayload& payload);

// "fnsync:" and the first 32 hex digits of the SHA-256 of repository, branch,
// file, function and hash, each followed by one zero byte.
std::string external_id(std::string_view repo, std::string_view branch, std::string_view file_path,
                        std::string_view function_name, std::string_view content_hash);

// A path received from teammates as a file under `cwd`: refused when it is
// absolute, empty, climbs with "..", names `.git` or `.zelk` (in any letter
// case; a peer could rewrite the repository's policy), or runs through a
// link that stands on disk (nothing is ever written through one).
std::optional<std::filesystem::path> contain_sync_path(const std::filesystem::path& cwd, std::string_view path);

// `.zelk/live/parent_hashes.json`: "<file>::<function>" to the content hash
// last pulled; empty when missing or unreadable.
std::map<std::string, std::string> load_parent_hashes(const std::filesystem::path& root);
// Adds `pulled` to the file under its side-file lock, re-read there, so two
// workers of one checkout keep each other's entries.
void record_parent_hashes(const std::filesystem::path& root, const std::map<std::string, std::string>& pulled);

// One payload per named node of the file whose body the text rules find;
// `file_path` as the caller names it, read under the context's directory.
Result<std::vector<SyncFunctionPayload>> payloads_for_file(const repo::Context& context, const std::string& file_path);

// Queues a push body as a `sync_push` outbox entry (once per set of function
// versions) and gives the number of pushes pending.
Result<std::size_t> queue_failed_push(const repo::Context& context, const Json& body);

struct PushOptions {
  std::uint64_t build_budget_secs = 30;
};
// Records the bodies in the function history, checks the privacy dial and
// the token, prepares copies (parent hash, external id, sealing), runs the
// build checks and posts everything in one request to
// /api/v1/live/sync/push. The reply, or one error text (see the code for
// each outcome).
Result<Json> push_function_bodies(const repo::Context& context, const std::vector<SyncFunctionPayload>& payloads,
                                  const PushOptions& options = {});

// GET /api/v1/live/sync/pull for this repository and branch. `trace`, when
// given, receives the request and the first 400 bytes of the reply.
Result<Json> pull_function_bodies(const repo::Context& context, bool allow_red, std::ostream* trace = nullptr);
// GET /api/v1/live/merge for another branch.
Result<Json> pull_branch_for_merge(const repo::Context& context, std::string_view source_branch);

// A row's plain text: the sealed body when the active key opens it, else a
// non-empty `body`; none otherwise.
std::optional<std::string> pulled_body(const repo::Context& context, const Json& row);

// The text of the first definition of `name`: what extraction gives, except
// that a definition opening an indented block ends with its block (not at a
// brace inside it) and closing blank lines are left out. Pushes, merges and
// splices all take a function's text this way, so what one side sends is
// what the other side replaces.
std::optional<std::string> function_text(std::string_view text, std::string_view name);

// The text with the first definition of `name` replaced by `body`; none when
// no line defines the name. The result ends with "\n" and uses only "\n".
std::optional<std::string> splice_function(std::string_view text, std::string_view name, std::string_view body);
// The same; "Function '{}' not found in file" without a definition.
Result<std::string> splice_function_public(std::string_view text, std::string_view name, std::string_view body);

struct ApplyResult {
  std::size_t applied = 0;
  std::size_t skipped = 0;
  std::vector<std::string> conflicts;
};
// Writes each row's body into its file under the context's directory, in
// order: spliced over the old definition, appended after a blank line when
// the file has none, or as a new file. Every changed file is snapshotted
// first; rewrites are atomic and keep the file's mode. A row is skipped when
// its path is refused, it has no body, its file is not text, the file changed
// on disk while the row was being spliced, or the write failed. With
// `crdt_mode` nothing is written and every usable row counts as applied.
// `before_write`, when given, is called with each file just before its
// rewrite (after it was read and spliced).
ApplyResult apply_pulled_functions(const repo::Context& context, const std::vector<Json>& rows, bool crdt_mode,
                                   const std::function<void(const std::filesystem::path&)>& before_write = {});

// One file's scaffold: for code the text with each function replaced by
// "/* __ZELK_FN_PLACEHOLDER::<name> */", for configuration and text files the
// whole text.
struct ScaffoldPushPayload {
  std::string file_path;
  std::string content_hash;  // SHA-256 of content, hex
  std::string content;
  std::string file_type;  // "code", "json", "yaml", "toml" or "text"
};
// The scaffold of a file under the context's directory; none for a binary
// file, one that does not read as text, and environment files, whose values
// are secrets that never leave the machine.
std::optional<ScaffoldPushPayload> build_scaffold(const repo::Context& context, const std::string& file_path);
// POST /api/v1/live/scaffolds/push; {"pushed":0} at once for none. Not
// queued on failure: the next save sends them again.
Result<Json> push_scaffolds(const repo::Context& context, const std::vector<ScaffoldPushPayload>& scaffolds);

struct MergeNew {
  std::string file_path, function_name, body, pushed_by;
};
struct MergeIdentical {
  std::string file_path, function_name;
};
struct MergeConflict {
  std::string file_path, function_name, local_body, incoming_body, pushed_by;
};
using MergeAction = std::variant<MergeNew, MergeIdentical, MergeConflict>;
// One action per row whose path is admitted, in row order.
std::vector<MergeAction> classify_merge(const repo::Context& context, const std::vector<Json>& rows);

}  // namespace zelk::function_sync
