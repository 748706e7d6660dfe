/*
 * Packs a repository's commit list, intent rows and goals into one signed JSON document, and reads
 * such a document back. run_export fills a BundleV1, puts in the public key, signs
 * canonical_unsigned_bytes and writes the result. run_import goes the other way through parse and
 * verify, and only when asked to apply does it merge goals into the ledger and then rows into the
 * intent log; commits are reported but not merged. Signing, verifying and the written file all
 * rest on BundleV1::to_json, so a change to its output also changes the bytes that signatures
 * cover.
 */
#include "meta/meta_bundle/meta_bundle.hpp"

#include <git2.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "identity/repo_key/repo_key.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::meta::meta_bundle {
namespace {

namespace stdfs = std::filesystem;

// Longer histories are cut here without an error; the walk simply stops at 500 commits.
constexpr std::size_t kMaxCommits = 500;
// 256 shifted left by 20 is 268,435,456 bytes, the most that an import will read.
constexpr std::size_t kMaxBundleBytes = std::size_t{256} << 20;

std::string oid_hex(const git_oid* id) {
  // One byte more than the hex digits, for the terminator that git_oid_tostr writes.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, id);
  return std::string(buf);
}

// Optional fields without a value are left out and not written as null. These bytes are signed, so
// writing them as null would break the signatures of existing bundles.
Json intent_json(const BundleIntent& r) {
  Json j = Json::object();
  j["timestamp"] = r.timestamp;
  j["agent_id"] = r.agent_id;
  j["intent"] = r.intent;
  if (r.intent_type) j["intent_type"] = *r.intent_type;
  if (r.signed_block_id) j["signed_block_id"] = *r.signed_block_id;
  if (r.key_id) j["key_id"] = *r.key_id;
  if (r.source) j["source"] = *r.source;
  return j;
}

Result<std::string> req_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return fail(std::string("missing or non-text `") + key + "`");
  return it->get<std::string>();
}
// Negative numbers and fractions are refused instead of being converted.
Result<std::uint64_t> req_u64(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return fail(std::string("`") + key + "` is not a non-negative integer");
  return it->get<std::uint64_t>();
}
// A missing key and an explicit null both read as no value, while a value of another type is an
// error.
Result<std::optional<std::string>> opt_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("`") + key + "` is not text");
  return std::optional<std::string>(it->get<std::string>());
}

// The repository around the context's directory.
Result<git::Repository> open_repo(const repo::Context& context) {
  // libgit2 has to be initialised before any other call into it.
  git::init();
  git::Repository repo;
  // With flags 0 and no ceiling the search climbs through the parent directories, so the command
  // also works from a subdirectory of the repository.
  if (git_repository_open_ext(git::out_ptr(repo), context.cwd.c_str(), 0, nullptr) < 0)
    return fail("not inside a git repository (" + git::last_error_text("no repository") +
                "). `zelk bundle` operates on a repo's meaning files.");
  return repo;
}

// A bare repository has no working tree, so its git directory stands in as the root. Trailing
// slashes are cut, "/work/repo/" becoming "/work/repo", but a lone "/" is kept.
stdfs::path repo_root(git_repository* repo) {
  auto tree = git::workdir(repo);
  std::string text = (tree ? *tree : git::git_dir(repo)).string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return stdfs::path(text);
}

