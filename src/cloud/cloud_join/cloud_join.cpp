/*
 * Turns an organisation slug into a recorded membership and a local copy of the repository's team
 * state. join_team resolves address and token, lists the organisation's repositories, picks the
 * one whose name matches, writes the configuration, and then hands that entry's id to bootstrap.
 * Failures ahead of the configuration update return early, so they record nothing; a bootstrap
 * failure comes after it and leaves the membership in place. Both requests share one client and
 * therefore one time-out.
 */
#include "cloud/cloud_join/cloud_join.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/team_host/checkout.hpp"
#include "config/config.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_join {

namespace {

constexpr std::chrono::seconds kTimeout{30};

// A value placed in a path segment: every byte but letters, digits and
// "-._~" percent-encoded, so a slug cannot reach another path.
std::string segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would index
    // before the start of kHex.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      // The high four bits give the first digit and the low four the second: '/' is 0x2F, so 2 and
      // 15 yield "%2F".
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// A text of the service as it may be shown: control characters become U+FFFD.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

http::Request get(const std::string& url, const std::string& token) {
  http::Request request;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  return request;
}

// A reply of an unexpected shape counts as 0 instead of failing: {"zones":{"n":1}} gives 0 for
// "zones", since an object is not an array.
std::uint64_t array_len(const Json& value, const char* key) {
  if (!value.is_object()) return 0;
  auto it = value.find(key);
  return it != value.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

// Writes only after the body has parsed, so a refused or malformed reply leaves an earlier
// bootstrap.json as it was.
Result<BootstrapCounts> bootstrap(const repo::Context& context, const cloud_endpoint::CloudClient& client,
                                  const std::string& origin, const std::string& token, const std::string& repo_id) {
  auto res = client.send(get(fmt::format("{}/api/v2/repos/{}/bootstrap", origin, segment(repo_id)), token));
  if (!res) return fail(fmt::format("network: {}", res.error().message));
  if (res->status < 200 || res->status > 299) return fail(fmt::format("HTTP {}", cloud_request::status_line(res->status)));
  auto value = json::parse(res->body);
  if (!value) return fail(fmt::format("parse: {}", value.error().message));
  // The working folder, not the repository root: run from `sub`, the file is
  // `sub/.zelk/bootstrap.json`.
  const auto dir = context.cwd / ".zelk";
  (void)fs::create_directories(dir);  // a failure shows when a file in it is written
  if (auto written = fs::write_json_pretty(dir / "bootstrap.json", *value); !written)
    return fail(fmt::format("write: {}", written.error().message));
  return BootstrapCounts{array_len(*value, "function_bodies"), array_len(*value, "recent_intents"),
                         array_len(*value, "zones"), array_len(*value, "teammates")};
}

Result<void> join_team(const repo::Context& context, const std::string& org_slug,
                       const std::optional<std::string>& repo, const Io& io) {
  const term::Paint paint{io.colour};
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  const std::optional<std::string> origin = cloud_endpoint::origin(context, cfg.cloud_url);
  if (!origin) return fail("no cloud_url — run `zelk connect` first");
  const std::optional<std::string> token = cloud_endpoint::token(context, cfg.cloud_api_token);
  if (!token) return fail("no cloud_api_token — run `zelk connect` first");
  cloud_endpoint::CloudClient client;  // the system's trust roots only
  client.timeout = kTimeout;

  const std::string url = fmt::format("{}/api/v2/orgs/{}/repos", *origin, segment(org_slug));
  auto res = client.send(get(url, *token));
  if (!res) return fail(fmt::format("cloud unreachable: {}", res.error().message));
  // These codes and 404 have to be tested before the general range check below, which would
  // otherwise swallow them in its generic message.
  if (res->status == 401 || res->status == 403)
    return fail(fmt::format("not a member of '{}' (HTTP {}). Ask an admin to invite your account.", org_slug,
                            cloud_request::status_line(res->status)));
  if (res->status == 404) return fail(fmt::format("org '{}' not found on cloud", org_slug));
  if (res->status < 200 || res->status > 299)
    return fail(fmt::format("cloud error {}: {}", cloud_request::status_line(res->status), url));
  auto body = json::parse(res->body);
  if (!body) return fail(fmt::format("parse orgs/repos: {}", body.error().message));
  // `repos` points either at this static array or into `body`, and `found` later points at an
  // element, so `body` must stay alive and unmodified until the id and name are copied out.
  static const Json kNone = Json::array();
  const Json* repos = &kNone;
  if (body->is_object())
    if (auto it = body->find("repos"); it != body->end() && it->is_array()) repos = &*it;
  if (repos->empty())
    return fail(fmt::format("org '{}' has no repos on cloud yet. Push one via `zelk save` first.", org_slug));

  const std::string wanted = repo ? *repo : team_host::repo_name(context.cwd);
  const Json* found = nullptr;
  std::vector<std::string> available;
  for (const Json& r : *repos) {
    if (!r.is_object()) continue;
    auto name = r.find("github_full_name");
    if (name == r.end() || !name->is_string()) continue;
    available.push_back(shown(name->get_ref<const std::string&>()));
    // The raw name is compared, not its display form, and the first match wins if two entries
    // differ only in ASCII case.
    if (!found && text::equals_ascii_ci(name->get_ref<const std::string&>(), wanted)) found = &r;
  }
  if (!found)
    return fail(fmt::format("repo '{}' not in org '{}'. Available: {}", shown(wanted), org_slug,
                            text::join(available, ", ")));
  // Checked before the configuration is touched, so an entry whose id is, say, the number 3 leaves
  // no membership that could not be bootstrapped.
  auto id = found->find("id");
  if (id == found->end() || !id->is_string()) return fail("repo missing id");
  const std::string repo_id = id->get<std::string>();
  // The service's spelling is what gets recorded: asking for "acme/WIDGETS" stores "Acme/Widgets".
  // The loop has already proved that this member is a string.
  const std::string full_name = found->at("github_full_name").get<std::string>();

  if (!config::ConfigDerudur::get_config_path(context)) return fail("save config: no home directory");
  auto saved = config::ConfigDerudur::update(context, [&](config::ZelkConfig& c) {
    // Joining twice adds no second entry, while the assignment below replaces an earlier
    // organisation for the same name.
    if (std::find(c.team_repos.begin(), c.team_repos.end(), full_name) == c.team_repos.end())
      c.team_repos.push_back(full_name);
    c.team_repos_cloud[full_name] = org_slug;
    c.sync_enabled = true;
  });
  if (!saved) return fail(fmt::format("save config: {}", saved.error().message));
  io.out << fmt::format("{} Joined team {} ({})\n", paint.tick(), paint.cyan(org_slug), paint.dim(shown(full_name)));
  io.out.flush();

  auto counts = bootstrap(context, client, *origin, *token, repo_id);
  if (!counts)
    return fail(fmt::format(
        "joined {} but bootstrap failed: {} — membership is saved; re-run `zelk join-team {}` to hydrate, or wait "
        "for the next sync",
        org_slug, counts.error().message, org_slug));
  io.out << fmt::format("  {} Bootstrap: {} functions, {} intents, {} zones, {} teammates online\n", paint.cyan("☁"),
                        counts->functions, counts->intents, counts->zones, counts->teammates);
  io.out << fmt::format("  {} Run `zelk live watch` to see teammates in real time.\n", paint.dim("→"));
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_join
