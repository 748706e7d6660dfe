/*
 * Gathers the repository, ref-log and token rows of a node from its data directory, reads its
 * report state, and turns all of them into JSON. The ref logs are loaded once by read_reflogs, and
 * the resulting map is handed to the repository and ref-log gatherers, so both can work from the
 * same reading. Failures are treated in two ways: an unreadable log, ref snapshot or directory
 * leaves an empty or zero value in the result, while a bad token ledger or state file is returned
 * as an error. The record shapes near the top are the one place where JSON names are tied to
 * struct members.
 */
#include "node/node_report/report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "node/node_tokens/tokens.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/time.hpp"

namespace zelk::node_report {

namespace stdfs = std::filesystem;

namespace {

// The shape is a function-local static, built on first use and shared by later calls. A nullable
// member that is unset is written as JSON null, so the key is still present.
const json::Record<RepoRow>& repo_shape() {
  static const json::Record<RepoRow> r{{.type_name = "struct RepoRow"},
                                       {json::field("name", &RepoRow::name, json::as_text, json::Need::required),
                                        json::field("refs", &RepoRow::refs, json::as_u64, json::Need::required),
                                        json::field("size_bytes", &RepoRow::size_bytes, json::as_u64, json::Need::required),
                                        json::nullable("last_push_at", &RepoRow::last_push_at, json::as_text)}};
  return r;
}

// The JSON names "old" and "new" differ from the members old_id and new_id; a change to either
// side must be made here.
const json::Record<ReflogRow>& reflog_shape() {
  using R = ReflogRow;
  static const json::Record<ReflogRow> r{{.type_name = "struct ReflogRow"},
                                         {json::field("seq", &R::seq, json::as_u64, json::Need::required),
                                          json::field("repo", &R::repo, json::as_text, json::Need::required),
                                          json::field("ref", &R::ref, json::as_text, json::Need::required),
                                          json::nullable("old", &R::old_id, json::as_text),
                                          json::field("new", &R::new_id, json::as_text, json::Need::required),
                                          json::field("who", &R::who, json::as_text, json::Need::required),
                                          json::field("at", &R::at, json::as_text, json::Need::required),
                                          json::field("entry_hash", &R::entry_hash, json::as_text, json::Need::required),
                                          json::nullable("prev_hash", &R::prev_hash, json::as_text),
                                          json::field("signature", &R::signature, json::as_text, json::Need::required)}};
  return r;
}

const json::Record<TokenRow>& token_shape() {
  using T = TokenRow;
  static const json::Record<TokenRow> r{{.type_name = "struct TokenRow"},
                                        {json::field("id", &T::id, json::as_text, json::Need::required),
                                         json::field("label", &T::label, json::as_text, json::Need::required),
                                         json::field("scope", &T::scope, json::as_text, json::Need::required),
                                         json::nullable("repo", &T::repo, json::as_text),
                                         json::field("created_at", &T::created_at, json::as_text, json::Need::required),
                                         json::nullable("expires_at", &T::expires_at, json::as_text),
                                         json::nullable("last_used_at", &T::last_used_at, json::as_text),
                                         json::field("revoked", &T::revoked, json::as_bool, json::Need::required)}};
  return r;
}

// Null reads as no marks, and anything else that is not an object is a type error. Members are
// walked one by one so that a repeated key is refused: {"a":1,"a":2} fails at the second value
// instead of one mark silently winning.
Result<std::map<std::string, std::uint64_t>> read_marks(const json::Node& node) {
  std::map<std::string, std::uint64_t> out;
  if (node.kind == json::Node::Kind::Null) return out;
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  for (const auto& [key, value] : node.members) {
    if (out.contains(key)) return std::unexpected(json::at(Error{"duplicate field `" + key + "`"}, value.pos));
    std::uint64_t v = 0;
    ZELK_TAKE(v, json::as_u64(value));
    out.emplace(key, v);
  }
  return out;
}

struct WriteMarks {
  Json operator()(const std::map<std::string, std::uint64_t>& marks) const {
    // Starting from an explicit object makes an empty map come out as {}; a default Json would
    // stay null.
    Json j = Json::object();
    for (const auto& [k, v] : marks) j[k] = v;
    return j;
  }
};

// Only schema_version is required: {"schema_version":1} reads as a state with no marks, while {}
// is an error.
const json::Record<ReportState>& state_shape() {
  using S = ReportState;
  static const json::Record<ReportState> r{
      {.type_name = "struct ReportState"},
      {json::field("schema_version", &S::schema_version, json::as_u32, json::Need::required),
       json::nullable("name", &S::name, json::as_text), json::nullable("url", &S::url, json::as_text),
       json::field("high_water", &S::high_water, read_marks, json::Need::optional, WriteMarks{}),
       json::nullable("last_reported_at", &S::last_reported_at, json::as_i64)}};
  return r;
}

}  // namespace

Json to_json(const RepoRow& row) { return repo_shape().write(row); }
Json to_json(const ReflogRow& row) { return reflog_shape().write(row); }
Json to_json(const TokenRow& row) { return token_shape().write(row); }
Json to_json(const ReportState& state) { return state_shape().write(state); }

Result<ReportState> read_state(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return state_shape().read(*node);
}

// Gives a usable text for any input, so callers need no error path; the cost is that an epoch time
// in a row may also stand for a value that could not be formatted.
std::string rfc3339(std::int64_t unix_seconds) {
  auto text = time::format_rfc3339_seconds(unix_seconds, true);
  return text ? *text : std::string("1970-01-01T00:00:00Z");
}

// Adds up file sizes recursively. A directory that cannot be opened counts as 0, an entry that
// vanishes before lstat is skipped, and a directory's own size is not added, only its contents.
std::uint64_t dir_size(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  // Unsigned addition would wrap, so the room left is tested before adding and the total stops at
  // UINT64_MAX.
  auto add = [&](std::uint64_t n) { total = total > UINT64_MAX - n ? UINT64_MAX : total + n; };
  // increment(ec) reports an error instead of throwing; a listing that fails midway keeps the
  // total reached so far.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // lstat does not follow symbolic links: a link counts with its own size, and a link back to a
    // parent cannot cause endless recursion.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) add(dir_size(it->path()));
    else add(static_cast<std::uint64_t>(st.st_size));
  }
  return total;
}

