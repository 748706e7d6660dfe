/*
 * Serves the dashboard of the repository at the working directory: JSON views of its checkpoints,
 * sessions, snapshots, plans, reviews and settings, plus three POST routes for settings, rewind
 * previews and rollbacks. `start_dashboard` gets the token, has `build_router` wire the routes,
 * binds, and stores the real port before the server starts, because the host check compares
 * against it. A request passes the host check first; a POST then passes the token check and the
 * JSON check before its handler runs. The api functions read their stores and files anew on each
 * call and share no cache; rewind and rollback share one lock.
 */
#include "dashboard/server/server.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <climits>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "code/checkpoint/checkpoint.hpp"
#include "code/checkpoint/store.hpp"
#include "code/snapshot/snapshot.hpp"
#include "config/config.hpp"
#include "memory/store/store.hpp"
#include "session/session_store/session_store.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::server {

namespace stdfs = std::filesystem;

namespace {

// Repository files are read without following links and only up to this
// size: a cloned repository can carry `.zelk/plans/x -> ~/.ssh/id_ed25519`.
constexpr std::size_t kFileCap = 4u << 20;

// `lstat` looks at the entry itself, so a link that points to a directory gives false, and so does
// a path that does not exist.
bool real_directory(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory `.zelk/<sub>` of the work tree when neither it nor `.zelk`
// is a link.
std::optional<stdfs::path> zelk_dir(const repo::Context& process, std::string_view sub) {
  const stdfs::path base = process.cwd / ".zelk";
  // `.zelk` is tested before its child because `lstat` refuses to follow only the last part of a
  // path: with `.zelk` itself a link, the test of `.zelk/plans` alone would pass on a directory
  // somewhere else.
  if (!real_directory(base)) return std::nullopt;
  // An empty `sub` asks for `.zelk` itself, which is how the callers reach `last_review.json`.
  if (sub.empty()) return base;
  const stdfs::path dir = base / sub;
  if (!real_directory(dir)) return std::nullopt;
  return dir;
}

// Folds every read error into nullopt, so callers cannot tell a missing file from an unreadable
// one and treat both as absent.
std::optional<std::string> read_capped(const stdfs::path& p) {
  fs::ReadOptions o;
  o.max_bytes = kFileCap;
  auto text = fs::read_file(p, o);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The lossy conversion replaces bytes that are not UTF-8, so the text equals its own conversion
// only when there was nothing to replace. Plan and source text is tested this way before it goes
// into a reply, as the JSON writer throws on invalid UTF-8 by default.
bool valid_utf8(const std::string& text) { return json::utf8_lossy(text) == text; }

std::optional<Json> read_json_file(const stdfs::path& p) {
  auto text = read_capped(p);
  if (!text) return std::nullopt;
  // The last argument turns parse exceptions off; bad text then comes back as a discarded value,
  // which the next line turns into nullopt.
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Entries of a directory in listing order; failed entries are skipped.
std::vector<stdfs::path> entries(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  // Both the constructor and `increment` report through `ec` instead of throwing. An error ends
  // the loop and the paths gathered so far are returned, so a directory that cannot be opened
  // gives an empty list. The order is whatever the file system yields, not sorted.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// `error` may be null when the caller has no use for the reason; it is written only when nullopt
// is returned.
std::optional<checkpoint::CheckpointStore> open_here(const repo::Context& process, std::string* error) {
  // The repository at the working directory itself, not one above it.
  std::error_code ec;
  // `symlink_status` does not follow links and any kind of entry counts, so a `.git` file, as
  // linked work trees have, is accepted as well as a directory.
  if (!stdfs::exists(stdfs::symlink_status(process.cwd / ".git", ec))) {
    if (error) *error = "could not find repository at '" + process.cwd.string() + "'";
    return std::nullopt;
  }
  auto store = checkpoint::CheckpointStore::open(process.cwd);
  if (!store) {
    if (error) *error = store.error().message;
    return std::nullopt;
  }
  return std::move(*store);
}

// Everything wrapped here goes out with status 200, including replies whose body reports an error,
// so a client has to look at the body to learn the outcome.
httpd::Response ok(const Json& v) { return httpd::Response::json(200, v); }

// A repository that cannot be opened does not fail the reply: both checkpoint figures stay 0 and
// the other parts are still filled in.
Json api_status(const repo::Context& process) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(process);
  std::size_t nodes = 0, total = 0;
  if (auto store = open_here(process, nullptr)) {
    // The node figure comes from one checkpoint alone, while `total` below covers the whole store.
    // A failed or empty read leaves it at 0.
    if (auto latest = store->latest_checkpoints(1); latest && !latest->empty()) nodes = latest->front().ast_nodes.size();
    total = store->count();
  }
  // Stays JSON null when there is no active session, so the "session" key is present either way.
  Json session = nullptr;
  if (auto s = session::SessionDerudur(process, static_cast<std::uint32_t>(::getpid())).get_active_session()) {
    session = Json::object();
    session["session_id"] = s->session_id;
    session["agent_id"] = s->agent_id;
    session["phase"] = std::string(session::phase_word(s->phase));
    session["files_touched"] = s->files_touched.size();
  }
  Json data = Json::object();
  data["logic_nodes_tracked"] = nodes;
  data["total_checkpoints"] = total;
  data["total_snapshots"] = snapshot::SnapshotStore(process).get_all_snapshots().size();
  data["strict_gatekeeper_mode"] = cfg.strict_gatekeeper_mode;
  data["dev_mode"] = cfg.dev_mode;
  data["default_base"] = "main";
  data["session"] = session;
  auto memory = memory::MemoryStore(process).compact_summary();
  data["memory"] = memory ? *memory : Json(nullptr);
  Json reply = Json::object();
  reply["data"] = data;
  return reply;
}

// The shape of the reply tells the outcome: an array of checkpoints on success, an object with
// "error" when the repository does not open.
Json api_checkpoints(const repo::Context& process) {
  std::string error;
  auto store = open_here(process, &error);
  if (!store) {
    Json e = Json::object();
    e["error"] = "Failed to open repository: " + error;
    return e;
  }
  Json list = Json::array();
  // A failed read after a successful open gives an empty array, the same reply as for a store
  // without checkpoints.
  if (auto all = store->get_all_checkpoints())
    for (const auto& c : *all) list.push_back(checkpoint::to_json(c));
  return list;
}

// Gathers the `.json` files of `.zelk/reviews` first and `last_review.json` after them. Files that
// do not read or parse are left out, so the total counts only what is in the list. Nothing is
// merged: a review stored in both places appears twice.
Json api_reviews(const repo::Context& process) {
  Json reviews = Json::array();
  if (auto dir = zelk_dir(process, "reviews"))
    for (const auto& p : entries(*dir))
      if (p.extension() == ".json")
        if (auto v = read_json_file(p)) reviews.push_back(std::move(*v));
  if (auto base = zelk_dir(process, ""))
    if (auto v = read_json_file(*base / "last_review.json")) reviews.push_back(std::move(*v));
  Json reply = Json::object();
  // The size has to be taken before the move on the next line, which leaves `reviews` as null with
  // size 0.
  reply["total"] = reviews.size();
  reply["reviews"] = std::move(reviews);
  // Keys in the documented order.
  Json ordered = Json::object();
  ordered["reviews"] = reply["reviews"];
  ordered["total"] = reply["total"];
  return ordered;
}

Json api_sessions(const repo::Context& process) {
  Json rows = Json::array();
  for (const auto& s : session::SessionDerudur(process, static_cast<std::uint32_t>(::getpid())).list_sessions()) {
    Json r = Json::object();
    r["session_id"] = s.session_id;
    r["agent_id"] = s.agent_id;
    r["phase"] = std::string(session::phase_word(s.phase));
    r["started_at"] = s.started_at;
    r["last_activity"] = s.last_activity;
    r["files_touched"] = s.files_touched;
    r["checkpoint_count"] = s.checkpoint_count;
    rows.push_back(std::move(r));
  }
  Json reply = Json::object();
  // Taken before `rows` is moved into the reply; a moved-from JSON value is null and would count
  // as 0.
  const std::size_t n = rows.size();
  reply["sessions"] = std::move(rows);
  reply["total"] = n;
  return reply;
}

Json api_snapshots(const repo::Context& process) {
  const auto all = snapshot::SnapshotStore(process).get_all_snapshots();
  Json rows = Json::array();
  // Only the rows are cut at 50, not the total: with 120 snapshots stored the reply carries 50
  // rows and a total of 120.
  for (std::size_t i = 0; i < all.size() && i < 50; ++i) {
    Json r = Json::object();
    r["file_path"] = all[i].file_path;
    r["timestamp"] = all[i].timestamp;
    r["trigger"] = all[i].trigger;
    r["agent_id"] = all[i].agent_id;
    rows.push_back(std::move(r));
  }
  Json reply = Json::object();
  reply["snapshots"] = std::move(rows);
  reply["total"] = all.size();
  return reply;
}

// Starts from the "empty" reply and changes it only once a plan's text is in hand, so each early
// return is already a complete answer. The page shows a plan only when the status is "ok".
Json api_plan(const repo::Context& process) {
  Json reply = Json::object();
  reply["status"] = "empty";
  reply["active_plan"] = nullptr;
  auto dir = zelk_dir(process, "plans");
  if (!dir) return reply;
  for (const auto& p : entries(*dir)) {
    const std::string name = json::utf8_lossy(p.filename().string());
    // Case matters and only the ending or the whole name is compared: `a.xml` and `PLAN.md` match,
    // `plan.md` and `notes.md` do not.
    if (!name.ends_with(".xml") && name != "PLAN.md") continue;
    auto text = read_capped(p);
    // The first matching name decides the reply. If its text cannot be used the status stays
    // "empty", and no later entry is tried.
    if (!text || !valid_utf8(*text)) return reply;
    reply["status"] = "ok";
    Json plan = Json::object();
    plan["content"] = *text;
    reply["active_plan"] = plan;
    return reply;
  }
  return reply;
}

// Unlike `api_plan` this takes entries of any name and passes over the ones that cannot be read or
// are not UTF-8, going on to the next.
Json api_plans(const repo::Context& process) {
  Json plans = Json::array();
  if (auto dir = zelk_dir(process, "plans")) {
    for (const auto& p : entries(*dir)) {
      auto text = read_capped(p);
      if (!text || !valid_utf8(*text)) continue;
      Json e = Json::object();
      e["name"] = json::utf8_lossy(p.filename().string());
      // Counted in bytes, so a text with non-ASCII letters has a size above its number of
      // characters.
      e["size"] = text->size();
      e["content"] = *text;
      Json ordered = Json::object();
      ordered["name"] = e["name"];
      ordered["content"] = e["content"];
      ordered["size"] = e["size"];
      plans.push_back(std::move(ordered));
    }
  }
  Json reply = Json::object();
  const std::size_t n = plans.size();
  reply["plans"] = std::move(plans);
  reply["total"] = n;
  return reply;
}

// An unset value becomes an explicit null, which keeps the key in the reply.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::int64_t i64_or_zero(const Json& doc, const char* key) {
  if (!doc.is_object() || !doc.contains(key)) return 0;
  const Json& v = doc[key];
  // The parser stores 7 as unsigned and -7 as signed, and `is_number_integer` is true for both.
  // Excluding unsigned here leaves those values to the range test below, where
  // 9223372036854775808, one above the maximum, falls through to 0.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return 0;
}

std::size_t array_len(const Json& doc, const char* key) {
  // The order of the tests matters: on a const JSON object `[]` needs the key to exist, so
  // `contains` has to come first.
  return doc.is_object() && doc.contains(key) && doc[key].is_array() ? doc[key].size() : 0;
}

// Accepts a document of any shape. One that is not an object still gives all the fields, with
// zeros and an empty "created_at", so readers need no test for missing keys. A timestamp is passed
// on in whatever JSON type it has.
Json review_summary(const Json& doc) {
  Json r = Json::object();
  r["risk_score"] = i64_or_zero(doc, "risk_score");
  r["bug_count"] = array_len(doc, "bugs");
  r["security_count"] = array_len(doc, "security");
  r["violation_count"] = array_len(doc, "violations");
  r["changes"] = i64_or_zero(doc, "files_changed");
  r["created_at"] = doc.is_object() && doc.contains("timestamp") ? doc["timestamp"] : Json("");
  return r;
}

// Decides which nodes enter the churn ranking. Keywords, common module names, bracketed patterns
// and plain variable or assignment nodes would otherwise crowd out the functions and classes it is
// meant to rank.
bool counted(const models::AstNode& n) {
  static const std::set<std::string, std::less<>> stop = {
      "fs", "path", "os", "http", "https", "url", "util", "crypto", "stream", "events", "buffer", "child_process",
      "cluster", "dgram", "dns", "net", "readline", "tls", "zlib", "assert", "console", "process", "require",
      "module", "exports", "import", "default", "self", "this", "super", "std", "crate", "pub", "mod", "use", "fn",
      "let", "const", "var", "async", "await", "return", "if", "else", "for", "while", "match", "React", "useState",
      "useEffect", "useCallback", "useRef", "useMemo", "{ event, history }", "{ shopId, fixId, force }"};
  if (!n.identifier) return false;
  const std::string& id = *n.identifier;
  // Names under four bytes are dropped whether or not they are in the list, so "run" is not ranked
  // and "load" is.
  if (id.size() < 4 || stop.contains(id) || id[0] == '(' || id[0] == '[' || id[0] == '{') return false;
  return n.kind != "variable_declarator" && n.kind != "lexical_declaration" && n.kind != "assignment_expression";
}

// One pass over all checkpoints counts how often each name occurs and how often it is depended on.
// The names are then sorted, cut to ten and written out twice: as bare pairs and with the details
// of one occurrence each.
Json api_metrics(const repo::Context& process) {
  std::string error;
  auto store = open_here(process, &error);
  if (!store) {
    Json e = Json::object();
    e["error"] = "Failed to open repository: " + error;
    return e;
  }
  std::vector<checkpoint::CheckpointData> all;
  if (auto read = store->get_all_checkpoints()) all = std::move(*read);
  std::map<std::string, std::size_t> refs;
  struct Churn {
    std::string name;
    std::size_t count = 0;
    // Points into `all`, which must therefore stay alive and unchanged until the details have been
    // read below.
    const models::AstNode* detail = nullptr;
  };
  // Maps a name to its position in `churn`, so that `churn` can keep the order in which names were
  // first met while lookups go by name.
  std::map<std::string, std::size_t> index;
  std::vector<Churn> churn;
  for (const auto& c : all) {
    for (const auto& n : c.ast_nodes) {
      // Comes before the filter on purpose of the count: dependencies of nodes that are not ranked
      // themselves still add to the references of those that are.
      for (const auto& d : n.dependencies) ++refs[d.name];
      if (!counted(n)) continue;
      // `churn.size()` is the position a new entry is about to take; for a known name `emplace`
      // inserts nothing and returns the old position. Meeting load, save, load gives positions 0,
      // 1 and 0, and leaves load with a count of 2.
      auto [it, fresh] = index.emplace(*n.identifier, churn.size());
      if (fresh) churn.push_back({*n.identifier, 0, nullptr});
      Churn& e = churn[it->second];
      ++e.count;
      e.detail = &n;  // the last met: the oldest checkpoint's occurrence
    }
  }
  // Stable, so names with equal counts stay in the order they were first met. The sort moves the
  // entries, so the positions held in `index` must not be used after this point.
  std::stable_sort(churn.begin(), churn.end(), [](const Churn& a, const Churn& b) { return a.count > b.count; });
  if (churn.size() > 10) churn.resize(10);
  Json rich = Json::array(), pairs = Json::array();
  for (const Churn& e : churn) {
    const models::AstNode& n = *e.detail;
    Json o = Json::object();
    o["name"] = e.name;
    o["count"] = e.count;
    o["kind"] = n.kind;
    o["file_path"] = opt_text(n.file_path);
    o["start_line"] = n.start_line ? Json(*n.start_line) : Json(nullptr);
    o["end_line"] = n.end_line ? Json(*n.end_line) : Json(nullptr);
    o["signature"] = opt_text(n.signature);
    o["doc_comment"] = opt_text(n.doc_comment);
    o["is_stub"] = n.is_stub;
    o["dep_count"] = n.dependencies.size();
    // Matched by name alone: nodes that share a name share one reference count, whatever file they
    // are in. A name nothing depends on is not in the map and gets 0.
    auto r = refs.find(e.name);
    o["ref_count"] = r == refs.end() ? 0 : r->second;
    rich.push_back(std::move(o));
    // The page's script reads these as `p[0]` and `p[1]`, so the order inside the pair is part of
    // the reply's format.
    pairs.push_back(Json::array({e.name, e.count}));
  }
  Json history = Json::array();
  if (auto base = zelk_dir(process, ""))
    if (auto doc = read_json_file(*base / "last_review.json")) history.push_back(review_summary(*doc));
  Json kinds = Json::object();
  if (!all.empty())
    for (const auto& n : all.back().ast_nodes) kinds[n.kind] = kinds.value(n.kind, 0) + 1;
  Json reply = Json::object();
  reply["total_checkpoints"] = all.size();
  reply["total_reviews"] = history.size();
  reply["top_churned_nodes"] = std::move(pairs);
  reply["top_churned_nodes_rich"] = std::move(rich);
  reply["review_history"] = std::move(history);
  reply["node_kind_distribution"] = std::move(kinds);
  return reply;
}

// The route for this reply asks for no token, so a field added here can be read by any client that
// passes the host check. Secrets may appear only as the yes-or-no values below.
Json api_config(const repo::Context& process) {
  using config::ConfigDerudur;
  const config::ZelkConfig cfg = ConfigDerudur::load(process);
  Json c = Json::object();
  c["ai_provider"] = opt_text(cfg.ai_provider);
  c["strict_gatekeeper_mode"] = cfg.strict_gatekeeper_mode;
  c["use_local_embeddings"] = cfg.use_local_embeddings;
  c["dev_mode"] = cfg.dev_mode;
  c["telemetry_enabled"] = cfg.telemetry_enabled;
  c["model_architect"] = opt_text(cfg.model_architect);
  c["model_researcher"] = opt_text(cfg.model_researcher);
  c["model_auditor"] = opt_text(cfg.model_auditor);
  c["model_arbitrator"] = opt_text(cfg.model_arbitrator);
  // Whether a key is there, never the key.
  c["has_gemini_key"] = ConfigDerudur::get_api_key("gemini", process).has_value();
  c["has_anthropic_key"] = ConfigDerudur::get_api_key("anthropic", process).has_value();
  c["has_openai_key"] = ConfigDerudur::get_api_key("openai", process).has_value();
  c["has_mercury_key"] = ConfigDerudur::get_api_key("mercury", process).has_value();
  Json reply = Json::object();
  reply["config"] = c;
  return reply;
}

// The nine settings a POST may change. A file that exists but does not load
// is left alone and the reply says so: saving defaults over it would lose
// every key the user stored.
Json api_config_update(const repo::Context& process, const Json& body) {
  Json reply = Json::object();
  reply["status"] = "ok";
  // A body that is valid JSON but not an object, such as `[]`, changes nothing and is still
  // answered with "ok".
  if (!body.is_object()) return reply;
  // Writes only the settings that are present with the right type; the others keep their value. An
  // unknown key or a wrong type, such as "yes" for a flag, is passed over without an error in the
  // reply.
  auto apply = [&body](config::ZelkConfig& cfg) {
    // Each row ties a JSON key to a member of the settings, and the loop below does the rest. A
    // new flag needs a row here and, to be shown as well, a line in `api_config`.
    const std::pair<const char*, bool config::ZelkConfig::*> flags[] = {
        {"strict_gatekeeper_mode", &config::ZelkConfig::strict_gatekeeper_mode},
        {"dev_mode", &config::ZelkConfig::dev_mode},
        {"telemetry_enabled", &config::ZelkConfig::telemetry_enabled},
        {"use_local_embeddings", &config::ZelkConfig::use_local_embeddings},
    };
    for (const auto& [key, field] : flags)
      if (body.contains(key) && body[key].is_boolean()) cfg.*field = body[key].get<bool>();
    // A null is not a string, so sending one leaves the setting as it was. An empty string is a
    // string and is stored as the value.
    const std::pair<const char*, std::optional<std::string> config::ZelkConfig::*> texts[] = {
        {"ai_provider", &config::ZelkConfig::ai_provider},
        {"model_architect", &config::ZelkConfig::model_architect},
        {"model_researcher", &config::ZelkConfig::model_researcher},
        {"model_auditor", &config::ZelkConfig::model_auditor},
        {"model_arbitrator", &config::ZelkConfig::model_arbitrator},
    };
    for (const auto& [key, field] : texts)
      if (body.contains(key) && body[key].is_string()) cfg.*field = body[key].get<std::string>();
    return true;
  };
  auto saved = config::ConfigDerudur::update_if(process, apply, config::ConfigDerudur::Unparsed::LeaveAlone);
  // Two different failures: no result at all carries its own error message, while a result of
  // false stands for the file that exists but does not load. `saved` has to be tested first, as
  // the second test reads through it.
  if (!saved || !*saved) {
    reply["status"] = "error";
    reply["message"] = !saved ? saved.error().message
                              : std::string("the configuration file exists but does not load; nothing was changed");
  }
  return reply;
}

// Looser than `counted`: three bytes are enough and a leading "[" is allowed. So "run" can be a
// node of the graph although it is not ranked in the metrics.
bool graph_node(const models::AstNode& n) {
  static const std::set<std::string, std::less<>> stop = {
      "fs", "path", "os", "http", "https", "url", "util", "crypto", "stream", "events", "buffer", "child_process",
      "net", "console", "process", "require", "module", "exports", "import", "default", "self", "this", "super", "std",
      "crate", "pub", "mod", "use", "fn", "let", "const", "var", "async", "await", "return", "if", "else", "for",
      "while", "match", "React", "useState", "useEffect", "useCallback", "useRef", "useMemo"};
  if (!n.identifier) return false;
  const std::string& id = *n.identifier;
  if (id.size() < 3 || stop.contains(id) || id[0] == '(' || id[0] == '{') return false;
  return n.kind != "variable_declarator" && n.kind != "lexical_declaration" && n.kind != "assignment_expression";
}

// Draws the graph of a single checkpoint in two passes. The first collects the nodes and their
// names, the second adds edges between those names; edges need the full set, because a node may
// depend on one that comes later in the list.
Json api_graph(const repo::Context& process) {
  std::string error;
  auto store = open_here(process, &error);
  if (!store) {
    Json e = Json::object();
    e["error"] = "Failed to open repository: " + error;
    return e;
  }
  Json reply = Json::object();
  // Set up front so that a repository without checkpoints still gets both lists, empty. The
  // checkpoint id and the totals are absent from that early reply.
  reply["nodes"] = Json::array();
  reply["edges"] = Json::array();
  auto latest = store->latest_checkpoints(1);
  if (!latest || latest->empty()) return reply;
  const checkpoint::CheckpointData& c = latest->front();
  // Counts how often a name occurs within this one checkpoint, unlike the churn in `api_metrics`,
  // which runs over all of them.
  std::map<std::string, std::size_t> churn;
  for (const auto& n : c.ast_nodes)
    if (n.identifier) ++churn[*n.identifier];
  std::set<std::string> ids;
  Json nodes = Json::array(), edges = Json::array();
  for (const auto& n : c.ast_nodes) {
    if (!graph_node(n)) continue;
    // A name is held here once, but each occurrence gets an entry in `nodes`: a name found in two
    // files gives two entries with the same id, both with a churn of 2.
    ids.insert(*n.identifier);
    Json g = Json::object();
    g["id"] = *n.identifier;
    g["kind"] = n.kind;
    g["file_path"] = opt_text(n.file_path);
    g["start_line"] = n.start_line ? Json(*n.start_line) : Json(nullptr);
    g["signature"] = opt_text(n.signature);
    g["doc_comment"] = opt_text(n.doc_comment);
    g["is_stub"] = n.is_stub;
    g["contains_secret"] = n.contains_secret;
    g["content_hash"] = n.content_hash.substr(0, std::min<std::size_t>(12, n.content_hash.size()));
    g["dep_count"] = n.dependencies.size();
    g["churn"] = churn[*n.identifier];
    nodes.push_back(std::move(g));
  }
  for (const auto& n : c.ast_nodes) {
    if (!n.identifier || !ids.contains(*n.identifier)) continue;
    for (const auto& d : n.dependencies) {
      // Leaves out dependencies on names that are not in the graph, such as library calls, and
      // those of a name on itself. Both ends of an edge are thus ids in the node list. Repeated
      // dependencies are not merged.
      if (!ids.contains(d.name) || d.name == *n.identifier) continue;
      Json e = Json::object();
      e["source"] = *n.identifier;
      e["target"] = d.name;
      edges.push_back(std::move(e));
    }
  }
  // Copied, not moved, because the totals below still ask both lists for their size.
  reply["nodes"] = nodes;
  reply["edges"] = edges;
  reply["checkpoint_id"] = c.id;
  reply["total_nodes"] = nodes.size();
  reply["total_edges"] = edges.size();
  return reply;
}

// Both fields are required: `with_record` answers 422 when one is missing, so `api_rewind` can
// rely on having the two, though either may be empty.
struct RewindParams {
  std::string identifier;
  std::string file;
};
struct WebhookPayload {
  std::string snapshot_id;
};

// The description is built on the first call and shared by reference from then on; the language
// guarantees that requests arriving together build it only once.
const json::Record<RewindParams>& rewind_record() {
  static const json::Record<RewindParams> r{
      {.type_name = "struct RewindParams", .array_form = true},
      {json::field("identifier", &RewindParams::identifier, json::as_text, json::Need::required),
       json::field("file", &RewindParams::file, json::as_text, json::Need::required)}};
  return r;
}
const json::Record<WebhookPayload>& webhook_record() {
  static const json::Record<WebhookPayload> r{
      {.type_name = "struct WebhookPayload", .array_form = true},
      {json::field("snapshot_id", &WebhookPayload::snapshot_id, json::as_text, json::Need::required)}};
  return r;
}

// A path named by a request, inside the work tree: relative, no "..", and no
// link on the way, so `../../.ssh/id_ed25519` or a planted link reads nothing.
std::optional<stdfs::path> inside_tree(const repo::Context& process, std::string_view file) {
  const stdfs::path rel(file);
  // An absolute path has to be refused here, since appending one with `/=` would replace the work
  // tree's path instead of extending it.
  if (file.empty() || rel.is_absolute()) return std::nullopt;
  stdfs::path at = process.cwd;
  for (const auto& part : rel) {
    // Refused wherever it stands, even where it would lead back inside: `src/../a.txt` gives
    // nullopt just as `../a.txt` does.
    if (part == ".." ) return std::nullopt;
    // A trailing slash shows up as an empty last part: `src/` is walked as "src" and "".
    if (part == "." || part.empty()) continue;
    at /= part;
    struct stat st{};
    // Tested at each step, so a link in the middle of the path is found as well as one at its end.
    // A part that does not exist passes, and the later read then reports the missing file.
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return at;
}

// A preview only: it puts the file's present text next to the snapshot's content and writes
// nothing to the work tree.
Json api_rewind(const repo::Context& process, const RewindParams& p) {
  Json reply = Json::object();
  const auto found = snapshot::SnapshotStore(process).find_snapshot_with_node(p.file, p.identifier);
  if (!found) {
    reply["status"] = "error";
    reply["message"] = fmt::format("No snapshot found containing '{}' in '{}'", p.identifier, p.file);
    return reply;
  }
  // Stays empty when the file is gone, unreadable, not UTF-8 or refused by `inside_tree`. The
  // reply is still "ok", so the content of a file deleted since the snapshot can be shown.
  std::string current;
  if (auto path = inside_tree(process, p.file))
    if (auto text = read_capped(*path); text && valid_utf8(*text)) current = std::move(*text);
  reply["status"] = "ok";
  reply["identifier"] = p.identifier;
  reply["file"] = p.file;
  reply["old_source"] = current;
  reply["restored_source"] = found->content;
  reply["snapshot_timestamp"] = found->timestamp;
  return reply;
}

// Saves and resets through `safety_snapshot::restore`, telling the console, when there is one, and
// the caller the same story. Its route holds the exclusive lock for the whole call.
Json webhook_rollback(const repo::Context& process, const WebhookPayload& p, std::ostream* console) {
  auto say = [console](const std::string& line) {
    if (console) *console << line << "\n" << std::flush;
  };
  say("\n🚨 [WEBHOOK TRIGGERED] Production Incident Detected!");
  say("⏪ Rolling back to snapshot " + p.snapshot_id);
  const auto since = process.now().time_since_epoch();
  const std::string stamp =
      since.count() < 0 ? "0" : std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  safety_snapshot::RealGit git(process.cwd);
  // The work saved before the reset goes under a ref named by the stamp; a
  // clock that reads the same twice (set back, or coarse) must not let a
  // second rollback overwrite the work the first one saved there.
  std::string suffix = stamp;
  // `rev-parse --verify` succeeds while the ref exists, so the loop goes on until a name is free.
  // With refs 17 and 17-1 present, the suffix goes from 17 to 17-1 to 17-2 and stops there. The
  // choice holds only because rollbacks run one at a time; two side by side could find the same
  // name free. The bound keeps the loop finite if the lookup keeps succeeding.
  for (int n = 1; n < 1000 && git.run({"rev-parse", "--verify", "--quiet", "refs/zelk/before-restore/" + suffix}); ++n)
    suffix = stamp + "-" + std::to_string(n);
  auto restored = safety_snapshot::restore(git, p.snapshot_id, suffix);
  Json reply = Json::object();
  if (!restored) {
    say("✗ Rollback did not run: " + restored.error().message);
    reply["status"] = "error";
    reply["message"] = restored.error().message;
    return reply;
  }
  // The same lines go to the console and, as "notes", into the reply.
  const auto lines = safety_snapshot::restored_lines(*restored);
  for (const auto& l : lines) say("  ↳ " + l);
  reply["status"] = "success";
  reply["message"] = "Rollback complete";
  reply["notes"] = lines;
  // Null when the restore reports no kept ref, so a caller can tell whether there is saved work to
  // go back to.
  reply["saved_work_ref"] = opt_text(restored->kept_ref);
  return reply;
}

template <class R>
httpd::Response with_record(const json::Record<R>& record, const httpd::Request& req,
                            const std::function<Json(const R&)>& handle) {
  // The route's `json_body` wrapper has parsed this body already but kept only the verdict, so it
  // is parsed again here to get the value. A body that is not JSON gives 400; JSON that does not
  // fit the record gives 422 below.
  auto node = httpd::json_body(req);
  if (!node) return httpd::Response::text(400, "Failed to parse the request body as JSON: " + node.error().message);
  auto value = record.read(*node);
  if (!value)
    return httpd::Response::text(422,
                                 "Failed to deserialize the JSON body into the target type: " + value.error().message);
  return ok(handle(*value));
}

// Goes through all the bytes even after a difference, so the time taken does not show how much of
// the token matched. Only a different length returns at once.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR gives 0 only for equal bytes and OR never clears a bit that was set: 'a' against 'c'
  // leaves 2 in `diff`, and no later match can bring it back to 0.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Changes only A to Z, whatever the locale. Host names and media types are compared without regard
// to case, so both headers go through this first.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Returns the stored token when there is a usable one and otherwise writes a new one, so clients
// can keep the same token across restarts.
Result<std::string> ensure_token(const stdfs::path& home) {
  const stdfs::path path = home / ".zelk" / "dashboard.token";
  auto existing = fs::read_file(path);
  // Only a missing file leads to a new token. With any other read error the start fails, because
  // writing a new token over one that merely could not be read would lock out the clients that
  // hold it.
  if (!existing && existing.error().reason != Reason::not_found)
    return fail(fmt::format("cannot read {}: {}", path.string(), existing.error().message));
  if (existing) {
    // The file is written with a newline at its end. Left on, it would be part of the token and no
    // Authorization header could match.
    std::string t = *existing;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    // A shorter text, an empty file included, is not accepted as a token: control falls through
    // and the file is overwritten with a new one.
    if (t.size() >= 32) {
      (void)::chmod(path.c_str(), 0600);  // a token readable by others protects nothing; tighten it
      return t;
    }
  }
  // 32 random bytes become 64 hex digits, so the token passes the length test above on the next
  // start.
  std::string token = crypto::hex_encode(crypto::random_bytes(32));
  fs::WriteOptions w;
  w.mode = 0600;
  if (auto wrote = fs::write_bytes(path, token + "\n", w); !wrote)
    return fail(fmt::format("cannot write {}: {}", path.string(), wrote.error().message));
  return token;
}

// Each handler owns what it captures: copies of the context and the token, and shares of the port
// and the lock. `console` is a plain pointer, so the stream has to outlive the router.
httpd::Router build_router(const repo::Context& process, std::string token, std::shared_ptr<const std::uint16_t> port,
                           std::ostream* console) {
  httpd::Router r;
  // Rollbacks run one at a time, and a rewind preview waits for one under
  // way instead of reading a file half restored.
  auto rollback_lock = std::make_shared<std::shared_mutex>();
  // Only the loopback names with the listening port: a page served from
  // anywhere else that gets its own name resolved to 127.0.0.1 still sends
  // its own name here, and is refused.
  r.use([port](httpd::Request& req, const httpd::Handler& next) {
    // A missing header becomes "" and matches neither name. With port 8090, `LOCALHOST:8090` is
    // lower-cased and passes, while `localhost` without the port gets 403.
    const std::string host = lower(req.header("host").value_or(""));
    // Read on each request and not when the router is built, because the real port is known only
    // after the bind.
    const std::string p = std::to_string(*port);
    if (host != "127.0.0.1:" + p && host != "localhost:" + p)
      return httpd::Response::text(403, "this dashboard answers only http://127.0.0.1:" + p);
    return next(req);
  });
  // Wrapped around `json_body` on the routes below, so a request without the token gets 401 before
  // its body is parsed.
  const auto guarded = [token](httpd::Handler h) -> httpd::Handler {
    return [token, h = std::move(h)](httpd::Request& req) {
      const std::string auth = req.header("authorization").value_or("");
      // "Bearer " is 7 characters long, hence the `substr(7)`. The prefix test has to come first,
      // as `substr` throws when the header is shorter than that. The word is compared with its
      // case, so "bearer" is refused.
      if (!auth.starts_with("Bearer ") || !same_token(auth.substr(7), token))
        return httpd::Response::text(401, "a change needs `Authorization: Bearer` with the token in ~/.zelk/dashboard.token");
      return h(req);
    };
  };
  const auto json_body = [](httpd::Handler h) -> httpd::Handler {
    return [h = std::move(h)](httpd::Request& req) {
      const std::string type = lower(req.header("content-type").value_or(""));
      // Only the start is compared, so `application/json; charset=utf-8` is accepted too.
      if (!type.starts_with("application/json"))
        return httpd::Response::text(415, "Expected request with `Content-Type: application/json`");
      // Parses only to refuse a bad body early; the result is dropped and the handler parses
      // `req.body` again.
      if (auto parsed = httpd::json_body(req); !parsed)
        return httpd::Response::text(400, "Failed to parse the request body as JSON: " + parsed.error().message);
      return h(req);
    };
  };
  // A copy for the handlers to capture, since they go on running after this function has returned
  // and its reference parameter may be gone.
  const repo::Context ctx = process;
  r.get("/", [](httpd::Request&) {
    httpd::Response res;
    res.status = 200;
    res.body = page();
    res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return res;
  });
  r.get("/api/status", [ctx](httpd::Request&) { return ok(api_status(ctx)); });
  r.get("/api/checkpoints", [ctx](httpd::Request&) { return ok(api_checkpoints(ctx)); });
  r.get("/api/reviews", [ctx](httpd::Request&) { return ok(api_reviews(ctx)); });
  r.get("/api/plan", [ctx](httpd::Request&) { return ok(api_plan(ctx)); });
  r.get("/api/plans", [ctx](httpd::Request&) { return ok(api_plans(ctx)); });
  // The same reply as /api/plan under a second path; a change to `api_plan` shows in both.
  r.get("/api/plans/active", [ctx](httpd::Request&) { return ok(api_plan(ctx)); });
  r.get("/api/metrics", [ctx](httpd::Request&) { return ok(api_metrics(ctx)); });
  r.get("/api/config", [ctx](httpd::Request&) { return ok(api_config(ctx)); });
  // Parsing without exceptions needs no test of the result here, because the `json_body` wrapper
  // has already refused a body that does not parse.
  r.post("/api/config", guarded(json_body([ctx](httpd::Request& req) {
    return ok(api_config_update(ctx, Json::parse(req.body, nullptr, false)));
  })));
  r.get("/api/sessions", [ctx](httpd::Request&) { return ok(api_sessions(ctx)); });
  r.post("/api/rewind", guarded(json_body([ctx, rollback_lock](httpd::Request& req) {
    // Shared, so previews can run side by side and wait only for a rollback. Both routes capture
    // the same `shared_ptr`; a mutex of its own in each handler would exclude nothing.
    std::shared_lock lock(*rollback_lock);
    return with_record<RewindParams>(rewind_record(), req, [&](const RewindParams& p) { return api_rewind(ctx, p); });
  })));
  r.get("/api/snapshots", [ctx](httpd::Request&) { return ok(api_snapshots(ctx)); });
  r.get("/api/graph", [ctx](httpd::Request&) { return ok(api_graph(ctx)); });
  r.post("/api/webhook/rollback", guarded(json_body([ctx, rollback_lock, console](httpd::Request& req) {
    // Waits for previews under way to finish, then keeps new previews and other rollbacks out
    // until the reply has been built.
    std::unique_lock lock(*rollback_lock);
    return with_record<WebhookPayload>(webhook_record(), req,
                                       [&](const WebhookPayload& p) { return webhook_rollback(ctx, p, console); });
  })));
  return r;
}

// The order matters: the token is made sure of before the bind, so no server comes up without one,
// and the port is stored between bind and start. A failure at any step returns an error in place
// of a running server.
Result<Running> start_dashboard(const repo::Context& process, std::uint16_t port, std::ostream& out, bool colour) {
  // Ends each coloured piece with the reset code, so that a colour does not run on into the text
  // after it. Without colour the text comes back unchanged.
  auto paint = [colour](std::string_view code, std::string_view t) {
    return colour ? fmt::format("{}{}\x1b[0m", code, t) : std::string(t);
  };
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  out << "\n"
      << paint("\x1b[1m", "🚀") << " " << paint("\x1b[1;36m", "Starting Zelk Local Web Dashboard") << "\n"
      << "  " << paint("\x1b[2m", "↳ URL:") << " " << paint("\x1b[1;4;32m", url) << "\n"
      << "  " << paint("\x1b[2m", "↳") << " API Hardening Active: Bound strictly to localhost.\n"
      << "  " << paint("\x1b[2m", "↳") << " Webhook listening at /api/webhook/rollback\n"
      << "  " << paint("\x1b[2m", "↳") << " Changes need the token in ~/.zelk/dashboard.token\n"
      << "  " << paint("\x1b[2m", "↳") << " Press Ctrl+C to stop the server.\n\n"
      << std::flush;
  if (!process.home) return fail("no home directory for the dashboard's token");
  std::string token;
  ZELK_TAKE(token, ensure_token(*process.home));
  // Shared with the host check in `build_router`, as the router has to exist before the bind can
  // tell the real port. It holds the requested port until then. Asked for port 0, the system picks
  // one, say 49152, and only that number in the Host header is then accepted. The value is a plain
  // integer without a lock, so it must be written before the server starts.
  auto bound_port = std::make_shared<std::uint16_t>(port);
  httpd::Options options;
  options.host = "127.0.0.1";
  options.port = port;
  // 1u << 20 is 1,048,576 bytes, or 1 MiB, for a request body.
  options.limits.max_body_bytes = 1u << 20;
  // The router keeps the address of `out` for the rollback messages, so the caller's stream has to
  // live as long as the server does.
  auto server = httpd::Server::bind(options, build_router(process, std::move(token), bound_port, &out));
  if (!server)
    return fail(fmt::format("Failed to bind to 127.0.0.1:{}: {}", port, server.error().message));
  *bound_port = (*server)->port();
  (*server)->start();
  // Hands the server over to the caller, together with the port it really listens on, which may
  // differ from the one asked for.
  Running r;
  r.port = *bound_port;
  r.server = std::move(*server);
  return r;
}

}  // namespace zelk::server