// Lists commits from one of three starting points: HEAD when no range is given, the range itself
// when the text contains "..", and otherwise the named revision together with its ancestors.
Result<std::vector<BundleCommit>> collect_commits(git_repository* repo, const std::optional<std::string>& range) {
  git::Revwalk walk;
  if (git_revwalk_new(git::out_ptr(walk), repo) < 0) return std::unexpected(git::last_error("cannot walk"));
  // Children come before their parents, so when the cap cuts the list it is the older end of the
  // history that is lost.
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
  if (!range) {
    if (git_revwalk_push_head(walk.get()) < 0)
      return fail("cannot resolve HEAD (" + git::last_error_text("unborn") + ")");
  } else if (range->find("..") != std::string::npos) {
    if (git_revwalk_push_range(walk.get(), range->c_str()) < 0)
      return fail("bad range '" + *range + "': " + git::last_error_text("bad range"));
  } else {
    git::Object obj;
    if (git_revparse_single(git::out_ptr(obj), repo, range->c_str()) < 0)
      return fail("cannot resolve '" + *range + "': " + git::last_error_text("not found"));
    // A revision may name an annotated tag; peeling follows it to its commit, and a tree or blob
    // fails here with a clear message.
    git::Object peeled;
    if (git_object_peel(git::out_ptr(peeled), obj.get(), GIT_OBJECT_COMMIT) < 0)
      return fail("'" + *range + "' is not a commit: " + git::last_error_text("not a commit"));
    if (git_revwalk_push(walk.get(), git_object_id(peeled.get())) < 0)
      return std::unexpected(git::last_error("cannot walk"));
  }
  std::vector<BundleCommit> out;
  git_oid id;
  while (out.size() < kMaxCommits) {
    const int rc = git_revwalk_next(&id, walk.get());
    // The normal end of the walk is also a negative code, so it must be tested before the general
    // failure check.
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(git::last_error("the walk failed"));
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo, &id) < 0)
      return std::unexpected(git::last_error("cannot read a commit"));
    const char* summary = git_commit_summary(commit.get());
    // A summary that is absent or not UTF-8 becomes empty, because JSON text has to be UTF-8; the
    // commit stays in the list. The summary belongs to the commit object, so it is copied before
    // that is released.
    out.push_back({oid_hex(&id), summary && text::is_utf8(summary) ? summary : ""});
  }
  return out;
}

}  // namespace

Json BundleV1::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["repo_head"] = repo_head;
  j["generated_at"] = generated_at;
  Json cs = Json::array();
  for (const auto& c : commits) cs.push_back(Json{{"sha", c.sha}, {"summary", c.summary}});
  j["commits"] = std::move(cs);
  Json is = Json::array();
  for (const auto& r : intent) is.push_back(intent_json(r));
  j["intent"] = std::move(is);
  Json gs = Json::array();
  // Goals go out as the JSON they came in as, including fields that this code does not know.
  for (const auto& g : goals) gs.push_back(g);
  j["goals"] = std::move(gs);
  j["pubkey_hex"] = pubkey_hex;
  j["signature_hex"] = signature_hex;
  return j;
}

// The bytes that are signed and verified. Only the signature's value is emptied and its key stays,
// so the result is the same on export, before a signature exists, and on import, when it is filled
// in. The public key is part of these bytes. The layout of the file is not, since verify
// serialises the parsed fields again.
std::string BundleV1::canonical_unsigned_bytes() const {
  BundleV1 copy = *this;
  copy.signature_hex.clear();
  return json::dump(copy.to_json());
}

namespace {

// A key given twice anywhere in the document: readers that keep the later
// value and readers that keep the earlier would see two different bundles
// under one signature.
Result<void> refuse_repeated_keys(const json::Node& node) {
  if (node.kind == json::Node::Kind::Object) {
    // The set is made anew for each object: two goals may both have an "id", but one goal may not
    // have it twice. Its views point into the node's keys, which outlive it.
    std::set<std::string_view> seen;
    for (const auto& [key, value] : node.members) {
      if (!seen.insert(key).second)
        return std::unexpected(json::at(Error{"duplicate field `" + key + "`"}, value.pos));
      if (auto inner = refuse_repeated_keys(value); !inner) return inner;
    }
  } else if (node.kind == json::Node::Kind::Array) {
    for (const auto& item : node.items)
      if (auto inner = refuse_repeated_keys(item); !inner) return inner;
  }
  return {};
}

}  // namespace