ReflogMap read_reflogs(const node_store::NodeStore& store) {
  ReflogMap out;
  for (const auto& id : store.list()) {
    auto dir = store.repo_path(id);
    if (!dir) continue;
    auto entries = node_reflog::read_entries(*dir);
    // A log that cannot be read is kept as an empty list, so the repository still has its key and
    // is counted by callers that use the map's size.
    out.emplace(id, entries ? std::move(*entries) : std::vector<node_reflog::SignedRefEntry>{});
  }
  return out;
}

std::vector<RepoRow> gather_repos(const node_store::NodeStore& store, const ReflogMap& logs) {
  std::vector<RepoRow> rows;
  for (const auto& id : store.list()) {
    RepoRow row;
    row.name = id;
    // A failed snapshot or path lookup leaves the 0 default; the repository still gets its row.
    if (auto snap = store.snapshot_refs(id)) row.refs = snap->size();
    if (auto dir = store.repo_path(id)) row.size_bytes = dir_size(*dir);
    // Takes the last entry as the latest push, which relies on the log being in append order.
    // Without entries the field stays null.
    if (auto it = logs.find(id); it != logs.end() && !it->second.empty()) row.last_push_at = rfc3339(it->second.back().ts);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Marks are inclusive: each is the highest seq already dealt with, so with {"alpha": 1} and
// entries 0, 1, 2 only seq 2 is returned.
std::vector<ReflogRow> gather_reflog(const ReflogMap& logs, const std::map<std::string, std::uint64_t>& high_water,
                                     std::uint64_t limit) {
  std::vector<ReflogRow> rows;
  for (const auto& [id, entries] : logs) {
    auto mark = high_water.find(id);
    for (const auto& e : entries) {
      // A missing mark must not be treated as 0, because seq starts at 0 and the first entry would
      // be skipped.
      if (mark != high_water.end() && e.seq <= mark->second) continue;
      // The limit is shared by all repositories and counts only rows past their marks. Entries go
      // oldest first, so a cut leaves a gap-free run: 650 new entries with a limit of 500 give seq
      // 0 to 499, and the rest can follow once the mark has moved.
      if (rows.size() >= limit) return rows;
      ReflogRow row;
      row.seq = e.seq;
      row.repo = e.repo_id;
      row.ref = e.ref;
      // The all-zero id marks a ref that did not exist before, and is shown as null.
      if (e.old_id != node_store::kZeroId) row.old_id = e.old_id;
      row.new_id = e.new_id;
      row.who = e.signer;
      row.at = rfc3339(e.ts);
      row.entry_hash = e.entry_hash();
      if (!e.prev.empty()) row.prev_hash = e.prev;
      row.signature = e.sig;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

Result<std::vector<TokenRow>> gather_tokens(const stdfs::path& data_dir) {
  node_tokens::Ledger ledger;
  ZELK_TAKE(ledger, node_tokens::load(data_dir));
  std::vector<TokenRow> rows;
  for (const auto& r : ledger.tokens) {
    TokenRow row;
    row.id = r.id;
    row.label = r.label;
    row.scope = r.scope;
    row.repo = r.repo;
    row.created_at = rfc3339(r.created_at);
    if (r.expires_at) row.expires_at = rfc3339(*r.expires_at);
    if (r.last_used_at) row.last_used_at = rfc3339(*r.last_used_at);
    row.revoked = r.revoked;
    rows.push_back(std::move(row));
  }
  // Newest first, then by id so that equal times have a fixed order. Comparing the texts works
  // because they share one UTC layout with the largest unit first.
  std::stable_sort(rows.begin(), rows.end(), [](const TokenRow& a, const TokenRow& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id < b.id;
  });
  return rows;
}

Result<ReportState> load_state(const stdfs::path& data_dir) {
  stdfs::path path = data_dir / ".node-report.json";
  auto text = fs::read_file(path);
  if (!text) {
    // Only a missing file means a fresh state. Other read errors and unparsable content are
    // returned, since falling back to defaults would forget the marks and offer old rows again.
    if (text.error().reason == Reason::not_found) return ReportState{};
    return fail("read " + path.string() + ": " + text.error().message);
  }
  auto state = read_state(*text);
  if (!state) return fail("parse " + path.string() + ": " + state.error().message);
  return state;
}

}  // namespace zelk::node_report
