/*
 * Carries logged intents to the cloud service, one row at a time or as the whole log in batches.
 * Both routes resolve the origin and token first, add declared write paths to the rows, wrap them
 * with repository and branch, and POST the result. When a request gets no 2xx answer, the same
 * body goes to the outbox, so a later pass needs nothing rebuilt. Without a token, nothing is sent
 * or queued.
 */
#include "signed/intent_sync/intent_sync.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "zelk/repo.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/http.hpp"
#include "zelk/text.hpp"

namespace zelk::intent_sync {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kBatch = 100;

Json sync_body(const std::string& slug, const std::optional<std::string>& branch, Json intents) {
  Json body = Json::object();
  body["repo_full_name"] = slug;
  body["branch"] = branch ? Json(*branch) : Json(nullptr);
  body["intents"] = std::move(intents);
  return body;
}

// A clock before the epoch gives a negative count, which the unsigned cast would turn into a huge
// time, so it becomes 0.
std::uint64_t now_ms(const repo::Context& context) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One POST of a sync body; the response when it came back 2xx.
std::optional<http::Response> send(const SyncSetup& setup, const CloudTarget& to, const Json& body,
                                   std::chrono::milliseconds timeout) {
  cloud_endpoint::CloudClient client = cloud_endpoint::cloud_http_client(setup.config, setup.context);
  client.timeout = timeout;
  http::Request request;
  request.method = "POST";
  request.url = to.origin + "/api/v1/live/intents";
  request.headers.push_back({"Authorization", "Bearer " + to.token, true});
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = json::dump(body);
  auto response = client.send(std::move(request));
  // Transport failures and statuses outside 200 to 299 look the same to the callers: both mean
  // that the body has to be queued.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return std::move(*response);
}

Result<stdfs::path> queue(const SyncSetup& setup, const stdfs::path& root, const Json& body) {
  return outbox::enqueue(root, outbox::OutboxKind::intent, body, now_ms(setup.context));
}

}  // namespace

Json BackfillReport::to_json() const {
  Json j = Json::object();
  j["read"] = read;
  j["stored"] = stored;
  j["queued_batches"] = queued_batches;
  return j;
}

// The token decides whether there is a target at all; the origin alone cannot prevent one, because
// it has a fallback.
std::optional<CloudTarget> cloud(const SyncSetup& setup) {
  auto token = cloud_endpoint::token(setup.context, setup.config.cloud_api_token);
  if (!token) return std::nullopt;
  return CloudTarget{cloud_endpoint::origin_or_public(setup.context, setup.config.cloud_url), std::move(*token)};
}

std::optional<std::string> branch_of(const stdfs::path& path) {
  auto repo = git::open(path);
  if (!repo) return std::nullopt;
  auto name = git::head_shorthand(repo->get());
  if (!name) return std::nullopt;
  // Checked after the name is known, so a detached HEAD gives the fixed text whatever shorthand
  // was reported.
  if (git::head_detached(repo->get())) return std::string("HEAD");
  // The name goes into a JSON body, and JSON text must be UTF-8. A branch name in other bytes is
  // therefore sent as null.
  if (!json::is_valid_utf8(*name)) return std::nullopt;
  return name;
}

// Best effort: whatever is missing, unreadable or of the wrong type returns the row unchanged, so
// enrichment cannot stop a send. An existing `writes_paths` wins even when it is an empty array.
Json enriched(const Json& row, const stdfs::path& root) {
  if (!row.is_object() || row.contains("writes_paths")) return row;
  // `contains` has to come first, because `[]` on a const object must not be used with an absent
  // key.
  if (!row.contains("signed_block_id") || !row["signed_block_id"].is_string()) return row;
  const std::string id(text::trim(row["signed_block_id"].get<std::string>()));
  // The id names one file of the block directory, nothing beside it.
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return row;
  }
  auto bytes = fs::read_file(repo::Layout(root).blocks() / (id + ".json"));
  if (!bytes) return row;
  auto block = json::parse(*bytes);
  static const Json::json_pointer kWrites("/declared_impacts/writes_paths");
  if (!block || !block->contains(kWrites) || !block->at(kWrites).is_array()) return row;
  // Entries that are no strings or are blank after trimming are dropped: `["a.rs", " ", 3]`
  // becomes `["a.rs"]`. If nothing is left, the row gets no key rather than an empty array.
  Json writes = Json::array();
  for (const Json& w : block->at(kWrites)) {
    if (!w.is_string()) continue;
    std::string path(text::trim(w.get<std::string>()));
    if (!path.empty()) writes.push_back(std::move(path));
  }
  if (writes.empty()) return row;
  Json out = row;
  out["writes_paths"] = std::move(writes);
  return out;
}

