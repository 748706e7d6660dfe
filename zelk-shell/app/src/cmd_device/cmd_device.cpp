/*
 * Keeps the device's identity record in the user's home and derives the room id of a repository.
 * The identity is read from disk, or built from git's global settings and stored, and
 * effective_identity lays the repository's own git settings over it in memory. The room id comes
 * from the first source that answers: the repository's manifest, its origin URL in normalised
 * form, or its path. The zelk::repo::Context passed through supplies the home directory for both
 * the file and the git calls.
 */
#include "cmd_device/cmd_device.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"
#include "zelk_attestation/repo_identity.hpp"

namespace zelk_shell::cmd_device {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// git's answer for a key: its output trimmed, empty when git cannot run or
// the output is not UTF-8.
std::string git_value(const zelk::repo::Context& context, std::vector<std::string> args,
                      const std::optional<stdfs::path>& cwd) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  // git finds its global configuration through HOME, so the answers belong to the context's user
  // and not to whoever started the process.
  if (context.home) cmd.env.emplace_back("HOME", context.home->string());
  cmd.timeout = std::chrono::seconds(10);
  // The exit code is not looked at: for a key that is not set, git prints nothing and the result
  // is empty anyway.
  auto out = zelk::proc::run(cmd);
  if (!out || !zelk::json::is_valid_utf8(out->out)) return "";
  return std::string(zelk::text::trim_ascii(out->out));
}

zelk::Result<stdfs::path> device_path(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("no HOME / USERPROFILE");
  return *context.home / ".zelk" / "device.json";
}

std::string render(const DeviceIdentity& d) { return zelk::json::dump_pretty(to_json(d)); }

DeviceIdentity fresh(const zelk::repo::Context& context) {
  DeviceIdentity d;
  d.email = git_value(context, {"config", "--global", "--get", "user.email"}, std::nullopt);
  const std::string name = git_value(context, {"config", "--global", "--get", "user.name"}, std::nullopt);
  // With no '@', find gives npos and the whole text is taken. So "dev@host" gives "dev", "dev"
  // stays "dev", and an empty e-mail leaves the name to fall through to "zelk-user".
  const std::string local = d.email.substr(0, d.email.find('@'));
  d.display_name = !name.empty() ? name : !local.empty() ? local : "zelk-user";
  d.device_id = zelk::uuid::v4();
  return d;
}

// The stored identity when the file reads as one with a non-blank id.
std::optional<DeviceIdentity> usable(std::string_view text) {
  auto d = parse_identity(text);
  if (!d || zelk::text::trim_ascii(d->device_id).empty()) return std::nullopt;
  return *d;
}

}  // namespace

// The keys must stay those parse_identity looks for, since render() writes with this what
// load_or_create_device later reads back.
Json to_json(const DeviceIdentity& d) {
  Json out = Json::object();
  out["device_id"] = d.device_id;
  out["display_name"] = d.display_name;
  out["email"] = d.email;
  return out;
}

// Works on the node's member list, where a key given twice is still visible as two entries. Keys
// it does not know are skipped.
zelk::Result<DeviceIdentity> parse_identity(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  if (node->kind != zelk::json::Node::Kind::Object) return zelk::fail("invalid type: expected struct DeviceIdentity");
  DeviceIdentity d;
  bool has_id = false, has_name = false, has_email = false;
  for (const auto& [key, value] : node->members) {
    std::string* target = nullptr;
    bool* seen = nullptr;
    if (key == "device_id") target = &d.device_id, seen = &has_id;
    if (key == "display_name") target = &d.display_name, seen = &has_name;
    if (key == "email") target = &d.email, seen = &has_email;
    if (!target) continue;
    if (*seen) return zelk::fail(fmt::format("duplicate field `{}`", key));
    // A null is refused as well, even for the e-mail: that field may be left out but not be null.
    if (value.kind != zelk::json::Node::Kind::String) return zelk::fail(fmt::format("invalid type for `{}`, expected a string", key));
    *seen = true;
    *target = value.s;
  }
  // Presence is what counts here, so an empty device_id passes; usable() is what turns a blank one
  // away.
  if (!has_id) return zelk::fail("missing field `device_id`");
  if (!has_name) return zelk::fail("missing field `display_name`");
  return d;
}

