/*
 * Decides which shells a terminal can offer and which one it starts. A stored, non-empty profile
 * list is used as it is; otherwise seed_profiles builds one from the environment and the shells
 * file. Listing stores that seed through the preferences update, and since the lookup by id and
 * the default query both go through listing, they can write the file too. Resolving a launch seeds
 * in memory only. Profiles are matched by id throughout.
 */
#include "cmd_terminal_profiles/cmd_terminal_profiles.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_terminal_profiles {

namespace stdfs = std::filesystem;
namespace prefs = cmd_settings_prefs;

namespace {

// Carriage returns count as blank, so a shells file with CRLF line ends gives clean paths.
std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Nothing checks here that the program exists; seed_profiles does that for its candidates.
std::string first_candidate(const zelk::repo::Context& context) {
  auto shell = context.var("SHELL");
  return shell ? *shell : std::string("/bin/zsh");
}

TerminalProfile profile_for(const std::string& path, const std::string& name) {
  TerminalProfile p;
  // The id is the bare program name, so /bin/bash and /usr/bin/bash both get "bash", and a lookup
  // by id reaches the one listed earlier.
  p.id = name;
  p.name = name;
  p.path = path;
  return p;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  for (std::size_t at = 0; at < s.size();) {
    const zelk::text::Utf8Char c = zelk::text::utf8_at(s, at);
    // A reported length of 0 still moves on by one byte, otherwise the loop would never end.
    const std::size_t len = c.length == 0 ? 1 : c.length;
    if (c.valid)
      out.append(s.substr(at, len));
    else
      out += "\xEF\xBF\xBD";
    at += len;
  }
  return out;
}

// The pointer leads into the caller's list and holds only while that list lives unchanged.
const TerminalProfile* find(const std::vector<TerminalProfile>& list, std::string_view id) {
  for (const auto& p : list)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

std::vector<TerminalProfile> seed_profiles(const zelk::repo::Context& context, const stdfs::path& shells) {
  std::vector<std::string> candidates{first_candidate(context)};
  // A shells file that cannot be read adds no candidates; the first one is still there.
  if (auto text = zelk::fs::read_file(shells, {.max_bytes = std::size_t{1} << 20, .follow_links = true})) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string line = trim(rest.substr(0, nl));
      // A last line without a newline empties the rest, which ends the loop after that line is
      // handled.
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (line.empty() || line.front() == '#') continue;
      candidates.push_back(std::move(line));
    }
  }
  std::vector<TerminalProfile> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    // Only earlier candidates are searched, so the first occurrence stays. With SHELL=/bin/zsh and
    // a file listing /bin/bash then /bin/zsh, the order is zsh, bash.
    if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i), c) !=
        candidates.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    struct stat st {};
    // This tests only that something exists at the path, not that it can be executed.
    if (::stat(c.c_str(), &st) != 0) continue;
    const stdfs::path path(c);
    // A path ending in a slash has no file name, so its whole text serves as the name.
    std::string name = path.has_filename() ? path.filename().string() : c;
    out.push_back(profile_for(c, lossy(name)));
  }
  // The candidate list starts with one entry, so front() is valid even when no path exists.
  if (out.empty()) out.push_back(profile_for(candidates.front(), "zsh"));
  return out;
}

zelk::Result<std::vector<TerminalProfile>> terminal_profile_list(const zelk::repo::Context& context,
                                                                 const stdfs::path& shells) {
  prefs::AppSettings stored = prefs::load_app_settings(context);
  if (!stored.terminal.profiles.empty()) return stored.terminal.profiles;
  std::vector<TerminalProfile> seeded = seed_profiles(context, shells);
  // Seeding stores the list only into a file that reads (or none): a broken
  // file is the user's to mend, not to be replaced by defaults.
  (void)prefs::update_app_settings(context, [&](prefs::AppSettings& s) -> zelk::Result<void> {
    // The list is checked again under the lock, because another call may have stored profiles
    // since the unlocked load above; those are kept.
    if (s.terminal.profiles.empty()) s.terminal.profiles = seeded;
    return {};
  });
  return seeded;
}

zelk::Result<std::optional<TerminalProfile>> terminal_profile_get(const zelk::repo::Context& context, std::string_view id,
                                                                  const stdfs::path& shells) {
  auto list = terminal_profile_list(context, shells);
  if (!list) return std::unexpected(list.error());
  if (const TerminalProfile* p = find(*list, id)) return std::optional<TerminalProfile>(*p);
  return std::optional<TerminalProfile>{};
}

zelk::Result<std::optional<std::string>> terminal_profile_default(const zelk::repo::Context& context,
                                                                  const stdfs::path& shells) {
  // Seeding in the next call fills only the profile list, so it does not affect the default read
  // here.
  const prefs::AppSettings stored = prefs::load_app_settings(context);
  auto list = terminal_profile_list(context, shells);
  if (!list) return std::unexpected(list.error());
  // A default whose profile is gone is passed over but stays in the file.
  if (stored.terminal.default_profile && find(*list, *stored.terminal.default_profile))
    return stored.terminal.default_profile;
  if (list->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(list->front().id);
}

zelk::Result<void> terminal_profile_set_default(const zelk::repo::Context& context, std::string_view id,
                                                const stdfs::path& shells) {
  return prefs::update_app_settings(context, [&](prefs::AppSettings& s) -> zelk::Result<void> {
    // Seeding inside the change lets an id from a list that was never stored be accepted, and
    // saves the profiles together with the default that refers to them.
    if (s.terminal.profiles.empty()) s.terminal.profiles = seed_profiles(context, shells);
    if (!find(s.terminal.profiles, id)) return zelk::fail(fmt::format("unknown terminal profile: {}", id));
    s.terminal.default_profile = std::string(id);
    return {};
  });
}

TerminalLaunch resolve_terminal_launch(const zelk::repo::Context& context, std::string_view /*cwd*/,
                                       const std::optional<std::string>& profile_id, const stdfs::path& shells) {
  const prefs::AppSettings stored = prefs::load_app_settings(context);
  // This local list must outlive the chosen pointer, which refers into it.
  const std::vector<TerminalProfile> list =
      stored.terminal.profiles.empty() ? seed_profiles(context, shells) : stored.terminal.profiles;
  // An unknown id is not an error: it leaves the pointer null and falls through to the default,
  // then to the first profile.
  const TerminalProfile* chosen = profile_id ? find(list, *profile_id) : nullptr;
  if (!chosen && stored.terminal.default_profile) chosen = find(list, *stored.terminal.default_profile);
  if (!chosen && !list.empty()) chosen = &list.front();
  TerminalLaunch launch;
  if (chosen) {
    launch.program = chosen->path;
    launch.args = chosen->args;
    launch.env = chosen->env;
    launch.shell_integration = chosen->use_shell_integration;
  } else {
    launch.program = first_candidate(context);
  }
  // The workspace's own launch variables (its git profile) follow the
  // profile's; none are defined for a folder yet.
  launch.shell_integration = launch.shell_integration && stored.terminal.shell_integration;
  return launch;
}

}  // namespace zelk_shell::cmd_terminal_profiles
