/*
 * Moves function bodies between the working tree and the cloud service. A push goes from file to
 * parsed nodes to payloads, which get ids and perhaps encryption before one request carries them;
 * when no reply or a 5xx comes back, the same body goes to the outbox. A pull brings JSON rows,
 * whose bodies are decrypted or read plain, confined to the working directory and spliced into
 * files. Both directions locate a function through definition_span, so cutting and replacing agree
 * on its lines. The state kept on disk is the parent hash cache, the outbox and the local history.
 */
#include "live/function_sync/function_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <system_error>

#include "awareness/radar/radar.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "code/parser/function_history.hpp"
#include "code/parser/semantic_parser.hpp"
#include "code/parser/symbol_text.hpp"
#include "code/snapshot/snapshot.hpp"
#include "identity/dev_identity/dev_identity.hpp"
#include "identity/e2e_keys/e2e_keys.hpp"
#include "intent/scope/scope.hpp"
#include "signed/outbox/outbox.hpp"
#include "taste/build_verify/build_verify.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::function_sync {

namespace {

namespace stdfs = std::filesystem;

std::uint64_t now_ms(const repo::Context& ctx) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// A missing key and a value of another type both read as empty text, so callers cannot tell these
// cases from a string that is really empty.
std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts to unsigned char are needed: tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives up durability for speed; used for the parent hash cache, whose loss does no lasting harm.
fs::WriteOptions quick_write() {
  fs::WriteOptions o;
  o.durable = false;
  return o;
}
fs::WriteOptions new_file_write() {
  fs::WriteOptions o;
  o.no_replace = true;
  return o;
}
// A rewrite keeps the mode the file had (an executable script stays one).
fs::WriteOptions kept_mode_write(std::optional<mode_t> mode) {
  fs::WriteOptions o;
  o.mode = mode;
  o.create_dirs = false;
  return o;
}

std::string pending_text(std::size_t n) { return fmt::format("{} pending", n); }

// The 2xx reply of a fetch as JSON, else "Cloud returned {}".
Result<Json> fetched(const http::Response& r, std::string_view invalid) {
  if (r.status < 200 || r.status > 299) return fail(fmt::format("Cloud returned {}", cloud_request::status_line(r.status)));
  auto value = json::parse(r.body);
  if (!value) return fail(fmt::format("{}{}", invalid, value.error().message));
  return std::move(*value);
}

}  // namespace

// Unset optional fields are left out rather than sent as null. The body key is written even when
// the body is empty, which is the case for a sealed payload.
Json to_json(const SyncFunctionPayload& p) {
  Json j = Json::object();
  j["file_path"] = p.file_path;
  j["function_name"] = p.function_name;
  j["function_kind"] = p.function_kind;
  j["content_hash"] = p.content_hash;
  j["body"] = p.body;
  if (p.body_ciphertext_b64) j["body_ciphertext_b64"] = *p.body_ciphertext_b64;
  if (p.body_nonce_b64) j["body_nonce_b64"] = *p.body_nonce_b64;
  if (p.body_key_version) j["body_key_version"] = *p.body_key_version;
  if (p.parent_hash) j["parent_hash"] = *p.parent_hash;
  if (p.external_id) j["external_id"] = *p.external_id;
  return j;
}

// Names one version of one function on one branch. The same five inputs give the same id, so a
// push sent again can be recognised. The id keeps the first 32 hex digits of the hash, which is
// 128 bits.
std::string external_id(std::string_view repo, std::string_view branch, std::string_view file_path,
                        std::string_view function_name, std::string_view content_hash) {
  std::string bytes;
  // The zero byte after each part keeps the boundaries: without it the parts "ab", "c" and "a",
  // "bc" would hash alike.
  for (std::string_view part : {repo, branch, file_path, function_name, content_hash}) {
    bytes.append(part);
    bytes.push_back('\0');
  }
  return "fnsync:" + crypto::sha256_hex(bytes).substr(0, 32);
}