// The identity is not checked before writing. One saved with a blank device_id would be replaced
// by a new identity at the next load_or_create_device.
zelk::Result<void> save_device(const zelk::repo::Context& context, const DeviceIdentity& identity) {
  auto path = device_path(context);
  if (!path) return std::unexpected(path.error());
  // Replaced whole by a rename (mode 0600 from the start): a reader never
  // sees half a record, and a crash never leaves one.
  return fs_atomic::write_bytes(*path, render(identity));
}

zelk::Result<DeviceIdentity> load_or_create_device(const zelk::repo::Context& context) {
  auto path = device_path(context);
  if (!path) return std::unexpected(path.error());
  // Another pass is needed only when the file was missing at the read but present at the create.
  // The next read then normally finds the other caller's record; three such passes in a row end in
  // the error below.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto text = zelk::fs::read_file(*path, {.max_bytes = std::size_t{1} << 20, .follow_links = true});
    if (text) {
      if (auto d = usable(*text)) return *d;
      // Unreadable as an identity: replaced by a new one.
      DeviceIdentity d = fresh(context);
      // The new identity is returned only once it is stored, so a caller does not go on with an id
      // that the next load would not find.
      if (auto saved = save_device(context, d); !saved) return std::unexpected(saved.error());
      return d;
    }
    // Only a missing file leads to creation. Another read error, such as denied permission, is
    // returned, so an identity that merely could not be read is not overwritten.
    if (text.error().reason != zelk::Reason::not_found) return std::unexpected(text.error());
    // First use: created exclusively, so of several first callers one
    // identity is stored and every one of them answers it.
    DeviceIdentity d = fresh(context);
    zelk::fs::WriteOptions options;
    options.mode = 0600;
    // Makes the write fail with Reason::exists instead of replacing a file that appeared since the
    // read; the retry depends on that.
    options.no_replace = true;
    options.follow_links = true;
    auto created = zelk::fs::write_bytes(*path, render(d), options);
    if (created) return d;
    if (created.error().reason != zelk::Reason::exists) return std::unexpected(created.error());
  }
  return zelk::fail(fmt::format("{} keeps changing; try again", path->string()));
}

zelk::Result<DeviceIdentity> effective_identity(const zelk::repo::Context& context, const stdfs::path& repo_root) {
  auto d = load_or_create_device(context);
  if (!d) return d;
  std::error_code ec;
  // Without a directory to run git in, the stored identity is the answer.
  if (!stdfs::is_directory(repo_root, ec)) return d;
  // Without --global, git looks at the repository's configuration as well as the user's, the
  // repository's value winning. An empty answer keeps the stored value, and device_id is never
  // touched.
  const std::string email = git_value(context, {"config", "--get", "user.email"}, repo_root);
  const std::string name = git_value(context, {"config", "--get", "user.name"}, repo_root);
  if (!name.empty()) d->display_name = name;
  if (!email.empty()) d->email = email;
  return d;
}

std::optional<std::string> read_origin_url(const zelk::repo::Context& context, const stdfs::path& repo_root) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"-C", repo_root.string(), "config", "--get", "remote.origin.url"};
  if (context.home) cmd.env.emplace_back("HOME", context.home->string());
  cmd.timeout = std::chrono::seconds(10);
  // When git cannot run, exits non-zero or prints nothing, the configuration file is read directly
  // instead.
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    std::string url(zelk::text::trim_ascii(zelk::json::utf8_lossy(out->out)));
    if (!url.empty()) return url;
  }
  std::error_code ec;
  // The fallback needs .git to be a directory; where it is a file, as in a linked worktree, there
  // is no answer from here.
  if (!stdfs::is_directory(repo_root / ".git", ec)) return std::nullopt;
  auto text = zelk::fs::read_file(repo_root / ".git" / "config", {.max_bytes = std::size_t{4} << 20});
  if (!text) return std::nullopt;
  bool in_origin = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // On a last line without a newline, nl is npos: substr then takes the remainder and rest
    // becomes empty, which ends the loop after that line.
    const auto nl = rest.find('\n');
    const std::string line(zelk::text::trim_ascii(rest.substr(0, nl)));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Each section header decides afresh, so a url under another remote is passed over. The
      // header has to match exactly after trimming.
      in_origin = line == "[remote \"origin\"]";
      continue;
    }
    if (!in_origin) continue;
    // The first url line of the section wins, in one of two spellings, with a space on both sides
    // of the equals sign or on neither; 6 and 4 are the lengths of those prefixes.
    if (line.rfind("url = ", 0) == 0) return std::string(zelk::text::trim_ascii(std::string_view(line).substr(6)));
    if (line.rfind("url=", 0) == 0) return std::string(zelk::text::trim_ascii(std::string_view(line).substr(4)));
  }
  return std::nullopt;
}

