// The team exchange: the local rule set pushed to the cloud's project memory
// as a "taste_rules" entry, and the newest entry of the repository pulled and
// merged into the local rules.

#include <fmt/format.h>
#include <git2.h>

#include <ostream>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "taste/cmd_taste/cmd_taste.hpp"
#include "taste/taste_core/let.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/time.hpp"

namespace zelk::cmd_taste {

namespace {

struct Opened {
  git::Repository repo;
  std::filesystem::path root;
};

Result<Opened> open_with_root(const repo::Context& ctx) {
  TASTE_LET(repo, git::open(ctx.cwd, git::Search::upwards));
  const auto work = git::workdir(repo.get());
  if (!work) return fail("bare repo");
  return Opened{std::move(repo), *work};
}

// A given name wins and is used as it is, without a check of its form; the origin remote is
// consulted only if there is none.
Result<std::string> full_name(git_repository* repo, const std::optional<std::string>& given) {
  if (given) return *given;
  if (auto d = detect_repo_full_name(repo)) return *d;
  return fail("could not detect --repo-full-name (no `origin` remote)");
}

// Gives the time of an entry in seconds, preferring updated_at. A missing or unreadable value
// falls through to created_at: with "soon" and "1970-01-01T00:01:00Z" the result is 60. If neither
// can be read it is 0, which ranks behind later times.
std::int64_t entry_time(const Json& e) {
  for (const char* key : {"updated_at", "created_at"}) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) continue;
    if (auto t = time::parse_rfc3339_seconds(it->get<std::string>())) return *t;
  }
  return 0;
}

}  // namespace

std::optional<std::string> detect_repo_full_name(git_repository* repo) {
  auto url = git::config_string(repo, "remote.origin.url");
  if (!url || !json::is_valid_utf8(*url)) return std::nullopt;
  std::string u = *url;
  while (u.ends_with(".git")) u.resize(u.size() - 4);
  // This form must be tried before the colon form, because "://" contains a colon too and the rest
  // would then start with "//". Everything after the host's slash is the name, so a port in the
  // host part does no harm.
  if (const auto scheme = u.rfind("://"); scheme != std::string::npos) {
    const std::string rest = u.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return rest.substr(slash + 1);
  }
  // The short SSH form: "host:org/name" gives "org/name". Without a slash after the colon there is
  // no organisation and so no name.
  if (const auto colon = u.find(':'); colon != std::string::npos) {
    const std::string rest = u.substr(colon + 1);
    if (rest.find('/') != std::string::npos) return rest;
  }
  return std::nullopt;
}

Result<int> push(const Push& args, const repo::Context& ctx, Streams io) {
  TASTE_LET(opened, open_with_root(ctx));
  const auto set = taste::load_rules(opened.root);
  Json rules = Json::array();
  for (const auto& r : set.rules) {
    if (args.all || r.status == taste::RuleStatus::provisional || r.status == taste::RuleStatus::active) {
      rules.push_back(taste::rule_to_json(r));
    }
  }
  // Tested before the name and the credentials are sought, so an empty set ends without a request.
  if (rules.empty()) {
    io.err << fmt::format("{} no rules to push (mine some first?)", term::bold(term::yellow("✗"))) << "\n";
    return 1;
  }
  TASTE_LET(name, full_name(opened.repo.get(), args.repo_full_name));
  // Taken now because rules is moved into the payload below and can no longer tell its size.
  const std::size_t count = rules.size();
  Json payload = Json::object();
  payload["version"] = set.version;
  payload["updated_at"] = set.updated_at;
  payload["repo_full_name"] = name;
  payload["rules"] = std::move(rules);
  Json request = Json::object();
  request["body"] = json::dump(payload);
  request["entry_id"] = "taste-rules";
  request["title"] = "taste-rules:" + name;
  request["kind"] = "taste_rules";
  request["repo_full_name"] = name;

  const auto config = config::ConfigDerudur::load(ctx);
  TASTE_LET(creds, cloud_request::recall_cloud_creds(ctx, config));
  const auto client = cloud_endpoint::cloud_http_client(config, ctx);
  TASTE_LET(answer, cloud_request::recall_post(client, creds.base + "/api/v2/memory", creds.token, request));
  if (args.json) {
    io.out << json::dump_pretty(answer) << "\n";
  } else {
    // The id is only for display, so an answer without a string id still counts as a successful
    // push.
    const auto id = answer.is_object() && answer.contains("id") && answer["id"].is_string()
                        ? answer["id"].get<std::string>()
                        : std::string("?");
    io.out << fmt::format("{} pushed {} rule(s) to mothership ({}) [{}]", term::bold(term::green("✓")), count,
                          term::dim(name), term::dim(id))
           << "\n";
  }
  return 0;
}