// Turns a path taken from a row into one below cwd, or gives nothing. The check goes part by part:
// "./src/a.c" becomes base/src/a.c, while "src/../a.c" is refused although it would stay inside.
std::optional<stdfs::path> contain_sync_path(const stdfs::path& cwd, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || path.front() == '/' || path.front() == '\\')
    return std::nullopt;
  const stdfs::path rel(path);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  std::error_code ec;
  // Links in cwd itself are resolved here, so the loop below refuses only links beneath it.
  // canonical needs an existing path, so a missing cwd gives nothing.
  const stdfs::path base = stdfs::canonical(cwd, ec);
  if (ec) return std::nullopt;
  stdfs::path out = base;
  bool kept = false;
  for (const auto& part : rel) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == ".." || s.find('\\') != std::string::npos) return std::nullopt;
    // Compared without regard to case, because ".GIT" is the same directory on a file system that
    // ignores case. The test covers every part, so "vendor/.git/config" is refused too.
    if (ascii_iequal(s, ".git") || ascii_iequal(s, ".zelk")) return std::nullopt;
    out /= part;
    kept = true;
    // A link on the way, dangling or not, decides where a write would land:
    // refuse it rather than follow it.
    const auto st = stdfs::symlink_status(out, ec);
    if (!ec && stdfs::is_symlink(st)) return std::nullopt;
    // A part that does not exist yet is no reason to refuse, since a pull may create the file, so
    // the error is dropped before the next round.
    ec.clear();
  }
  // A path made only of "." parts would name the base directory itself.
  if (!kept) return std::nullopt;
  return out;
}

