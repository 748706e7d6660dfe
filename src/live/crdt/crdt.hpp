#pragma once
// CRDT documents of the collaboration mode: the updates exchanged with the
// cloud service (`/api/v2/crdt/push`, `/api/v2/crdt/pull`) and the cursors
// of `.zelk/crdt/cursor.json`, one per branch. Errors of the exchanges are
// the plain texts "not connected", "no cloud token", "network: …",
// "HTTP <status> <reason>" and "parse: …".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::crdt {

// A document's key: "<branch>::file::<path>::".
std::string doc_key(std::string_view branch, std::string_view path);

// One local change ready to send (never stored).
struct CrdtUpdate {
  std::string doc_key;
  std::string kind = "file";
  std::string file_path;
  std::string update_b64;        // the incremental update, Yjs encoding v1, Base64
  std::string state_vector_b64;  // the document's state vector after it
  std::optional<std::string> function_name;
};

// One operation pulled from the cloud.
struct PulledOp {
  std::int64_t op_id = 0;
  std::string doc_id;
  std::string update_b64;
  std::string kind;       // empty when absent
  std::string file_path;  // empty when absent
  std::optional<std::string> function_name;
};
// Requires op_id, doc_id and update_b64; a key given twice is refused.
Result<PulledOp> read_pulled_op(const json::Node& node);

struct CrdtCursors {
  std::map<std::string, std::int64_t> by_branch;
};
// The stored cursors of `<base>/.zelk/crdt/cursor.json`; empty when missing or damaged.
CrdtCursors load_cursors(const std::filesystem::path& base);
// Rewrites the cursor file whole (compact JSON); a failure is given back for
// callers that log it, and leaves the previous file.
Result<void> save_cursors(const std::filesystem::path& base, const CrdtCursors& cursors);

// Where the exchanges go: ZELK_CLOUD_URL or the stored address, and a token
// (ZELK_CLOUD_TOKEN, or the stored one for the stored address only).
struct CloudCreds {
  std::string origin;  // without trailing "/"
  std::string token;
  std::optional<std::string> pinned_cert_sha256;
};
Result<CloudCreds> cloud_creds(const repo::Context& context);

inline constexpr std::chrono::milliseconds kExchangeTimeout{20000};

// POSTs {repo, branch, kind, file_path, function_name, update_b64, state_vector_b64}.
Result<void> push_update(const repo::Context& context, std::string_view branch, const CrdtUpdate& update);

struct Pulled {
  std::vector<PulledOp> ops;
  std::int64_t cursor = 0;  // the reply's, else the one sent
};
Result<Pulled> pull_ops(const repo::Context& context, std::string_view branch, std::int64_t since);

// Whether a path (relative to the repository root, resolved against the
// context's directory for its size) takes part in the collaboration mode:
// not under build or secret directories, no secret file names, no binary or
// key extensions, at most 5 MiB.
bool is_crdt_eligible(const repo::Context& context, const std::filesystem::path& path);
inline constexpr std::uintmax_t kMaxDocumentBytes = 5u * 1024 * 1024;

}  // namespace zelk::crdt
