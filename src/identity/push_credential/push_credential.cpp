/*
 * Answers git's credential requests with a short-lived credential from the cloud, and sets up git
 * to ask for it. run parses what git wrote into a remote URL and passes it to for_remote, which
 * serves it from a per-remote memory cache or requests a new one. attach_to_checkout uses the same
 * for_remote to learn the author identity, then writes the helper into the checkout's local
 * config; git_config_args gives equivalent helper settings for a single git command. The cache is
 * the only shared state, guarded by cache_mutex.
 */
#include "identity/push_credential/push_credential.hpp"

#include <map>
#include <mutex>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::push_credential {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

// Hold this for every use of cache(), including reads; for_remote copies entries out before
// releasing it.
std::mutex cache_mutex;
std::map<std::string, PushCredential>& cache() {
  static std::map<std::string, PushCredential> entries;
  return entries;
}

// Blank counts as unset, so a variable set to "  " takes the same path as a missing one.
std::optional<std::string> trimmed_var(const repo::Context& context, std::string_view name) {
  auto v = context.var(name);
  if (!v) return std::nullopt;
  std::string t(text::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// The cast brings the parsed time to the system clock's own resolution, so it can be compared with
// context.now().
Result<Clock::time_point> stamp(const Json& obj, const char* key) {
  auto text = json::string_member(obj, key);
  if (!text) return fail(std::string("push credential answer had no `") + key + "`");
  auto t = time::parse_rfc3339(*text);
  if (!t) return fail(std::string("push credential `") + key + "` is not a timestamp: " + t.error().message);
  return std::chrono::time_point_cast<Clock::duration>(*t);
}

// Everything but `source` is required, and the first gap found is the one reported:
// {"username":"u"} fails on `token`, and a bad `expires_at` is reported before a missing `repo`.
Result<PushCredential> parse_answer(const Json& doc) {
  PushCredential c;
  auto username = json::string_member(doc, "username");
  if (!username) return fail("push credential answer had no `username`");
  auto token = json::string_member(doc, "token");
  if (!token) return fail("push credential answer had no `token`");
  auto expires = stamp(doc, "expires_at");
  if (!expires) return std::unexpected(expires.error());
  auto refresh = stamp(doc, "refresh_after");
  if (!refresh) return std::unexpected(refresh.error());
  auto repo = json::string_member(doc, "repo");
  if (!repo) return fail("push credential answer had no `repo`");
  // Stands in for a missing `author`, which then fails at the name check. It must stay alive as
  // long as the reference below, which may be bound to it.
  const Json empty = Json::object();
  const Json& author = doc.contains("author") ? doc["author"] : empty;
  auto name = json::string_member(author, "name");
  if (!name) return fail("push credential answer named no author name");
  auto email = json::string_member(author, "email");
  if (!email) return fail("push credential answer named no author email");
  c.username = *username;
  c.token = *token;
  c.expires_at = *expires;
  c.refresh_after = *refresh;
  c.repo = *repo;
  c.author_name = *name;
  c.author_email = *email;
  c.source = json::string_member(doc, "source").value_or("cloud");
  return c;
}

std::string helper_value(const stdfs::path& executable) { return "!" + shell_quoted(executable.string()) + " git-credential"; }

}  // namespace

std::optional<std::string> acting_member(const repo::Context& context) {
  return trimmed_var(context, "ZELK_ACTING_MEMBER");
}

// Tries the cache, then settles in turn the member, the token and origin, and the place, and only
// then sends the request. The lock is released during network calls, so concurrent callers may
// each fetch, and the last answer stays cached. Failures are not cached; the next call asks again.
Result<PushCredential> for_remote(const repo::Context& context, const config::ZelkConfig& config,
                                  const std::string& remote) {
  const auto now = context.now();
  {
    std::lock_guard lock(cache_mutex);
    auto it = cache().find(remote);
    // The limit is refresh_after, not expires_at, and it is exclusive: at exactly that time a new
    // credential is fetched.
    if (it != cache().end() && now < it->second.refresh_after) return it->second;
  }
  auto member = acting_member(context);
  if (!member)
    return fail("this box has not been told which member it is acting for — set ZELK_ACTING_MEMBER to a GitHub login "
                "or user id");
  std::string origin, token;
  // A runner token takes precedence over the recalled cloud credentials. Those then supply only
  // the address, and their absence is no error: the configured URL is used, or else the public
  // one. Without a runner token they are required.
  if (auto runner = trimmed_var(context, "ZELK_RUNNER_TOKEN")) {
    token = *context.var("ZELK_RUNNER_TOKEN");
    if (auto creds = cloud_request::recall_cloud_creds(context, config)) {
      origin = creds->base;
    } else {
      origin = cloud_endpoint::origin(context, config.cloud_url).value_or(std::string(cloud_endpoint::kPublicApiOrigin));
    }
  } else {
    auto creds = cloud_request::recall_cloud_creds(context, config);
    if (!creds) return std::unexpected(creds.error());
    origin = creds->base;
    token = creds->token;
  }
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // By now the origin has lost its trailing slashes, so the paths appended below do not start with
  // two.
  auto client = cloud_endpoint::cloud_http_client(config, context);
  std::string place;
  // A given place id saves a request; otherwise the service is asked which runner this token
  // belongs to.
  if (auto id = trimmed_var(context, "ZELK_PLACE_ID")) {
    place = *id;
  } else {
    auto self = cloud_request::recall_get(client, origin + "/api/v2/runners/self", token);
    if (!self) return std::unexpected(self.error());
    auto registered = json::string_member(*self, "id");
    if (!registered)
      return fail("this box is not registered as a place, so there is no per-member credential to mint — run `zelk "
                  "runner register`, or set ZELK_PLACE_ID");
    place = *registered;
  }
  http::Request request;
  request.method = "POST";
  // Encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
  request.url = origin + "/api/v2/places/" + http::percent_encode_unreserved(place) + "/git-credential";
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  request.headers.push_back({"X-Zelk-Acting-Member", *member, false});
  request.headers.push_back({"Content-Type", "application/json", false});
  Json body = Json::object();
  body["remote"] = remote;
  request.body = json::dump(body);
  auto answer = client.send(std::move(request));
  if (!answer) return fail("asking the cloud for a push credential: " + answer.error().message);
  // Parsed before the status is looked at, because a refusal explains itself in the JSON body. A
  // 502 with an HTML page is therefore reported as unparsable, with its status.
  auto doc = json::parse(answer->body);
  if (!doc)
    return fail("push credential response (HTTP " + http::status_text(answer->status) +
                ") did not parse: " + doc.error().message);
  if (answer->status < 200 || answer->status > 299)
    return fail("no credential for " + remote + ": " + json::string_member(*doc, "reason").value_or("refused") +
                " — " + json::string_member(*doc, "detail").value_or("no detail given"));
  auto credential = parse_answer(*doc);
  if (!credential) return std::unexpected(credential.error());
  {
    std::lock_guard lock(cache_mutex);
    cache()[remote] = *credential;
  }
  return credential;
}

// Only the credential goes to `out`, which git parses; notices go to `err`. `store` and `erase`
// succeed without doing anything, as no credential is kept on disk.
Result<void> run(const repo::Context& context, const config::ZelkConfig& config, std::string_view action,
                 std::string_view input, std::ostream& out, std::ostream& err) {
  if (action == "store") {
    err << "[zelk] not storing this credential — it is short-lived and per-member, and a copy on disk would be the "
           "box-wide credential again\n";
    return {};
  }
  if (action == "erase") return {};
  if (action != "get") return fail("unknown git credential action '" + std::string(action) + "'");
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    // A blank line ends git's request; input that simply stops, even without a last newline, is
    // accepted too.
    if (line.empty()) break;
    const auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string key(line.substr(0, eq));
      // Splits at the first '=' only, so "path=o/r=1" keeps "o/r=1". Other keys are ignored, and a
      // repeated key takes its last value.
      if (key == "protocol" || key == "host" || key == "path") fields[key] = std::string(line.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Git leaves out the path for HTTP remotes unless useHttpPath is set, and without it the
  // repository is unknown.
  if (fields["host"].empty() || fields["path"].empty())
    return fail("git did not say which repository it wants a credential for — the checkout needs "
                "`credential.useHttpPath=true` (see `zelk runner serve`)");
  const std::string protocol = fields.count("protocol") ? fields["protocol"] : "https";
  const std::string remote = protocol + "://" + fields["host"] + "/" + fields["path"];
  auto credential = for_remote(context, config, remote);
  if (!credential) return std::unexpected(credential.error());
  out << "username=" << credential->username << "\npassword=" << credential->token << "\n";
  // Flushed before the test, so that a write failing late, such as to a closed pipe, is still
  // reported.
  out.flush();
  if (!out) return fail("cannot write the credential to git");
  err << "[zelk] push credential for " << credential->repo << " as " << credential->author_email << " ("
      << credential->source << "), expires "
      << time::format_rfc3339(std::chrono::time_point_cast<time::TimePoint::duration>(credential->expires_at),
                              time::Digits::autosi, true)
      << "\n";
  return {};
}

std::string shell_quoted(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// The empty helper comes first because git then drops the helpers gathered from other config
// files; otherwise those could answer before this one.
std::vector<std::string> git_config_args(const stdfs::path& executable) {
  return {"-c", "credential.helper=", "-c", "credential.helper=" + helper_value(executable), "-c",
          "credential.useHttpPath=true"};
}

// The credential is fetched before any setting is written, so a refusal leaves the checkout's
// config untouched.
Result<std::optional<std::pair<std::string, std::string>>> attach_to_checkout(
    const repo::Context& context, const config::ZelkConfig& config, const stdfs::path& checkout,
    const stdfs::path& executable, const std::string& remote) {
  using Out = std::optional<std::pair<std::string, std::string>>;
  if (!acting_member(context)) return Out();
  auto credential = for_remote(context, config, remote);
  if (!credential) return std::unexpected(credential.error());
  // Order matters: old local helpers are removed so repeated calls do not pile them up, the empty
  // entry resets inherited ones, and ours follows. Both use --add because a plain set would
  // replace the entry before it.
  const std::vector<std::vector<std::string>> settings = {
      {"--unset-all", "credential.helper"},
      {"--add", "credential.helper", ""},
      {"--add", "credential.helper", helper_value(executable)},
      {"credential.useHttpPath", "true"},
      {"user.name", credential->author_name},
      {"user.email", credential->author_email},
  };
  // --unset-all exits with an error when there is nothing to remove, as on a fresh clone, and the
  // loop carries on regardless.
  for (const auto& s : settings) {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"config", "--local"};
    cmd.args.insert(cmd.args.end(), s.begin(), s.end());
    cmd.cwd = checkout;
    (void)proc::run(cmd);
  }
  return Out(std::make_pair(credential->author_name, credential->author_email));
}

}  // namespace zelk::push_credential
