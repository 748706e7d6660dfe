/*
 * Builds a signed report of a node's repositories, ref-log rows and tokens, checks it as a
 * receiver would, and posts it to the cloud. run_report loads the saved state, gathers the rows,
 * signs the canonical JSON and then passes the finished body through verify_wire and
 * verify_entries before anything is sent. The state file keeps the name, the URL and a high-water
 * mark per repository. The marks move after a 2xx answer and not before, so rows from a dry run or
 * a failed send stay due for the next report.
 */
#include "node/node_report/cloud_report.hpp"

#include <nlohmann/json.hpp>

#include "node/node_store/node_store.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/time.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::node_report {

namespace stdfs = std::filesystem;

namespace {

// 400 characters at most, then "…".
std::string truncate(std::string_view text) {
  // Counts UTF-8 sequences while at counts bytes, so the cut cannot fall inside a character. A
  // text of exactly 400 characters ends the loop before the check and is returned whole.
  std::size_t count = 0, at = 0;
  while (at < text.size()) {
    if (count == 400) return std::string(text.substr(0, at)) + "…";
    std::size_t len = json::utf8_sequence_length(text.substr(at));
    // A length of 0 still moves on by one byte; otherwise the loop would never end.
    at += len ? len : 1;
    ++count;
  }
  return std::string(text);
}

// The node id is the public key itself in base64url, so a report can be checked without looking a
// key up. Encoding, length and key validity are tested in turn, each with its own message.
Result<zelk_attestation::VerifyingKey> key_from_node_id(std::string_view node_id) {
  auto bytes = crypto::base64url_decode_strict(node_id);
  if (!bytes) return fail("node_id is not base64url: " + bytes.error().message);
  if (bytes->size() != 32) return fail("node_id decodes to " + std::to_string(bytes->size()) + " bytes, expected 32");
  auto key = zelk_attestation::VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!key) return fail("node_id is not an Ed25519 key: " + key.error().message());
  return *key;
}

}  // namespace

// Leaves out the signature, which run_report adds after signing this object. verify_wire reads
// these key names back, so a renamed key has to change in both places.
Json to_json(const NodeReport& r) {
  Json j = Json::object();
  j["node_id"] = r.node_id;
  j["name"] = r.name;
  j["version"] = r.version;
  // An unset URL is written as null and not left out, so the key is present in every report.
  j["url"] = r.url ? Json(*r.url) : Json(nullptr);
  j["reported_at"] = r.reported_at;
  Json repos = Json::array(), reflog = Json::array(), tokens = Json::array();
  for (const auto& x : r.repos) repos.push_back(to_json(x));
  for (const auto& x : r.reflog) reflog.push_back(to_json(x));
  for (const auto& x : r.tokens) tokens.push_back(to_json(x));
  j["repos"] = repos;
  j["reflog"] = reflog;
  j["tokens"] = tokens;
  j["key_id"] = r.key_id;
  return j;
}

// Writes the whole state and not a change to it, so callers start from the loaded state; a fresh
// one would drop the saved marks.
Result<void> save_state(const stdfs::path& data_dir, const ReportState& state) {
  stdfs::path path = data_dir / ".node-report.json";
  // Locked like the ledger, so two writers of the marks never undo each other.
  auto lock = fs::FileLock::acquire(data_dir / ".node-report.lock");
  if (!lock) return fail("lock " + (data_dir / ".node-report.lock").string() + ": " + lock.error().message);
  if (auto w = fs::write_bytes(path, json::dump_pretty(to_json(state)) + "\n"); !w)
    return fail("write " + path.string() + ": " + w.error().message);
  return {};
}