// Checks the shape of the document and fills the struct, stopping at the first problem. It does
// not look at the signature or judge the version number; verify does both, so a parsed bundle must
// go through verify before its contents are used.
Result<BundleV1> BundleV1::parse(std::string_view text) {
  // The strict reader refuses text after the document; a key given twice is
  // refused here.
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  // This has to happen on the node tree, since the Json object made from it holds one value for
  // each key and a repeat could no longer be seen.
  if (auto once = refuse_repeated_keys(*node); !once) return std::unexpected(once.error());
  const Json doc = json::to_json(*node);
  if (!doc.is_object()) return fail("a bundle is a JSON object");
  BundleV1 b;
  auto version = req_u64(doc, "version");
  if (!version) return std::unexpected(version.error());
  // Tested before the cast, which keeps only the low 32 bits: 4294967297 would become 1 and pass
  // as a supported version.
  if (*version > UINT32_MAX) return fail("`version` is out of range");
  b.version = static_cast<std::uint32_t>(*version);
  auto head = req_text(doc, "repo_head");
  if (!head) return std::unexpected(head.error());
  b.repo_head = *head;
  auto at = req_u64(doc, "generated_at");
  if (!at) return std::unexpected(at.error());
  b.generated_at = *at;
  // The document is const, and indexing a const Json by a missing key is undefined, so the three
  // arrays are confirmed before the loops below index them.
  for (const char* key : {"commits", "intent", "goals"}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return fail(std::string("`") + key + "` is not an array");
  }
  for (const auto& c : doc["commits"]) {
    if (!c.is_object()) return fail("a commit is not an object");
    auto sha = req_text(c, "sha");
    auto summary = req_text(c, "summary");
    if (!sha) return std::unexpected(sha.error());
    if (!summary) return std::unexpected(summary.error());
    b.commits.push_back({*sha, *summary});
  }
  for (const auto& r : doc["intent"]) {
    if (!r.is_object()) return fail("an intent row is not an object");
    BundleIntent row;
    auto ts = req_u64(r, "timestamp");
    if (!ts) return std::unexpected(ts.error());
    row.timestamp = *ts;
    auto agent = req_text(r, "agent_id");
    if (!agent) return std::unexpected(agent.error());
    row.agent_id = *agent;
    auto intent = req_text(r, "intent");
    if (!intent) return std::unexpected(intent.error());
    row.intent = *intent;
    // Pairs each key with the member it fills, so another optional text field needs one more entry
    // here and one line in intent_json.
    const std::pair<const char*, std::optional<std::string>*> optional[] = {{"intent_type", &row.intent_type},
                                                                           {"signed_block_id", &row.signed_block_id},
                                                                           {"key_id", &row.key_id},
                                                                           {"source", &row.source}};
    for (const auto& [key, out] : optional) {
      auto v = opt_text(r, key);
      if (!v) return std::unexpected(v.error());
      *out = *v;
    }
    b.intent.push_back(std::move(row));
  }
  for (const auto& g : doc["goals"]) {
    // The record is read only as a test. The original JSON is stored, so fields the goal model
    // ignores are still there when the bundle is serialised for verification.
    auto record = goals::model::read_line(json::dump(g));
    if (!record) return fail("a goal does not read: " + record.error().message);
    b.goals.push_back(g);
  }
  auto pk = req_text(doc, "pubkey_hex");
  if (!pk) return std::unexpected(pk.error());
  b.pubkey_hex = *pk;
  auto sig = req_text(doc, "signature_hex");
  if (!sig) return std::unexpected(sig.error());
  b.signature_hex = *sig;
  return b;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned because a negative char shifted right would give a negative
  // index. 0xAF gives "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Accepts either letter case and surrounding whitespace, and turns two digits into one byte: "4F"
// is 4 * 16 + 15 = 79. Empty text gives an empty result, so callers have to check the length
// themselves.
Result<std::string> from_hex(std::string_view text) {
  text = text::trim(text);
  // An even length also keeps text[i + 1] in the loop below within bounds.
  if (text.size() % 2 != 0) return fail("odd hex length " + std::to_string(text.size()));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The byte as a quoted character literal: 'z', '\'', '\\', '\u{7}'.
  auto literal = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    std::string out = "'";
    if (c == '\'' || c == '\\') {
      out += '\\';
      // Bytes outside printable ASCII are escaped one at a time, so a stray byte from a multi-byte
      // character cannot put invalid UTF-8 into the message.
      out += c;
    } else if (b < 0x20 || b >= 0x7f) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\u{";
      if (b >= 16) out += kDigits[b >> 4];
      out += kDigits[b & 15];
      out += "}";
    } else {
      out += c;
    }
    return out + "'";
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    if (hi < 0) return fail("invalid hex char " + literal(text[i]));
    const int lo = digit(text[i + 1]);
    if (lo < 0) return fail("invalid hex char " + literal(text[i + 1]));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Collects everything first, signs once, then writes. Any field of the bundle set after the
// signing step, apart from the signature, would make verification fail.
Result<void> run_export(const repo::Context& context, const ExportCommand& c, std::ostream& out,
                        const term::Paint& p) {
  auto repo = open_repo(context);
  if (!repo) return std::unexpected(repo.error());
  const stdfs::path root = repo_root(repo->get());
  BundleV1 b;
  {
    // A HEAD that does not resolve is no error at this point: repo_head keeps its initial value,
    // and an export with an explicit range can still go on. Without a range, collect_commits
    // reports the problem.
    git_oid head;
    git::Commit commit;
    if (git_reference_name_to_id(&head, repo->get(), "HEAD") == 0 &&
        git_commit_lookup(git::out_ptr(commit), repo->get(), &head) == 0)
      b.repo_head = oid_hex(&head);
  }
  auto commits = collect_commits(repo->get(), c.range);
  if (!commits) return std::unexpected(commits.error());
  b.commits = std::move(*commits);
  for (const auto& row : intent_log::read_all_rows(intent_log::log_path(root)))
    b.intent.push_back({row.timestamp, row.agent_id, row.intent, row.intent_type, row.signed_block_id, row.key_id,
                        row.source});
  // The ledger's own lines, as its writers put them.
  if (auto text = fs::read_file(goals::store::ledger_path(root))) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      std::string_view line =
          std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      // A ledger with CRLF line ends leaves a carriage return on each line once it is split at the
      // newline.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Lines that the goal model cannot read are left out, because parse refuses a whole bundle
      // over one unreadable goal.
      if (goals::model::read_line(line))
        if (auto j = json::parse(line)) b.goals.push_back(std::move(*j));
      // The last line may lack a newline; there is no next start to move to.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  auto key = repo_key::load(repo::Context::at(root));
  if (!key) return std::unexpected(key.error());
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // The field is unsigned, so a clock set before 1970 is stored as 0 instead of wrapping round to
  // a huge number.
  b.generated_at = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  const auto& pk = key->public_key();
  // Must be filled in before the signing below, since the signature covers it.
  b.pubkey_hex = to_hex(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  const auto sig = key->sign(b.canonical_unsigned_bytes());
  // The signature was the last use of the key, so it is wiped before any file is written.
  key->wipe();
  b.signature_hex = to_hex(std::string_view(reinterpret_cast<const char*>(sig.bytes.data()), sig.bytes.size()));
  const std::string shown_path = c.output.value_or("zelk-meaning-bundle.json");
  stdfs::path path(shown_path);
  // Relative paths start from the context's directory, which need not be that of the process. The
  // messages below still show the path as it was given.
  if (path.is_relative()) path = context.cwd / path;
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto w = fs::write_bytes(path, json::dump_pretty(b.to_json()) + "\n", options); !w)
    return std::unexpected(w.error());
  if (c.json) {
    Json j = Json::object();
    j["output"] = shown_path;
    j["commits"] = b.commits.size();
    j["intent_rows"] = b.intent.size();
    j["goals"] = b.goals.size();
    j["signed"] = true;
    out << json::dump_pretty(j) << "\n";
  } else {
    out << p.bold("bundle export") << " " << p.cyan(shown_path) << " · " << b.commits.size() << " commit(s) · "
        << b.intent.size() << " intent · " << b.goals.size() << " goal(s) · " << p.green("signed") << "\n";
  }
  return {};
}

namespace {

// Checks in order the version, the key, the signature's form and the signature itself, so that
// each failure gets its own message. A pass ties the contents to the public key inside the bundle.
Result<void> verify(const BundleV1& b) {
  using zelk_attestation::SignatureBytes;
  using zelk_attestation::VerifyingKey;
  if (b.version != 1) return fail("unsupported bundle version " + std::to_string(b.version) + " (this build reads v1)");
  auto pk = from_hex(b.pubkey_hex);
  if (!pk) return fail("embedded pubkey is unusable: " + pk.error().message);
  // Exactly 32 bytes, so 64 hex digits, and for the signature below 64 bytes, so 128 digits.
  if (pk->size() != 32) return fail("embedded pubkey is unusable: " + std::to_string(pk->size()) + " bytes (expected 32)");
  auto key = VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pk->data()), pk->size()));
  if (!key) return fail("embedded pubkey is unusable: " + key.error().message());
  auto sig = from_hex(b.signature_hex);
  if (!sig) return fail("embedded signature is malformed: " + sig.error().message);
  if (sig->size() != 64)
    return fail("embedded signature is malformed: " + std::to_string(sig->size()) + " bytes (expected 64)");
  SignatureBytes bytes;
  // Copies a fixed 64 bytes, which the length check above guarantees are there.
  std::memcpy(bytes.bytes.data(), sig->data(), 64);
  if (!key->verify(b.canonical_unsigned_bytes(), bytes))
    return fail("signature does not verify over the bundle — the meaning was altered after signing, or the pubkey "
                "does not match");
  return {};
}