void push(const SyncSetup& setup, const Json& row, const stdfs::path& root) {
  auto to = cloud(setup);
  if (!to) return;
  Json intents = Json::array();
  intents.push_back(enriched(row, root));
  // The slug comes from the context's working directory, the branch from `root`. The body is kept
  // in a variable because the same value is queued if the send fails.
  const Json body = sync_body(repo_slug::of_cwd(setup.context.cwd), branch_of(root), std::move(intents));
  // Ignored when the queue cannot take it either: the row stays in the local
  // intent log, and a backfill sends it.
  if (!send(setup, *to, body, std::chrono::seconds(4))) (void)queue(setup, root, body);
}

Result<BackfillReport> backfill(const SyncSetup& setup, const stdfs::path& root) {
  auto to = cloud(setup);
  if (!to) return std::unexpected(std::string("not signed in to Zelk Cloud \u2014 run `zelk login` first"));
  const stdfs::path log = repo::Layout(root).intent_log();
  fs::ReadOptions options;
  // Raises the read limit to 1 GiB (2^30 bytes), since the whole log is held in memory at once.
  options.max_bytes = std::size_t{1} << 30;
  auto text = fs::read_file(log, options);
  if (!text) return std::unexpected("could not read " + log.string() + ": " + text.error().message);

  std::vector<Json> rows;
  // `rest` and `line` are views into `*text`, which must stay alive and unchanged until the loop
  // ends.
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // On a last line without a newline `nl` is `npos`, so `substr` takes all that remains and the
    // next statement empties `rest`, which ends the loop.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto row = json::parse(line);
    // Lines that do not parse, or that have no usable intent text, are passed over without an
    // error and do not count in `read`.
    if (!row || !row->is_object() || !row->contains("intent") || !(*row)["intent"].is_string()) continue;
    if (text::trim((*row)["intent"].get<std::string>()).empty()) continue;
    rows.push_back(std::move(*row));
  }
  BackfillReport report;
  report.read = rows.size();
  const std::string slug = repo_slug::of_cwd(setup.context.cwd);
  const auto branch = branch_of(root);
  // 250 rows give the ranges 0 to 99, 100 to 199 and 200 to 249; the `std::min` below cuts the
  // last one short.
  for (std::size_t start = 0; start < rows.size(); start += kBatch) {
    Json intents = Json::array();
    for (std::size_t i = start; i < std::min(rows.size(), start + kBatch); ++i) intents.push_back(enriched(rows[i], root));
    const Json body = sync_body(slug, branch, std::move(intents));
    auto response = send(setup, *to, body, std::chrono::seconds(30));
    if (!response) {
      // A batch neither sent nor queued is the error, never counted as queued;
      // the rows stay in the log for the next backfill.
      if (auto queued = queue(setup, root, body); !queued)
        return std::unexpected("could not send a batch of intents, nor queue it: " + queued.error().message);
      ++report.queued_batches;
      continue;
    }
    auto answer = json::parse(response->body);
    // A 2xx answer counts as delivered whatever its body says. Only an unsigned integer adds to
    // the total, so `3.5` or a missing field adds nothing and is no error.
    if (answer && answer->is_object() && answer->contains("stored") && (*answer)["stored"].is_number_unsigned()) {
      report.stored += (*answer)["stored"].get<std::uint64_t>();
    }
  }
  return report;
}

}  // namespace zelk::intent_sync