// Checks the report's signature with the key that the report itself names, then fills a NodeReport
// with node_id, key_id and the ref-log rows. The other fields keep their defaults, so the result
// is fit for verify_entries but not for sending again. Success shows that the holder of that key
// signed the content, not that the node is a known one.
Result<NodeReport> verify_wire(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("report is not JSON: " + parsed.error().message);
  Json object = *parsed;
  if (!object.is_object()) return fail("report is not a JSON object");
  if (!object.contains("signature")) return fail("report has no signature");
  if (!object["signature"].is_string()) return fail("report signature is not a string");
  std::string sig_text = object["signature"].get<std::string>();
  // The signature cannot cover itself. run_report signs the object before adding this key, so it
  // has to go before the canonical text is rebuilt.
  object.erase("signature");
  auto sig = zelk_attestation::SignatureBytes::from_b64(sig_text);
  if (!sig) return fail("report signature: " + sig.error().message());
  if (!object.contains("node_id") || !object["node_id"].is_string()) return fail("report has no node_id");
  // This generated key merely gives the variable a value. The block below either replaces it with
  // the key from node_id or returns, so it never checks anything.
  zelk_attestation::VerifyingKey key = zelk_attestation::SigningKey::generate().verifying_key();
  {
    auto k = key_from_node_id(object["node_id"].get<std::string>());
    if (!k) return std::unexpected(k.error());
    key = *k;
  }
  auto canon = json::canonical(object);
  if (!canon) return fail("canonicalize: " + canon.error().message);
  if (!key.verify(*canon, *sig)) return fail("report signature does not verify (tampered or wrong key)");
  // Read back the fields the checks need; the rows' own shapes were written here.
  NodeReport r;
  // at and get throw on a missing key or a wrong type; the catch turns that into an ordinary
  // error. The signature has already been checked by then, so this error concerns the shape of
  // signed content.
  try {
    r.node_id = object.at("node_id").get<std::string>();
    r.key_id = object.at("key_id").get<std::string>();
    for (const auto& row : object.at("reflog")) {
      ReflogRow x;
      x.seq = row.at("seq").get<std::uint64_t>();
      x.repo = row.at("repo").get<std::string>();
      x.ref = row.at("ref").get<std::string>();
      // Null stands for a ref that did not exist before. verify_entries puts the zero id back,
      // because that is what the entry was signed with.
      if (!row.at("old").is_null()) x.old_id = row.at("old").get<std::string>();
      x.new_id = row.at("new").get<std::string>();
      x.who = row.at("who").get<std::string>();
      x.at = row.at("at").get<std::string>();
      x.entry_hash = row.at("entry_hash").get<std::string>();
      if (!row.at("prev_hash").is_null()) x.prev_hash = row.at("prev_hash").get<std::string>();
      x.signature = row.at("signature").get<std::string>();
      r.reflog.push_back(std::move(x));
    }
  } catch (const std::exception& e) {
    return fail(std::string("report shape: ") + e.what());
  }
  // key_id is derived from the key, so a signed report can still carry one that disagrees with its
  // node_id.
  if (r.key_id != key.key_id())
    return fail("report key_id " + r.key_id + " does not match the key node_id names (" + key.key_id() + ")");
  return r;
}

// Rebuilds each row's log entry and checks it with the report's own key, so a row signed by
// another key is refused. Links between rows are not compared; each prev_hash is covered by its
// row's signature.
Result<void> verify_entries(const NodeReport& report) {
  zelk_attestation::VerifyingKey key = zelk_attestation::SigningKey::generate().verifying_key();
  {
    auto k = key_from_node_id(report.node_id);
    if (!k) return std::unexpected(k.error());
    key = *k;
  }
  for (const auto& row : report.reflog) {
    node_reflog::SignedRefEntry e;
    e.seq = row.seq;
    // Rows carry no schema version, so this has to match what append_changes writes. An entry
    // signed under another version would fail at the signature.
    e.schema_version = 1;
    // A log's first entry was signed with an empty prev, which the row may give as null.
    e.prev = row.prev_hash.value_or("");
    e.repo_id = row.repo;
    e.ref = row.ref;
    e.old_id = row.old_id.value_or(std::string(node_store::kZeroId));
    e.new_id = row.new_id;
    auto at = time::parse_rfc3339(row.at);
    // The signed text holds whole seconds. A time that cannot be parsed becomes 0 and then fails
    // at the signature for an entry signed with any other ts.
    e.ts = at ? time::unix_seconds(*at) : 0;
    std::string where = row.repo + " seq " + std::to_string(row.seq) + ": ";
    auto sig = zelk_attestation::SignatureBytes::from_b64(row.signature);
    if (!sig) return fail(where + "bad signature: " + sig.error().message());
    std::string text = e.signed_text();
    if (!key.verify(text, *sig)) return fail(where + "entry signature does not verify (tampered entry)");
    // The text has passed its signature by now, so a mismatch means that the row's separate hash
    // field is wrong.
    if (crypto::sha256_hex(text) != row.entry_hash) return fail(where + "entry_hash does not match the entry it claims to hash");
    if (row.who != key.key_id()) return fail(where + "entry claims signer " + row.who + " but verified against " + key.key_id());
  }
  return {};
}