std::optional<std::string> read_repo_override(const stdfs::path& repo_root,
                                              const std::function<void(const std::string&)>& warn) {
  auto manifest = zelk_attestation::RepoIdentityManifest::read(repo_root);
  if (!manifest || !*manifest) return std::nullopt;
  const auto& m = **manifest;
  if (!m.repo_uuid.empty() && !m.pubkey.empty() && !m.sig.empty()) {
    if (auto verified = m.verify(); !verified) {
      // The callback may be empty, and calling an empty std::function throws. The override is
      // dropped whether or not anyone is told.
      if (warn) warn(fmt::format("zelk: ignoring .zelk/repo.json \u2014 repo identity signature invalid: {}",
                                 verified.error().message()));
      return std::nullopt;
    }
  }
  std::string room(zelk::text::trim_ascii(m.room_id));
  // Only ASCII letters, digits, '-' and '_' are accepted: "team-7" passes, while "team 7" counts
  // as no override, without a warning.
  if (room.empty() || !std::all_of(room.begin(), room.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      }))
    return std::nullopt;
  return room;
}

// Brings the ways of writing one GitHub remote to a single text, because room_id_for_repo hashes
// the result and one differing character gives another room. "git@", a GitHub host, then
// ":Team/App.git" comes out as kGithub followed by "team/app", and so does the ssh form. Trailing
// slashes go before ".git", so that "app.git/" loses both. Changing a step here changes the room
// ids of existing repositories.
std::string normalise_origin_url(std::string_view url) {
  std::string t(zelk::text::trim_ascii(url));
  constexpr std::string_view kGithub = "https://github.com/";
  // A host that merely contains "github" counts, in either case, so an ssh host alias such as
  // "github-work" is mapped too. Remotes on other hosts keep their form and are just trimmed and
  // lowercased.
  auto github_host = [](std::string_view host) { return zelk::text::to_lower(host).find("github") != std::string::npos; };
  if (t.rfind("git@", 0) == 0 && t.find(':', 4) != std::string::npos) {
    const auto colon = t.find(':', 4);
    if (github_host(std::string_view(t).substr(4, colon - 4))) t = std::string(kGithub) + t.substr(colon + 1);
  } else if (t.rfind("ssh://git@", 0) == 0 && t.find('/', 10) != std::string::npos) {
    const auto slash = t.find('/', 10);
    if (github_host(std::string_view(t).substr(10, slash - 10))) t = std::string(kGithub) + t.substr(slash + 1);
  }
  while (!t.empty() && t.back() == '/') t.pop_back();
  while (t.size() >= 4 && t.compare(t.size() - 4, 4, ".git") == 0) t.resize(t.size() - 4);
  return zelk::text::to_lower(t);
}

std::string room_id_for_repo(const zelk::repo::Context& context, const stdfs::path& repo_root,
                             const std::function<void(const std::string&)>& warn) {
  // The override is used as written; the other two sources are hashed to 64 hex digits. The
  // "local-" prefix marks an id made from the path, which differs between copies of a repository
  // kept in different places.
  if (auto room = read_repo_override(repo_root, warn)) return *room;
  if (auto origin = read_origin_url(context, repo_root)) return zelk::crypto::sha256_hex(normalise_origin_url(*origin));
  return "local-" + zelk::crypto::sha256_hex(zelk::text::to_lower(zelk::json::utf8_lossy(repo_root.string())));
}

}  // namespace zelk_shell::cmd_device
