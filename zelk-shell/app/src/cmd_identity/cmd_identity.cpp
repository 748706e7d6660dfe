/*
 * Matches the current user of a repository against its team file and reports the outcome as JSON.
 * identity_status takes the identity from the supplied function, asks best_guess_for for a handle
 * only while none is claimed, and always adds the list from candidates_for. Both helpers read the
 * team file afresh through read_team, so nothing is cached between calls. A missing or malformed
 * file yields no guess and an empty list, not an error.
 */
#include "cmd_identity/cmd_identity.hpp"

#include <algorithm>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_identity {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded ('A' is 65, plus 32 gives 'a'); bytes of other letters must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
std::string text_of(const Json& m, const char* key) {
  auto it = m.find(key);
  // A missing key and a value that is not a string both read as empty.
  return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

std::optional<std::vector<TeamMember>> read_team(const stdfs::path& repo_root) {
  // The limit is 16 MiB.
  auto text = zelk::fs::read_file(repo_root / ".zelk" / "team" / "team.json", {.max_bytes = std::size_t{16} << 20});
  if (!text) return std::nullopt;
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto members = v->find("members");
  if (members == v->end() || !members->is_array()) return std::nullopt;
  std::vector<TeamMember> out;
  for (const Json& m : *members) {
    // One entry that is not an object rejects the whole file, whereas a wrong field inside an
    // entry is merely skipped.
    if (!m.is_object()) return std::nullopt;
    TeamMember t;
    t.email = text_of(m, "email");
    t.name = text_of(m, "name");
    t.handle = text_of(m, "handle");
    // The range check comes before the narrowing cast, which would wrap a larger count; a
    // negative, fractional or too large one leaves the field at its default.
    if (auto c = m.find("commits"); c != m.end() && c->is_number_unsigned() && c->get<std::uint64_t>() <= UINT32_MAX)
      t.commits = static_cast<std::uint32_t>(c->get<std::uint64_t>());
    if (auto a = m.find("also_emails"); a != m.end() && a->is_array())
      for (const Json& e : *a)
        if (e.is_string()) t.also_emails.push_back(e.get<std::string>());
    if (auto g = m.find("github_login"); g != m.end() && g->is_string()) t.github_login = g->get<std::string>();
    out.push_back(std::move(t));
  }
  return out;
}

std::string repo_name_of(const std::string& repo_root) {
  stdfs::path p(repo_root);
  std::string last = p.filename().string();
  // For "/srv/demo/" filename() is empty and the parent is "/srv/demo", which gives "demo". For
  // "/" both tries are empty and the input itself is returned.
  if (last.empty()) last = p.parent_path().filename().string();  // a trailing separator
  if (last.empty() || !zelk::json::is_valid_utf8(last)) return repo_root;
  return last;
}

std::optional<std::string> best_guess_for(const stdfs::path& repo_root, const std::string& email) {
  const std::string address = zelk::text::to_lower(zelk::text::trim(email));
  if (address.empty()) return std::nullopt;
  auto team = read_team(repo_root);
  if (!team) return std::nullopt;
  for (const TeamMember& m : *team) {
    const bool matches = same_ascii_case(m.email, address) ||
                         std::any_of(m.also_emails.begin(), m.also_emails.end(),
                                     [&](const std::string& e) { return same_ascii_case(e, address); });
    if (!matches) continue;
    // The first matching member decides: one without a handle ends the search, even if a later
    // member has the same address.
    if (m.handle.empty()) return std::nullopt;
    return m.handle;
  }
  return std::nullopt;
}

Json candidates_for(const stdfs::path& repo_root) {
  Json out = Json::array();
  auto team = read_team(repo_root);
  if (!team) return out;
  // Sorting comes before the cut, so the 30 kept have the most commits; the stable sort leaves
  // members with equal counts in file order.
  std::stable_sort(team->begin(), team->end(), [](const TeamMember& a, const TeamMember& b) { return a.commits > b.commits; });
  if (team->size() > 30) team->resize(30);
  for (const TeamMember& m : *team) {
    Json r = Json::object();
    r["handle"] = m.handle;
    r["name"] = m.name;
    r["email"] = m.email;
    r["commits"] = m.commits;
    r["github_login"] = m.github_login ? Json(*m.github_login) : Json(nullptr);
    out.push_back(std::move(r));
  }
  return out;
}

zelk::Result<Json> identity_status(const std::string& repo_root, const TeamIdentityFn& team_identity) {
  auto who = team_identity(repo_root);
  if (!who) return std::unexpected(who.error());
  std::optional<std::string> guess;
  std::string confusion = "clear";
  if (!who->claimed) {
    guess = best_guess_for(repo_root, who->email);
    // Unclaimed members get "needs_confirm" with a guess and "unclaimed" without. Someone outside
    // the team is "not_on_roster" even when a guess exists, and best_guess still carries it.
    confusion = who->in_team ? (guess ? "needs_confirm" : "unclaimed") : "not_on_roster";
  }
  Json out = Json::object();
  out["repo_root"] = repo_root;
  out["repo_name"] = repo_name_of(repo_root);
  out["email"] = who->email;
  // The plain name fills in when there is no effective one.
  out["name"] = who->effective_name.empty() ? who->name : who->effective_name;
  out["effective_handle"] = who->effective_handle;
  out["in_team"] = who->in_team;
  out["claimed"] = who->claimed;
  out["confusion"] = confusion;
  out["best_guess"] = guess ? Json(*guess) : Json(nullptr);
  out["candidates"] = candidates_for(repo_root);
  return out;
}

}  // namespace zelk_shell::cmd_identity