// A file that is missing, malformed or not an object reads as an empty map, and values that are
// not strings are passed over. The push looks entries up under "file_path::function_name".
std::map<std::string, std::string> load_parent_hashes(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  auto text = fs::read_file(repo::Layout(root).live() / "parent_hashes.json");
  if (!text) return out;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return out;
  for (const auto& [k, v] : value->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

void record_parent_hashes(const stdfs::path& root, const std::map<std::string, std::string>& pulled) {
  const stdfs::path file = repo::Layout(root).live() / "parent_hashes.json";
  // The cache only adds parent hashes to later pushes: without its lock it is
  // left as it is rather than written over another process's additions.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(file));
  if (!lock) return;
  // Read again under the lock, so additions another process made in the meantime are kept. Where
  // both have a key, the pulled hash replaces the stored one.
  auto hashes = load_parent_hashes(root);
  for (const auto& [k, v] : pulled) hashes[k] = v;
  Json j = Json::object();
  for (const auto& [k, v] : hashes) j[k] = v;
  // Ignored: a cache that cannot be written only costs later pushes their parent hashes.
  (void)fs::write_bytes(file, json::dump(j), quick_write());
}

// Parses one file and gives a payload for each node that has an identifier and whose text can be
// found; the others are left out without an error. Parent hash, external id and ciphertext stay
// unset here, because push_function_bodies fills them in. The file_path is passed on as given,
// relative or absolute.
Result<std::vector<SyncFunctionPayload>> payloads_for_file(const repo::Context& ctx, const std::string& file_path) {
  const stdfs::path file = stdfs::path(file_path).is_absolute() ? stdfs::path(file_path) : ctx.cwd / file_path;
  auto text = fs::read_file(file);
  if (!text) return fail(fmt::format("cannot read {}: {}", file_path, text.error().message));
  std::string ext = file.extension().string();
  // The parser gets the extension without its dot, "py" for ".py", and an empty text for a file
  // without one.
  if (!ext.empty()) ext.erase(0, 1);
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());
  auto nodes = parser->parse_file(*text, ext);
  if (!nodes) return std::unexpected(nodes.error());
  std::vector<SyncFunctionPayload> out;
  for (const auto& node : *nodes) {
    if (!node.identifier) continue;
    auto body = function_text(*text, *node.identifier);
    if (!body) continue;
    SyncFunctionPayload p;
    p.file_path = file_path;
    p.function_name = *node.identifier;
    p.function_kind = node.kind;
    p.content_hash = node.content_hash;
    p.body = std::move(*body);
    out.push_back(std::move(p));
  }
  return out;
}

// Returns how many pushes are waiting, counting this one whether it was just added or was already
// there.
Result<std::size_t> queue_failed_push(const repo::Context& ctx, const Json& body) {
  // The same function versions queued twice would be sent twice: a push
  // whose external ids are all queued already adds nothing.
  auto ids_of = [](const Json& b) {
    std::set<std::string> ids;
    if (auto f = b.find("functions"); f != b.end() && f->is_array())
      for (const auto& fn : *f)
        if (auto id = fn.find("external_id"); id != fn.end() && id->is_string()) ids.insert(id->get<std::string>());
    return ids;
  };
  const auto queued = outbox::list(ctx.cwd, outbox::OutboxKind::sync_push);
  const std::set<std::string> mine = ids_of(body);
  // Whole sets are compared, entry by entry: a queued push of {a, b} does not stand in for a push
  // of {a}, which gets its own entry. A body without any ids cannot be matched and is always
  // queued.
  if (!mine.empty()) {
    for (const auto& e : queued)
      if (ids_of(e.entry.body) == mine) return queued.size();
  }
  auto path = outbox::enqueue(ctx.cwd, outbox::OutboxKind::sync_push, body, now_ms(ctx));
  if (!path) return std::unexpected(path.error());
  // The list was taken before the new entry was added, hence the one more.
  return queued.size() + 1;
}

// Sends the payloads as one request and returns the service's JSON. A refusal by the privacy
// setting or for want of a token returns before anything is queued; only a request that was tried
// and got no reply or a 5xx ends in the outbox. The caller's payloads are not changed.
Result<Json> push_function_bodies(const repo::Context& ctx, const std::vector<SyncFunctionPayload>& payloads,
                                  const PushOptions& options) {
  // 1. The local history records every push, also one refused below.
  if (!payloads.empty()) {
    const std::uint64_t at = now_ms(ctx);
    const std::string user = dev_identity::git_user(ctx);
    std::vector<function_history::Entry> entries;
    for (const auto& p : payloads) {
      // Blank bodies are kept out of the history only; the request below still carries them.
      if (text::trim(p.body).empty()) continue;
      entries.push_back({p.file_path, p.function_name, p.function_kind, p.content_hash, p.body, user, at});
    }
    const function_history::FunctionHistory history(repo::Layout(ctx.cwd).function_history());
    (void)history.record(entries);  // ignored: the history is a local convenience
  }
  // 2. The privacy dial.
  const radar::Share dial = radar::load_policy(ctx);
  if (dial != radar::Share::Diffs) {
    return fail(fmt::format("privacy policy '{}' blocks function-body sync — run `zelk radar privacy diffs` to allow "
                            "sharing un-pushed code",
                            radar::share_name(dial)));
  }
  // 3. Credentials.
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  // 4, 5. The prepared copies.
  const std::string repo = live_sync::repo_name(ctx);
  const std::string branch = live_sync::current_branch(ctx);
  const auto parents = load_parent_hashes(ctx.cwd);
  Json functions = Json::array();
  // Taken by value on purpose: the copy receives hash, id and ciphertext and may lose its plain
  // body, while the caller's payload stays whole.
  for (SyncFunctionPayload p : payloads) {
    // A parent hash set by the caller wins; the cache from earlier pulls only fills a gap.
    if (!p.parent_hash) {
      if (auto it = parents.find(p.file_path + "::" + p.function_name); it != parents.end()) p.parent_hash = it->second;
    }
    // Built from the content hash and not from the body, so sealing does not alter it.
    // queue_failed_push compares these ids to spot a push that is already waiting.
    if (!p.external_id) p.external_id = external_id(repo, branch, p.file_path, p.function_name, p.content_hash);
    if (ctx.home) {
      // Once a body is sealed its plain text is cleared, so neither the request nor an outbox
      // entry made from it carries readable code for that function. Without a home directory, or
      // when sealing gives nothing, the body goes out plain.
      if (auto sealed = e2e_keys::maybe_seal_body(*ctx.home, p.body)) {
        p.body_ciphertext_b64 = sealed->ciphertext_b64;
        p.body_nonce_b64 = sealed->nonce_b64;
        p.body_key_version = sealed->key_version;
        p.body.clear();
      }
    }
    functions.push_back(to_json(p));
  }
  // 6. The build checks, whose verdict the service weighs.
  const build_verify::BuildStatus build = build_verify::verify(ctx, options.build_budget_secs);
  Json checks = Json::array();
  for (const auto& c : build.checks) checks.push_back(build_verify::to_json(c));
  // 7. One request.
  Json body = Json::object();
  body["repo_full_name"] = repo;
  body["branch"] = branch;
  body["functions"] = std::move(functions);
  body["build_status"] = build.status;
  body["build_checks"] = std::move(checks);
  // Only the presence of the variable counts, so ZELK_FORCE_RED=0 sends true as well.
  body["force_red"] = ctx.env.contains("ZELK_FORCE_RED");
  auto scope = scope::scope_value(ctx.cwd, "live-sync", std::nullopt, ctx);
  // A scope that cannot be found is sent as null and does not stop the push.
  body["scope"] = scope ? *scope : Json(nullptr);
  auto response = live_sync::send(ctx, live_sync::make_call("POST", "/api/v1/live/sync/push", body));
  // 8. The outcome.
  if (!response) {
    // The outbox gets the very body that was sent, with its ids, ciphertext and build verdict, so
    // a retry does not prepare anything again.
    auto pending = queue_failed_push(ctx, body);
    if (!pending) {
      return fail(fmt::format("{} — and queueing to the outbox failed; this push is NOT saved", response.error().message));
    }
    return fail(fmt::format("{} — push queued to outbox ({}; the daemon retries it, or run `zelk outbox --flush`)",
                            response.error().message, pending_text(*pending)));
  }
  const long status = response->status;
  // Not queued: the stored body would bring the same failing checks back with every retry.
  if (status == 409) {
    return fail(std::string("build verification red — push blocked. Fix failing checks or set ZELK_FORCE_RED=1 to "
                            "push anyway."));
  }
  if (status >= 200 && status <= 299) {
    auto value = json::parse(response->body);
    if (!value) return fail(fmt::format("Invalid JSON response: {}", value.error().message));
    return std::move(*value);
  }
  const std::string line = cloud_request::status_line(status);
  // A server error may pass, so the push is kept for later. Other refusals, such as 403 or 404,
  // fall through to the last line and are only reported.
  if (status >= 500 && status <= 599) {
    auto pending = queue_failed_push(ctx, body);
    if (!pending) return fail(fmt::format("Cloud returned {} — and queueing to the outbox failed; this push is NOT saved", line));
    return fail(fmt::format("Cloud returned {} — push queued to outbox ({}; the daemon retries it, or run `zelk outbox "
                            "--flush`)",
                            line, pending_text(*pending)));
  }
  return fail(fmt::format("Cloud returned {}", line));
}

// Fetches the rows for the current repository and branch and returns the reply as it came. Nothing
// is decrypted or written here; pulled_body and apply_pulled_functions do that with the single
// rows.
Result<Json> pull_function_bodies(const repo::Context& ctx, bool allow_red, std::ostream* trace) {
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  const std::string path = fmt::format("/api/v1/live/sync/pull?repo={}&branch={}&allow_red={}",
                                       live_sync::query_value(live_sync::repo_name(ctx)),
                                       live_sync::query_value(live_sync::current_branch(ctx)), allow_red ? "true" : "false");
  if (trace) *trace << "  [trace] pull GET " << live_sync::target(ctx).origin << path << "\n";
  auto response = live_sync::send(ctx, live_sync::make_call("GET", path));
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("Cloud returned {} — {}", cloud_request::status_line(response->status), response->body));
  }
  if (trace) {
    // Shows at most 400 bytes and steps back off UTF-8 continuation bytes, so no character is cut
    // in half: with a two-byte character at bytes 399 and 400, the cut moves from 400 to 399.
    std::size_t cut = std::min<std::size_t>(response->body.size(), 400);
    while (cut > 0 && cut < response->body.size() && (static_cast<unsigned char>(response->body[cut]) & 0xC0) == 0x80) --cut;
    *trace << fmt::format("  [trace] pull response ({} bytes): {}\n", response->body.size(),
                          std::string_view(response->body).substr(0, cut));
  }
  auto value = json::parse(response->body);
  if (!value) return fail(fmt::format("Invalid JSON response: {}", value.error().message));
  return std::move(*value);
}