// Rows not yet in the log, appended through the log's own locked append.
Result<std::size_t> apply_intent(const stdfs::path& root, const BundleV1& b) {
  // Holds the log's lines as text. A row counts as known only if its serialised form equals a line
  // byte for byte, so the same fields in another key order are taken as new.
  std::unordered_set<std::string> known;
  if (auto text = fs::read_file(intent_log::log_path(root))) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      std::string_view line =
          std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      line = text::trim(line);
      if (!line.empty()) known.emplace(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  std::size_t added = 0;
  for (const auto& r : b.intent) {
    intent_log::IntentRow row;
    row.timestamp = r.timestamp;
    row.agent_id = r.agent_id;
    row.intent = r.intent;
    row.intent_type = r.intent_type;
    row.signed_block_id = r.signed_block_id;
    row.key_id = r.key_id;
    row.source = r.source;
    const Json j = row.to_json();
    const std::string line = json::dump(j);
    // Inserting while testing also catches a row that the bundle itself contains twice.
    if (!known.insert(line).second) continue;
    // The first failure stops the loop, and rows appended before it stay in the log.
    if (auto a = intent_log::append(root, j); !a) return std::unexpected(a.error());
    ++added;
  }
  return added;
}

// Held across the read and the rename: the same lock every goal writer takes.
// The ledger is every goal writer's: a line this version does not read (a
// newer writer's, a hand edit) is written back as it was, and a ledger that is
// there but does not read is an error, since rewriting it would lose it.
Result<std::size_t> apply_goals(const repo::Context& context, const stdfs::path& root, const BundleV1& b) {
  // Taken before the ledger is read, so that no other goal writer can add a line that the rewrite
  // below would then drop. The lock lasts as long as this variable, until the function returns.
  auto lock = goals::store::lock_ledger(context, root);
  if (!lock) return std::unexpected(lock.error());
  const stdfs::path path = goals::store::ledger_path(root);
  // The two vectors run in step, one entry in each for every line that is not blank. Adding to one
  // without the other would pair lines with the wrong records.
  std::vector<Json> ledger;  // null for a line kept verbatim
  std::vector<std::string> verbatim;
  auto body = fs::read_file(path);
  // A ledger that does not exist yet counts as empty.
  if (!body && body.error().reason != Reason::not_found)
    return fail("read " + path.string() + ": " + body.error().message);
  if (body && !text::is_utf8(*body)) return fail("read " + path.string() + ": the ledger is not UTF-8");
  if (body) {
    for (std::string_view line : text::split_lines(*body)) {
      if (text::trim_ascii(line).empty()) continue;
      std::optional<Json> record;
      // The id has to be text because the index below reads it as a string. Looking it up may add
      // a null "id" to the parsed object, but such an object is not kept.
      if (goals::model::read_line(line))
        if (auto j = json::parse(line); j && j->is_object() && (*j)["id"].is_string()) record = std::move(*j);
      ledger.push_back(record ? std::move(*record) : Json());
      verbatim.emplace_back(line);
    }
  }
  std::map<std::string, std::size_t> index;
  // If several lines share an id, the last one is indexed and compared; the earlier ones are
  // written back untouched.
  for (std::size_t i = 0; i < ledger.size(); ++i)
    if (!ledger[i].is_null()) index[ledger[i]["id"].get<std::string>()] = i;
  std::size_t upserted = 0;
  for (const auto& g : b.goals) {
    const std::string id = g["id"].get<std::string>();
    // A goal without updated_at counts as 0 and so never replaces one that is already there.
    const std::uint64_t theirs = g.value("updated_at", std::uint64_t{0});
    auto it = index.find(id);
    if (it == index.end()) {
      // Indexed straight away, so a second goal with this id later in the bundle is compared with
      // this one and not added again.
      index[id] = ledger.size();
      ledger.push_back(g);
      verbatim.emplace_back();
      ++upserted;
    } else if (theirs > ledger[it->second].value("updated_at", std::uint64_t{0})) {
      // Only a strictly newer goal replaces the local one: against a local 100, a bundle's 101
      // wins and its 100 changes nothing.
      ledger[it->second] = g;
      // An empty string marks the entry as changed, so the loop below writes it from its JSON.
      verbatim[it->second].clear();
      ++upserted;
    }
  }
  // With nothing changed the file is not touched at all.
  if (upserted == 0) return upserted;
  // Lines the bundle did not change keep their bytes.
  std::string out;
  for (std::size_t i = 0; i < ledger.size(); ++i)
    out += (verbatim[i].empty() ? json::dump(ledger[i]) : verbatim[i]) + "\n";
  if (auto w = fs::write_bytes(path, out); !w) return std::unexpected(w.error());
  return upserted;
}

}  // namespace