// The report is built, signed and checked in full before the dry-run branch, so a dry run fails on
// the same faults in the report as a real one. The cloud settings are read after that.
Result<void> run_report(const stdfs::path& data_dir, const ReportOptions& options, const ReportContext& context,
                        std::ostream& out, bool c) {
  if (auto made = fs::create_directories(data_dir, true); !made) return fail(made.error().message);
  ReportState state;
  ZELK_TAKE(state, load_state(data_dir));
  bool remember = false;
  // A blank name is ignored and so cannot wipe the saved one. The URL below is treated the same
  // way.
  if (options.name && !::zelk::text::trim_ascii(*options.name).empty()) {
    state.name = std::string(::zelk::text::trim_ascii(*options.name));
    remember = true;
  }
  if (options.url && !::zelk::text::trim_ascii(*options.url).empty()) {
    state.url = std::string(::zelk::text::trim_ascii(*options.url));
    remember = true;
  }
  // Saved before the report is built, so a given name or URL is remembered even if this run is a
  // dry run or fails later.
  if (remember) {
    if (auto s = save_state(data_dir, state); !s) return s;
  }
  std::int64_t now = context.now();
  node_store::NodeStore store(data_dir);
  auto key = store.node_signing_key();
  if (!key) return std::unexpected(key.error());
  auto logs = read_reflogs(store);
  NodeReport report;
  report.repos = gather_repos(store, logs);
  // A full report passes no marks to the gathering. The saved marks are still the starting point
  // below.
  report.reflog = gather_reflog(logs, options.full ? std::map<std::string, std::uint64_t>{} : state.high_water, kReportRows);
  ZELK_TAKE(report.tokens, gather_tokens(data_dir));
  auto marks = state.high_water;
  for (const auto& row : report.reflog) {
    auto& m = marks[row.repo];
    // The maximum keeps a full report from moving a mark back: with a mark of 5, rows 6 and 7
    // raise it to 7, while rows 0 to 3 leave it at 5. A repository seen for the first time starts
    // from 0.
    m = std::max(m, row.seq);
  }
  const auto& pub = key->public_key();
  report.node_id = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pub.data()), pub.size()));
  // The first source that gives a name wins: the saved name, the hostname variable, the hostname
  // callback if there is one, then a fixed name.
  if (state.name) report.name = *state.name;
  else if (context.hostname_var && !::zelk::text::trim_ascii(*context.hostname_var).empty()) report.name = *context.hostname_var;
  else if (auto h = context.hostname ? context.hostname() : std::nullopt; h && !h->empty()) report.name = *h;
  else report.name = "zelk-node";
  report.version = context.version;
  if (state.url && !::zelk::text::trim_ascii(*state.url).empty()) report.url = state.url;
  report.reported_at = rfc3339(now);
  report.key_id = key->key_id();
  Json object = to_json(report);
  auto canon = json::canonical(object);
  if (!canon) return fail("canonicalize report: " + canon.error().message);
  // Added after the canonical text was made, since verify_wire removes it again before checking.
  object["signature"] = key->sign(*canon).to_b64();
  std::string body = json::dump(object);
  // Runs on the serialized body, the same string that is posted, so an error in serializing or in
  // the key names is found here too.
  auto checked = verify_wire(body);
  if (!checked) return fail("refusing to send a report this node cannot verify itself: " + checked.error().message);
  if (auto ok = verify_entries(*checked); !ok)
    return fail("refusing to send a ref-log copy that does not verify: " + ok.error().message);

  std::string marks_path = (data_dir / ".node-report.json").string();
  // Shared by the dry run and the sent report. It captures by reference and is called only while
  // this function is still running.
  auto summary = [&](const std::string& status) {
    std::string dot = term::styled(c, "2", "•");
    out << term::styled(c, "1;36", "◆") << " node report " << term::styled(c, "2", status) << "\n";
    out << "  " << dot << " node   " << report.name << " (" << term::styled(c, "2", report.key_id) << ")\n";
    out << "  " << dot << " repos  " << report.repos.size() << "\n";
    out << "  " << dot << " reflog " << report.reflog.size() << " new signed entr"
        << (report.reflog.size() == 1 ? "y" : "ies") << "\n";
    out << "  " << dot << " tokens " << report.tokens.size() << " (metadata only)\n";
    out << "  " << dot << " marks  " << term::styled(c, "2", marks_path) << "\n";
  };
  // Returns before the cloud settings are asked for, so a dry run works without them. The marks
  // stay as they were, and the printed object includes the signature.
  if (options.dry_run) {
    out << json::dump_pretty(object) << "\n";
    summary("not sent (--dry-run)");
    return {};
  }
  std::pair<std::string, std::optional<std::string>> cloud;
  ZELK_TAKE(cloud, context.cloud());
  std::string address = cloud.first + "/api/v2/nodes/report";
  http::Request request;
  request.method = "POST";
  request.url = address;
  request.body = body;
  request.timeout = std::chrono::seconds(60);
  request.headers.push_back({"content-type", "application/json"});
  // The second value is an optional bearer token; without one the request goes out with no
  // Authorization header.
  if (cloud.second) request.headers.push_back({"Authorization", "Bearer " + *cloud.second});
  auto answer = http::send(request);
  if (!answer) return fail("POST " + address + ": " + answer.error().message);
  // Any status outside 200 to 299 is a refusal, redirects included, and the marks are then left
  // alone. The start of a non-empty reply is added to the error.
  if (answer->status < 200 || answer->status > 299) {
    std::string reply(::zelk::text::trim_ascii(answer->body));
    std::string message = "cloud refused the report: HTTP " + http::status_text(answer->status);
    if (!reply.empty()) message += " — " + truncate(reply);
    return fail(message);
  }
  // Changed only once the cloud has accepted the rows. If the save below fails, the run reports an
  // error although the report arrived, and the next run sends the same rows again.
  state.high_water = marks;
  state.last_reported_at = now;
  if (auto s = save_state(data_dir, state); !s) return s;
  summary("sent to " + address);
  return {};
}

}  // namespace zelk::node_report