// Asks for the rows of source_branch, not of the branch checked out here, so that they can be
// compared with the local files.
Result<Json> pull_branch_for_merge(const repo::Context& ctx, std::string_view source_branch) {
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  const std::string path = fmt::format("/api/v1/live/merge?repo={}&source_branch={}",
                                       live_sync::query_value(live_sync::repo_name(ctx)),
                                       live_sync::query_value(source_branch));
  auto response = live_sync::send(ctx, live_sync::make_call("GET", path));
  if (!response) return std::unexpected(response.error());
  return fetched(*response, "Invalid response: ");
}

// Prefers the ciphertext and falls back to the plain body when a field is missing, there is no
// home directory or decryption fails. A push that seals a function sends an empty body, so such a
// row gives nothing when it cannot be decrypted.
std::optional<std::string> pulled_body(const repo::Context& ctx, const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto ct = row.find("body_ciphertext_b64");
  auto nonce = row.find("body_nonce_b64");
  auto version = row.find("body_key_version");
  if (ctx.home && ct != row.end() && ct->is_string() && nonce != row.end() && nonce->is_string() &&
      version != row.end() && version->is_number_integer()) {
    const auto v = version->get<std::int64_t>();
    // The key version must fit 32 bits before the cast, or another key could be meant: 4294967297
    // would turn into 1.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      auto plain = e2e_keys::decrypt_for_active(*ctx.home, ct->get<std::string>(), nonce->get<std::string>(),
                                                static_cast<std::int32_t>(v));
      if (plain) return std::move(*plain);
    }
  }
  std::string body = text_of(row, "body");
  if (!body.empty()) return body;
  return std::nullopt;
}