// Reads, parses and verifies the bundle, and merges it only with the apply option. Nothing in the
// repository is opened or written until the signature has been verified.
Result<void> run_import(const repo::Context& context, const ImportCommand& c, std::ostream& out, std::ostream& err,
                        const term::Paint& p) {
  stdfs::path path(c.input);
  if (path.is_relative()) path = context.cwd / path;
  fs::ReadOptions options;
  options.max_bytes = kMaxBundleBytes;
  options.follow_links = true;
  auto text = fs::read_file(path, options);
  if (!text) return fail("cannot read bundle '" + c.input + "': " + text.error().message);
  if (!text::is_utf8(*text)) return fail("cannot read bundle '" + c.input + "': not UTF-8");
  auto bundle = BundleV1::parse(*text);
  if (!bundle) return fail("'" + c.input + "' is not a valid bundle file: " + bundle.error().message);
  // Kept instead of returned at once, so that the report can carry the counts and the error of a
  // bundle that fails.
  auto verified = verify(*bundle);
  Json report = Json::object();
  report["valid"] = verified.has_value();
  if (!verified) report["error"] = verified.error().message;
  report["commits"] = bundle->commits.size();
  report["intent_rows"] = bundle->intent.size();
  report["goals"] = bundle->goals.size();
  // Stays null when nothing was merged, which sets a verify-only run apart from a merge that added
  // 0 rows.
  report["applied"] = nullptr;
  if (!verified) {
    if (c.json) {
      out << json::dump_pretty(report) << "\n";
    } else {
      err << p.bold("bundle import") << " " << p.wrap("1;31", "INVALID") << " — " << verified.error().message << "\n";
    }
    // The error is returned as well as printed, so the caller sees a failure even in JSON mode.
    return fail("bundle verification failed: " + verified.error().message);
  }
  std::optional<std::pair<std::size_t, std::size_t>> applied;
  if (c.apply) {
    auto repo = open_repo(context);
    if (!repo) return std::unexpected(repo.error());
    const stdfs::path root = repo_root(repo->get());
    // The goals first: a ledger that does not read stops the import before any row is added.
    auto goals = apply_goals(context, root, *bundle);
    if (!goals) return std::unexpected(goals.error());
    auto rows = apply_intent(root, *bundle);
    // The goals are already in the ledger by now and stay there if the log cannot be extended. A
    // second import leaves them alone, since their updated_at is no longer newer.
    if (!rows) return std::unexpected(rows.error());
    // Rows first, goals second; the summary line below reads the pair in that order.
    applied.emplace(*rows, *goals);
    report["applied"] = Json{{"intent_added", *rows}, {"goals_upserted", *goals}};
  }
  if (c.json) {
    out << json::dump_pretty(report) << "\n";
    return {};
  }
  out << p.bold("bundle import") << " " << p.bold_green("VALID") << " · " << bundle->commits.size()
      << " commit(s) · " << bundle->intent.size() << " intent · " << bundle->goals.size() << " goal(s)\n";
  if (applied) {
    out << "  applied: " << applied->first << " intent row(s) added · " << applied->second << " goal(s) upserted\n";
  } else {
    out << "  " << p.dim("·") << " verify-only — pass " << p.cyan("--apply") << " to merge into this clone\n";
  }
  return {};
}

}  // namespace zelk::meta::meta_bundle