Result<int> pull(const Pull& args, const repo::Context& ctx, Streams io) {
  TASTE_LET(opened, open_with_root(ctx));
  TASTE_LET(name, full_name(opened.repo.get(), args.repo_full_name));
  const auto config = config::ConfigDerudur::load(ctx);
  TASTE_LET(creds, cloud_request::recall_cloud_creds(ctx, config));
  const auto client = cloud_endpoint::cloud_http_client(config, ctx);
  TASTE_LET(answer, cloud_request::recall_get(client, creds.base + "/api/v2/memory?kind=taste_rules&limit=50",
                                                  creds.token));
  const Json* entries = nullptr;
  // The list is accepted under "entries" or, failing that, "memory". Any other answer leaves the
  // pointer null, which is treated like a list without a match.
  if (answer.is_object()) {
    if (auto it = answer.find("entries"); it != answer.end() && it->is_array()) {
      entries = &*it;
    } else if (auto m = answer.find("memory"); m != answer.end() && m->is_array()) {
      entries = &*m;
    }
  }
  const Json* chosen = nullptr;
  std::int64_t best = 0;
  if (entries) {
    for (const auto& e : *entries) {
      if (!e.is_object()) continue;
      auto it = e.find("repo_full_name");
      const std::string repo_name = it != e.end() && it->is_string() ? it->get<std::string>() : "";
      if (repo_name != name) continue;
      const auto t = entry_time(e);
      // The first match is taken whatever its time, so an entry without a readable date can still
      // be chosen. Among equal times the later in the list wins: with 100, 300, 300 it is the
      // third.
      if (!chosen || t >= best) {
        chosen = &e;
        best = t;
      }
    }
  }
  // Having no bundle is not a failure: the notice goes to the error stream and the exit status is
  // 0.
  if (!chosen) {
    io.err << fmt::format("{} no team rule bundle found for {}", term::bold(term::blue("ℹ")), name) << "\n";
    return 0;
  }
  std::string body;
  if (auto it = chosen->find("body"); it != chosen->end() && it->is_string()) body = it->get<std::string>();
  TASTE_LET(payload, json::parse(body));
  std::vector<taste::Rule> fetched;
  if (payload.is_object()) {
    if (auto it = payload.find("rules"); it != payload.end()) fetched = taste::read_shared_rules(*it);
  }

  // The merge is a read-modify-write of rules.json: under its lock, so that
  // an aggregation or a decision meanwhile is not lost.
  std::optional<fs::FileLock> lock;
  // A dry run writes nothing and so takes no lock. Otherwise the lock moves into the outer
  // variable, since it has to outlast this block.
  if (!args.dry_run) {
    TASTE_LET(held, taste::lock_rules(opened.root));
    lock.emplace(std::move(held));
  }
  // Loaded only after the lock is held; a set read earlier could lack a change made while waiting.
  taste::RuleSet set = taste::load_rules(opened.root);
  std::size_t added = 0, updated = 0;
  for (auto& t : fetched) {
    taste::Rule* local = nullptr;
    // Rules are matched by template, language and layer, not by id. The search runs anew for each
    // fetched rule, because push_back may move the elements and leave older pointers dangling.
    for (auto& l : set.rules) {
      if (l.template_ == t.template_ && l.language == t.language && l.layer == t.layer) {
        local = &l;
        break;
      }
    }
    if (!local) {
      set.rules.push_back(std::move(t));
      ++added;
      continue;
    }
    // Statement and confidence are taken together, so the wording stays with the confidence it
    // earned. With equal confidence the local wording remains.
    if (t.confidence > local->confidence) {
      local->statement = t.statement;
      local->confidence = t.confidence;
    }
    // The larger weight is kept instead of the sum, so pulling twice does not count the same
    // evidence twice: 4 here and 6 from the team give 6, and 6 again the next time.
    local->positive_weight = std::max(local->positive_weight, t.positive_weight);
    local->negative_weight = std::max(local->negative_weight, t.negative_weight);
    // A provisional rule lifts only a local candidate, so it cannot lower an active one. A fetched
    // candidate or deprecated rule leaves the local status as it is.
    if (t.status == taste::RuleStatus::provisional && local->status == taste::RuleStatus::candidate) {
      local->status = taste::RuleStatus::provisional;
    } else if (t.status == taste::RuleStatus::active) {
      local->status = taste::RuleStatus::active;
    }
    local->user_approved = local->user_approved || t.user_approved;
    local->last_seen = std::max(local->last_seen, t.last_seen);
    ++updated;
  }
  set.updated_at = taste::now_seconds(ctx);
  if (!args.dry_run) {
    auto saved = taste::save_rules(opened.root, set);
    if (!saved) return std::unexpected(saved.error());
    // The merged rules are on disk by now, so the lock is released before CLAUDE.md is rendered,
    // which loads the rules again by itself. A failure there does not undo the merge or change the
    // result.
    lock.reset();
    (void)sync_claude_md_inner(opened.root);
  }
  if (args.json) {
    Json j = Json::object();
    j["added"] = added;
    j["updated"] = updated;
    // In a dry run this is the size the set would have after the merge, since the merge has been
    // done in memory.
    j["total"] = set.rules.size();
    j["dry_run"] = args.dry_run;
    io.out << json::dump_pretty(j) << "\n";
  } else {
    io.out << fmt::format("{} {} team rules from {}: {} added, {} updated, {} total", term::bold(term::green("✓")),
                          args.dry_run ? "would merge" : "merged", term::dim(name), added, updated, set.rules.size())
           << "\n";
  }
  return 0;
}

}  // namespace zelk::cmd_taste