namespace {

// Where the first definition of `name` stands: its first and last line. A
// defining line that opens an indented block (Python's "def f():") ends with
// its block: a brace rule there would stop at the closing brace of a literal
// inside the body, so a push would carry half a function and a splice would
// leave the rest of the old body behind the new one. Otherwise the end is
// what extraction gives, its lines joined by "\n", so its count of line
// breaks tells its last line. Blank lines that close the definition separate
// it from the next one and are not part of it.
struct Span {
  std::size_t first, last;
};
std::optional<Span> definition_span(const std::vector<std::string_view>& lines, std::string_view text,
                                    std::string_view name) {
  // The line count stands for "not found", as no index can reach it.
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (parser::defines_symbol(text::trim_ascii(lines[i]), name)) {
      first = i;
      break;
    }
  }
  if (first == lines.size()) return std::nullopt;
  // Counts the bytes before the first visible one, a tab as one like a space. The subtraction
  // relies on the trimmed view pointing into the same line.
  auto indentation = [](std::string_view line) {
    const std::string_view rest = text::trim_ascii(line);
    return rest.empty() ? line.size() : static_cast<std::size_t>(rest.data() - line.data());
  };
  std::size_t last = first;
  if (text::trim_ascii(lines[first]).ends_with(':')) {
    const std::size_t own = indentation(lines[first]);
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
      if (text::trim_ascii(lines[i]).empty()) continue;
      // The first visible line indented no deeper than the definition ends the block. For "def
      // f():" at column 0 with a body at 4, a following "x = 1" at column 0 stops the search, and
      // last stays on the final body line; blank lines in between never move it.
      if (indentation(lines[i]) <= own) break;
      last = i;
    }
  } else {
    auto old = parser::extract_function_body(text, name);
    if (!old) return std::nullopt;
    // A body of three lines holds two line breaks, so a definition starting at index 10 ends at
    // index 12.
    last = first + static_cast<std::size_t>(std::count(old->begin(), old->end(), '\n'));
  }
  while (last > first && text::trim_ascii(lines[last]).empty()) --last;
  return Span{first, last};
}

}  // namespace

