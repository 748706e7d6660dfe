/*
 * Finds out where a folder can be published and publishes it, by running git and the gh and glab
 * command-line tools and reading their output. repo_hosts() reports the sign-in state and possible
 * owners per host, repo_state() describes the folder, repo_name_free() asks a host about a name,
 * and repo_publish() carries out the steps from git init to push. They all go through run(), which
 * folds a program that cannot start and one that fails into the same unsuccessful result. No state
 * is kept between calls; what carries over is what git and the hosts hold.
 */
#include "cmd_repo_publish/cmd_repo_publish.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd_files/paths.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_repo_publish {

using cmd_files::lossy;
using cmd_files::trimmed;

// A program that cannot be started looks like one that failed, with the system's message in err.
// Both outputs are trimmed, which lets callers compare them directly, for example with "HEAD".
Run run(const stdfs::path& dir, const std::string& program, const std::vector<std::string>& args) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.cwd = dir;
  auto out = zelk::proc::run(cmd);
  if (!out) return {false, "", cmd_files::os_text_of(out.error())};
  return {out->success(), trimmed(lossy(out->out)), trimmed(lossy(out->err))};
}

bool installed(const std::string& program) { return run("/", "which", {program}).success; }

// Turns each run of other characters into one "-", written only when a kept character follows, so
// none appears at the start or end. "Café Bar!" gives "Caf-Bar". Dashes in the text are kept
// beside the added ones: "a - b" gives "a---b". Trailing "-" and "." are cut off, leading ones
// stay, and text without any usable character gives an empty string, which callers must handle.
std::string slugify(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = zelk::text::utf8_at(text, i);
    i += c.length;
    const char32_t v = c.value;
    // The test for v < 0x80 comes first because isalnum is defined only for values of an unsigned
    // char and EOF.
    const bool keep = c.valid && v < 0x80 && (std::isalnum(static_cast<int>(v)) || v == '-' || v == '_' || v == '.');
    if (keep) {
      if (in_run) out += '-';
      in_run = false;
      out += static_cast<char>(v);
    } else if (!out.empty()) {
      in_run = true;
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  return out;
}

namespace {

// The account decides three fields: with one, signed_in is true and hint is null; without one,
// account is null and the hint tells the user what to do. Callers that pass an account can
// therefore leave the hint empty.
zelk::Json provider(std::string_view id, std::string_view label, bool is_installed, const std::optional<std::string>& account,
                    zelk::Json owners, std::string_view hint) {
  zelk::Json j = zelk::Json::object();
  j["id"] = std::string(id);
  j["label"] = std::string(label);
  j["installed"] = is_installed;
  j["signed_in"] = account.has_value();
  j["account"] = account ? zelk::Json(*account) : zelk::Json(nullptr);
  j["owners"] = std::move(owners);
  j["hint"] = account ? zelk::Json(nullptr) : zelk::Json(std::string(hint));
  return j;
}

zelk::Json owner(const std::string& login, const char* kind) { return zelk::Json{{"login", login}, {"kind", kind}}; }

// Follows symbolic links; a path that cannot be examined counts as no folder.
bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An owner reaches an API path and a repository's full name: letters,
// digits and "-", "_", "." and "/" (a GitLab group's path), no "..", and not
// beginning with "-".
zelk::Result<void> plain_owner(const std::string& owner) {
  // A leading "/" is refused as well. An empty owner would pass, so callers test for that first.
  const bool ok = owner.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./") ==
                      std::string::npos &&
                  owner.find("..") == std::string::npos && !owner.starts_with("-") && !owner.starts_with("/");
  if (!ok) return zelk::fail(fmt::format("owner may hold only letters, digits, \"-\", \"_\", \".\" and \"/\": {}", lossy(owner)));
  return {};
}

}  // namespace

// Goes from tool to sign-in to organisations and stops at the first of the two that is missing. If
// the organisations cannot be listed, the user's own account is still offered as an owner.
zelk::Json github_provider(const stdfs::path& probe) {
  if (!installed("gh"))
    return provider("github", "GitHub", false, std::nullopt, zelk::Json::array(),
                    "Install the GitHub CLI (`brew install gh`) to publish here.");
  Run user = run(probe, "gh", {"api", "user", "--jq", ".login"});
  if (!user.success || user.out.empty())
    return provider("github", "GitHub", true, std::nullopt, zelk::Json::array(), "Sign in with `gh auth login` to publish here.");
  zelk::Json owners = zelk::Json::array({owner(user.out, "user")});
  Run orgs = run(probe, "gh", {"api", "user/orgs", "--paginate", "--jq", ".[].login"});
  if (orgs.success)
    for (std::string_view l : zelk::text::split_lines(orgs.out))
      if (std::string t = trimmed(l); !t.empty()) owners.push_back(owner(t, "org"));
  return provider("github", "GitHub", true, user.out, std::move(owners), "");
}

// Follows the same steps as github_provider(), but picks the fields out of the JSON itself. A
// reply that does not parse or has no username counts as not signed in.
zelk::Json gitlab_provider(const stdfs::path& probe) {
  if (!installed("glab"))
    return provider("gitlab", "GitLab", false, std::nullopt, zelk::Json::array(),
                    "Install the GitLab CLI (`brew install glab`) to publish here.");
  const char* hint = "Sign in with `glab auth login` to publish here.";
  Run user = run(probe, "glab", {"api", "user"});
  std::optional<std::string> name;
  if (user.success && !user.out.empty()) {
    try {
      const zelk::Json doc = zelk::Json::parse(user.out);
      if (doc.is_object() && doc.contains("username") && doc["username"].is_string() &&
          !doc["username"].get<std::string>().empty())
        name = doc["username"].get<std::string>();
    } catch (const std::exception&) {
    }
  }
  if (!name) return provider("gitlab", "GitLab", true, std::nullopt, zelk::Json::array(), hint);
  zelk::Json owners = zelk::Json::array({owner(*name, "user")});
  // Asks for one page of up to 100 groups. A failed or unreadable reply leaves the owners gathered
  // so far, at least the user.
  Run groups = run(probe, "glab", {"api", "groups?min_access_level=30&per_page=100"});
  if (groups.success) {
    try {
      const zelk::Json doc = zelk::Json::parse(groups.out);
      if (doc.is_array())
        for (const auto& g : doc)
          if (g.is_object() && g.contains("full_path") && g["full_path"].is_string())
            owners.push_back(owner(g["full_path"].get<std::string>(), "group"));
    } catch (const std::exception&) {
    }
  }
  return provider("gitlab", "GitLab", true, name, std::move(owners), "");
}

zelk::Json repo_hosts(const std::string& dir, const stdfs::path& temp) {
  // The tools need an existing folder to run in, so temp stands in when dir is none.
  const stdfs::path probe = is_dir(dir) ? stdfs::path(dir) : temp;
  return zelk::Json::array({github_provider(probe), gitlab_provider(probe)});
}

namespace {
std::string branch_of(const std::string& dir, bool symbolic_fallback) {
  Run b = run(dir, "git", {"rev-parse", "--abbrev-ref", "HEAD"});
  // Git prints "HEAD" here when no branch is checked out, and fails when the branch has no commit
  // yet.
  if (b.success && !b.out.empty() && b.out != "HEAD") return b.out;
  if (symbolic_fallback) {
    // symbolic-ref can name a branch that has no commits. If it fails too, for instance on a
    // detached HEAD, its output is empty and the result is "main".
    Run s = run(dir, "git", {"symbolic-ref", "--short", "HEAD"});
    if (!s.out.empty()) return s.out;
  }
  return "main";
}
}  // namespace

zelk::Result<zelk::Json> repo_state(const std::string& dir) {
  if (!is_dir(dir)) return zelk::fail(fmt::format("folder does not exist: {}", lossy(dir)));
  const stdfs::path p(dir);
  std::string last = p.filename().string();
  // A path ending in "/" has an empty filename: for "/srv/app/" the parent path is "/srv/app",
  // which gives "app". The root folder, "." and ".." end up as "project".
  if (last.empty()) last = p.parent_path().filename().string();
  std::string suggested = (last == "." || last == "..") ? "" : slugify(lossy(last));
  if (suggested.empty()) suggested = "project";
  zelk::Json j = zelk::Json::object();
  // Outside a work tree the remaining git questions are skipped, but the reply carries the same
  // keys, so the reader needs no second format.
  if (!run(dir, "git", {"rev-parse", "--is-inside-work-tree"}).success) {
    j["is_repo"] = false;
    j["has_commits"] = false;
    j["has_origin"] = false;
    j["origin_url"] = nullptr;
    j["branch"] = "main";
    j["suggested_name"] = suggested;
    return j;
  }
  j["is_repo"] = true;
  // HEAD cannot be resolved until the first commit exists.
  j["has_commits"] = run(dir, "git", {"rev-parse", "--verify", "HEAD"}).success;
  Run origin = run(dir, "git", {"remote", "get-url", "origin"});
  j["has_origin"] = origin.success;
  j["origin_url"] = origin.success ? zelk::Json(origin.out) : zelk::Json(nullptr);
  j["branch"] = branch_of(dir, true);
  j["suggested_name"] = suggested;
  return j;
}

zelk::Result<bool> repo_name_free(const std::string& provider_id, const std::string& owner_raw, const std::string& name,
                                  const stdfs::path& temp) {
  // Checks the slug and not the raw name, as repo_publish() creates the repository under the slug
  // too.
  const std::string slug = slugify(name);
  if (slug.empty()) return zelk::fail("Repository name can't be empty.");
  const std::string owner_text = trimmed(owner_raw);
  if (owner_text.empty()) return zelk::fail("Pick an owner first.");
  if (provider_id != "github" && provider_id != "gitlab") return zelk::fail(fmt::format("unknown host: {}", lossy(provider_id)));
  if (auto ok = plain_owner(owner_text); !ok) return std::unexpected(ok.error());
  // For owner "acme" and name "My App" the paths are repos/acme/My-App and projects/acme%2FMy-App.
  // GitLab takes the full project path as one path segment, so the slash before the name is
  // escaped.
  Run r = provider_id == "github" ? run(temp, "gh", {"api", "--silent", "--", fmt::format("repos/{}/{}", owner_text, slug)})
                                  : run(temp, "glab", {"api", "--", fmt::format("projects/{}%2F{}", owner_text, slug)});
  return !r.success;
}

zelk::Result<zelk::Json> repo_publish(const std::string& dir, const std::string& provider_id, const std::string& owner_raw,
                                      const std::string& name, bool is_private) {
  if (!is_dir(dir)) return zelk::fail(fmt::format("folder does not exist: {}", lossy(dir)));
  const std::string slug = slugify(name);
  if (slug.empty()) return zelk::fail("Repository name can't be empty.");
  const std::string owner_text = trimmed(owner_raw);
  if (owner_text.empty()) return zelk::fail("Pick an owner first.");
  if (auto ok = plain_owner(owner_text); !ok) return std::unexpected(ok.error());
  // Tell the caller what this call did to the folder. If a later step fails, the new repository
  // and commit stay; the next call finds them, skips those steps and reports false for both.
  bool initialized = false, committed = false;
  if (!run(dir, "git", {"rev-parse", "--is-inside-work-tree"}).success) {
    Run init = run(dir, "git", {"init", "-b", "main"});
    if (!init.success) return zelk::fail(fmt::format("git init failed: {}", init.err));
    initialized = true;
  }
  // Runs only when there is no commit at all. In a repository that already has commits,
  // uncommitted changes are left alone and are not published.
  if (!run(dir, "git", {"rev-parse", "--verify", "HEAD"}).success) {
    Run add = run(dir, "git", {"add", "-A"});
    if (!add.success) return zelk::fail(fmt::format("git add failed: {}", add.err));
    // --allow-empty lets an empty folder be published as well, since a push needs a commit.
    // Pointing core.hooksPath at /dev/null keeps hooks from running on this commit.
    Run commit = run(dir, "git", {"-c", "core.hooksPath=/dev/null", "commit", "-m", "Initial commit", "--allow-empty"});
    if (!commit.success) return zelk::fail(fmt::format("first commit failed: {}", commit.err));
    committed = true;
  }
  // The symbolic fallback is not needed here, because at least one commit exists by now.
  const std::string branch = branch_of(dir, false);
  const std::string full = owner_text + "/" + slug;
  const std::string visibility = is_private ? "--private" : "--public";
  Run created;
  std::string host;
  if (provider_id == "github") {
    host = "GitHub";
    // gh adds the origin remote and pushes in the same step; the glab call below sets up only the
    // remote, so its push is left to the git command further down.
    created = run(dir, "gh", {"repo", "create", visibility, "--source=.", "--remote=origin", "--push", "--", full});
  } else if (provider_id == "gitlab") {
    host = "GitLab";
    created = run(dir, "glab", {"repo", "create", visibility, "--remoteName", "origin", "--", full});
  } else {
    return zelk::fail(fmt::format("unknown host: {}", lossy(provider_id)));
  }
  if (!created.success)
    return zelk::fail(fmt::format("couldn't create {} on {}: {}", full, host, created.err.empty() ? created.out : created.err));
  Run url = run(dir, "git", {"remote", "get-url", "origin"});
  // Run for both hosts. After gh has pushed there is normally nothing left to send, and -u still
  // records the upstream branch.
  Run push = run(dir, "git", {"push", "-u", "origin", "--", branch});
  zelk::Json j = zelk::Json::object();
  j["initialized"] = initialized;
  j["committed"] = committed;
  j["remote_url"] = url.success ? url.out : std::string();
  // A failed push does not fail the call, since the repository exists by then; the caller has to
  // look at this field.
  j["pushed"] = push.success || push.err.find("Everything up-to-date") != std::string::npos;
  j["branch"] = branch;
  return j;
}

}  // namespace zelk_shell_lib::cmd_repo_publish
