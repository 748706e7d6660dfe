#include "worktree/worktree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::worktree {

namespace {
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};
}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  State s;  // keys zero: the initial constants stand as they are
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(b)]);
    s.absorb(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string project_id_for(std::string_view repo_path) {
  std::string bytes(repo_path);
  bytes.push_back('\xff');
  return fmt::format("p-{:x}", siphash13(bytes));
}

std::optional<std::filesystem::path> derudud_root(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  const auto layout = zelk::repo::HomeLayout(*context.home);
  if (auto text = zelk::fs::read_file(layout.credentials(), {.max_bytes = std::size_t{16} << 20, .follow_links = true})) {
    if (auto v = zelk::json::parse(*text); v && v->is_object()) {
      if (auto it = v->find("worktree_base_path"); it != v->end() && it->is_string()) {
        std::string base = it->get<std::string>();
        const char* ws = " \t\n\r\f\v";
        const auto b = base.find_first_not_of(ws);
        base = b == std::string::npos ? "" : base.substr(b, base.find_last_not_of(ws) - b + 1);
        if (!base.empty() && base.front() == '/') return std::filesystem::path(base);
      }
    }
  }
  return layout.dir() / "worktrees";
}

namespace {
std::string trim(std::string_view s) { return std::string(zelk::text::trim(s)); }

zelk::Result<zelk::proc::Output> git(const std::filesystem::path& dir, std::vector<std::string> args) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = dir;
  cmd.timeout = std::chrono::minutes(5);
  return zelk::proc::run(cmd);
}

bool ref_exists(const std::filesystem::path& root, const std::string& ref) {
  auto out = git(root, {"rev-parse", "--verify", "--quiet", ref});
  return out && out->success();
}

std::string git_error(const zelk::proc::Output& out) {
  std::string e = trim(zelk::json::utf8_lossy(out.err));
  return e.empty() ? fmt::format("git exited with status {}", out.exit_code) : e;
}
}  // namespace

bool is_git_work_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  auto out = git(folder, {"rev-parse", "--is-inside-work-tree"});
  return out && out->success() && out->out.rfind("true", 0) == 0;
}

std::string ResolvedRef::as_start_point() const {
  switch (kind) {
    case Kind::head:
      return "HEAD";
    case Kind::local_branch:
      return "refs/heads/" + name;
    case Kind::tag:
      return "refs/tags/" + name;
    case Kind::remote_branch:
      break;
  }
  return "refs/remotes/" + remote + "/" + name;
}

zelk::Result<ResolvedRef> resolve_start_point(const std::filesystem::path& root, std::string_view typed) {
  const std::string t = trim(typed);
  if (t.empty() || zelk::text::to_lower(t) == "head") return ResolvedRef{};
  std::string_view pr = t;
  if (pr.rfind("refs/", 0) == 0) pr.remove_prefix(5);
  if (pr.rfind("pull/", 0) == 0) {
    std::string_view rest = pr.substr(5);
    const auto slash = rest.find('/');
    const std::string_view number = rest.substr(0, slash);
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && slash != std::string_view::npos) {
      std::string_view tail = rest.substr(slash + 1);
      std::string local = "pr-" + std::string(number);
      bool ok = false;
      if (tail == "head") ok = true;
      else if (tail.rfind("head:", 0) == 0 && tail.size() > 5) {
        local = std::string(tail.substr(5));
        ok = true;
      }
      if (ok) {
        const std::string spec = "+pull/" + std::string(number) + "/head:refs/heads/" + local;
        auto out = git(root, {"fetch", "origin", spec});
        if (!out) return zelk::fail(fmt::format("couldn't fetch pull request #{} from origin: {}", number, out.error().message));
        if (!out->success()) return zelk::fail(fmt::format("couldn't fetch pull request #{} from origin: {}", number, git_error(*out)));
        return ResolvedRef{ResolvedRef::Kind::local_branch, local, ""};
      }
    }
  }
  if (ref_exists(root, "refs/heads/" + t)) return ResolvedRef{ResolvedRef::Kind::local_branch, t, ""};
  if (ref_exists(root, "refs/tags/" + t)) return ResolvedRef{ResolvedRef::Kind::tag, t, ""};
  if (const auto slash = t.find('/'); slash != std::string::npos && ref_exists(root, "refs/remotes/" + t))
    return ResolvedRef{ResolvedRef::Kind::remote_branch, t.substr(slash + 1), t.substr(0, slash)};
  if (ref_exists(root, "refs/remotes/origin/" + t)) return ResolvedRef{ResolvedRef::Kind::remote_branch, t, "origin"};
  return zelk::fail(fmt::format("could not resolve start-point '{}' (not a local branch, tag, or remote-tracking ref)", t));
}

zelk::Json to_json(const DerududWorktree& w) {
  zelk::Json out = zelk::Json::object();
  out["project_id"] = w.project_id;
  out["branch"] = w.branch;
  out["path"] = w.path;
  out["start_point"] = w.start_point;
  return out;
}

zelk::Result<DerududWorktree> create_derudud_worktree(const zelk::repo::Context& context, const std::filesystem::path& repo_root,
                                                      const std::string& branch, const ResolvedRef& start) {
  if (branch.empty()) return zelk::fail("branch name required");
  std::string safe;
  for (unsigned char c : branch) safe.push_back(std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '-');
  while (!safe.empty() && (safe.front() == '.' || safe.front() == '-')) safe.erase(safe.begin());
  if (safe.empty() || std::all_of(safe.begin(), safe.end(), [](char c) { return c == '-' || c == '.'; }))
    return zelk::fail("branch name has no usable characters");
  auto root = derudud_root(context);
  if (!root) return zelk::fail("HOME not set");
  const std::string project = project_id_for(repo_root.string());
  const std::filesystem::path target = (*root / project / safe).lexically_normal();
  const auto rel = target.lexically_relative(root->lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return zelk::fail(fmt::format("computed worktree path escapes derudud root: {}", target.string()));
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return zelk::fail(fmt::format("worktree path already exists: {}", target.string()));
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", target.parent_path().string(), ec.message()));
  const std::string from = start.as_start_point();
  auto added = git(repo_root, {"worktree", "add", "--no-track", "-b", branch, target.string(), from});
  if (!added) return std::unexpected(added.error());
  if (!added->success()) return zelk::fail(git_error(*added));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "push.autoSetupRemote", "true"},
                                               std::vector<std::string>{"config", "branch." + branch + ".base", from}}) {
    auto set = git(target, args);
    if (!set || !set->success()) {
      const std::string why = set ? git_error(*set) : set.error().message;
      (void)git(repo_root, {"worktree", "remove", "--force", target.string()});
      std::filesystem::remove_all(target, ec);
      return zelk::fail(fmt::format("post-create config failed: {}", why));
    }
  }
  return DerududWorktree{project, branch, target.string(), from};
}

}  // namespace zelk_shell::worktree