// Gives the text of the first definition of name without a closing line break, or nothing when
// there is none. Payloads and classify_merge both take local function text from here, so a change
// in what it returns alters what is pushed as well as what counts as a conflict.
std::optional<std::string> function_text(std::string_view text, std::string_view name) {
  const std::vector<std::string_view> lines = zelk::text::split_lines(text, zelk::text::LastLineCr::kept);
  auto span = definition_span(lines, text, name);
  if (!span) return std::nullopt;
  // The brace rule ends at the closing brace, dropping what follows it on its
  // line; extraction gives exactly that text.
  if (!text::trim_ascii(lines[span->first]).ends_with(':')) {
    auto body = parser::extract_function_body(text, name);
    if (body) {
      // Each round drops the last line break if only white space follows it: "f() {}\n\n" loses
      // one break, then the other, and ends as "f() {}". A last line with visible text stops the
      // loop.
      for (std::size_t nl = body->rfind('\n'); nl != std::string::npos && text::trim_ascii(std::string_view(*body).substr(nl + 1)).empty();
           nl = body->rfind('\n'))
        body->erase(nl);
      return body;
    }
  }
  // Indented blocks are put together from their lines, with breaks between them but none after the
  // last.
  std::string out;
  for (std::size_t i = span->first; i <= span->last; ++i) {
    if (i > span->first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Replaces the lines of the first definition with body and copies the lines around them. The
// result ends in a line break even if text did not, and body gets one only if it lacks it, so the
// next line never joins its last one.
std::optional<std::string> splice_function(std::string_view text, std::string_view name, std::string_view body) {
  const std::vector<std::string_view> lines = zelk::text::split_lines(text, zelk::text::LastLineCr::kept);
  auto span = definition_span(lines, text, name);
  if (!span) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < span->first; ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  out.append(body);
  if (!body.ends_with('\n')) out.push_back('\n');
  for (std::size_t i = span->last + 1; i < lines.size(); ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  return out;
}

// Turns a missing definition into an error that names the function, for callers that report
// failures rather than append.
Result<std::string> splice_function_public(std::string_view text, std::string_view name, std::string_view body) {
  auto spliced = splice_function(text, name, body);
  if (!spliced) return fail(fmt::format("Function '{}' not found in file", name));
  return std::move(*spliced);
}

// Takes the rows one after another and reads the file afresh for each, so two rows for the same
// file build on each other. Every row raises exactly one of the two counters. A row that fails
// counts as skipped and neither stops the rest nor undoes earlier writes.
ApplyResult apply_pulled_functions(const repo::Context& ctx, const std::vector<Json>& rows, bool crdt_mode,
                                   const std::function<void(const stdfs::path&)>& before_write) {
  ApplyResult result;
  const snapshot::SnapshotStore store(ctx);
  for (const Json& row : rows) {
    const auto fp = row.is_object() ? row.find("file_path") : row.end();
    const auto fnn = row.is_object() ? row.find("function_name") : row.end();
    // The order of the tests matters: an iterator is followed only after it is known to differ
    // from the end.
    if (!row.is_object() || fp == row.end() || !fp->is_string() || fnn == row.end() || !fnn->is_string()) {
      ++result.skipped;
      continue;
    }
    auto body = pulled_body(ctx, row);
    if (!body) {
      ++result.skipped;
      continue;
    }
    // Stands after the body check, so a row without a readable body is still skipped, and before
    // the path check, so applied here says nothing about the path.
    if (crdt_mode) {  // the CRDT daemon is then the only writer of the tree
      ++result.applied;
      continue;
    }
    const std::string rel = fp->get<std::string>();
    const std::string name = fnn->get<std::string>();
    auto target = contain_sync_path(ctx.cwd, rel);
    if (!target) {
      ++result.skipped;
      continue;
    }
    std::error_code ec;
    const auto st = stdfs::symlink_status(*target, ec);
    if (ec || st.type() == stdfs::file_type::not_found) {
      // A new file appears whole or not at all, and never over one that
      // appeared meanwhile.
      auto made = fs::write_bytes(*target, *body + "\n", new_file_write());
      if (made) ++result.applied;
      else ++result.skipped;
      continue;
    }
    // The status was read without following links, so a link that appeared after contain_sync_path
    // looked is skipped here, as is a directory.
    if (!stdfs::is_regular_file(st)) {
      ++result.skipped;
      continue;
    }
    auto before = fs::read_file(*target);
    if (!before || !text::is_utf8(*before)) {
      ++result.skipped;
      continue;
    }
    (void)store.snapshot_file(target->string(), "sync_pull", "zelk-sync");  // ignored: the splice still keeps the rest
    std::string next;
    // Without a definition to replace, the function goes to the end after a blank line: a file
    // "a\n" and a body "b" give "a\n\nb\n".
    if (auto spliced = splice_function(*before, name, *body)) {
      next = std::move(*spliced);
    } else {
      next = *before;
      if (next.empty() || !next.ends_with('\n')) next.push_back('\n');
      next += "\n" + *body + "\n";
    }
    // Called before the file is read again, so a change made during the callback is noticed as
    // well.
    if (before_write) before_write(*target);
    // An editor that saved while this row was spliced wins: the row is
    // skipped and the next pull offers it again.
    auto now = fs::read_file(*target);
    if (!now || *now != *before) {
      ++result.skipped;
      continue;
    }
    // If the mode cannot be read, the write is given none instead of bits from a failed call.
    const auto mode = static_cast<mode_t>(stdfs::status(*target, ec).permissions() & stdfs::perms::mask);
    auto written = fs::write_bytes(*target, next, kept_mode_write(ec ? std::optional<mode_t>() : mode));
    if (written) ++result.applied;
    else ++result.skipped;
  }
  return result;
}

// Prepares what surrounds a file's functions: in code, each body found is replaced by a marker
// with its name, and other kinds go whole. The hash is taken over the result, so an edit inside a
// replaced body need not change it. Files of an unlisted kind, binary files and links give
// nothing.
std::optional<ScaffoldPushPayload> build_scaffold(const repo::Context& ctx, const std::string& file_path) {
  const stdfs::path file = ctx.cwd / file_path;
  std::error_code ec;
  if (!stdfs::is_regular_file(stdfs::symlink_status(file, ec))) return std::nullopt;
  const std::string name = file.filename().string();
  // Names such as ".env", ".env.local" and "prod.env" are left out before the content is read,
  // since such files commonly hold secrets.
  if (name == ".env" || name.starts_with(".env.") || name.ends_with(".env")) return std::nullopt;
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A file without an extension counts as text. That takes in "Makefile" and also ".gitignore",
  // because a leading dot alone does not start an extension.
  std::string type;
  static const std::set<std::string> code = {".rs", ".py", ".ts", ".mts", ".cts", ".tsx", ".js", ".mjs", ".cjs", ".jsx",
                                             ".go", ".java", ".cs", ".rb", ".cpp", ".cc", ".cxx", ".hpp", ".c", ".h", ".php"};
  static const std::set<std::string> text_ext = {".md", ".txt", ".rst", ".cfg", ".ini", ".csv", ".html", ".css", ".sh", ".sql", ".xml"};
  if (code.contains(ext)) type = "code";
  else if (ext == ".json") type = "json";
  else if (ext == ".yaml" || ext == ".yml") type = "yaml";
  else if (ext == ".toml") type = "toml";
  else if (text_ext.contains(ext) || ext.empty()) type = "text";
  else return std::nullopt;
  auto text = fs::read_file(file);
  // A zero byte is valid UTF-8 but marks binary content, so it is tested separately.
  if (!text || !text::is_utf8(*text) || text->find('\0') != std::string::npos) return std::nullopt;
  std::string content = *text;
  if (type == "code") {
    auto payloads = payloads_for_file(ctx, file_path);
    if (!payloads) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> symbols;  // (text, name)
    for (const auto& p : *payloads) symbols.push_back({p.body, p.function_name});
    // Longest first, because one symbol can contain another: replacing a method first would change
    // the text of its class, which would then no longer be found. With the class replaced, its
    // methods are not found and are passed over.
    std::stable_sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [body, fn] : symbols) {
      if (body.empty()) continue;
      if (auto at = content.find(body); at != std::string::npos)
        content.replace(at, body.size(), fmt::format("/* __ZELK_FN_PLACEHOLDER::{} */", fn));
    }
  }
  return ScaffoldPushPayload{file_path, crypto::sha256_hex(content), content, type};
}

Result<Json> push_scaffolds(const repo::Context& ctx, const std::vector<ScaffoldPushPayload>& scaffolds) {
  // With nothing to send, the answer comes without a token or a request.
  if (scaffolds.empty()) return Json{{"pushed", 0}};
  if (!live_sync::target(ctx).token) return fail(std::string(live_sync::kNoToken));
  Json list = Json::array();
  for (const auto& s : scaffolds)
    list.push_back(Json{{"file_path", s.file_path}, {"content_hash", s.content_hash}, {"content", s.content}, {"file_type", s.file_type}});
  Json body = Json::object();
  body["repo_full_name"] = live_sync::repo_name(ctx);
  body["branch"] = live_sync::current_branch(ctx);
  body["scaffolds"] = std::move(list);
  auto response = live_sync::send(ctx, live_sync::make_call("POST", "/api/v1/live/scaffolds/push", body));
  if (!response) return std::unexpected(response.error());
  auto value = json::parse(response->body);
  if (!value) return fail(fmt::format("Invalid response: {}", value.error().message));
  return std::move(*value);
}

// Sorts rows into new, identical and conflicting functions by comparing them with the local files;
// it writes nothing. The actions keep the order of the rows. A row that is not an object, or whose
// path contain_sync_path refuses, gives no action.
std::vector<MergeAction> classify_merge(const repo::Context& ctx, const std::vector<Json>& rows) {
  std::vector<MergeAction> out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const std::string file = text_of(row, "file_path");
    const std::string name = text_of(row, "function_name");
    const std::string body = text_of(row, "body");
    const std::string hash = text_of(row, "content_hash");
    std::string by = "?";
    // A value that is not a string is shown as its JSON text, so the number 42 reads "42"; a
    // missing one stays "?".
    if (auto it = row.find("pushed_by"); it != row.end()) by = it->is_string() ? it->get<std::string>() : json::dump(*it);
    auto target = contain_sync_path(ctx.cwd, file);
    if (!target) continue;
    auto text = fs::read_file(*target);
    std::optional<std::string> local;
    if (text) local = function_text(*text, name);
    // A file that cannot be read and a file without this function both count as new.
    if (!local) {
      out.push_back(MergeNew{file, name, body, by});
      continue;
    }
    const std::string_view local_trim = text::trim(*local);
    // Either match is enough. Both ignore white space at the ends, so an extra closing line break
    // is no conflict; the second also catches equal text whose hash was taken over other bytes.
    if (crypto::sha256_hex(local_trim) == hash || local_trim == text::trim(body)) {
      out.push_back(MergeIdentical{file, name});
    } else {
      out.push_back(MergeConflict{file, name, *local, body, by});
    }
  }
  return out;
}

}  // namespace zelk::function_sync
