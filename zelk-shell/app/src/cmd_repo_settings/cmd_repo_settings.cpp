/*
 * Moves a repository's worktree settings between three forms: the RepoWorktreeSettings record,
 * JSON for callers, and `.zelk/settings.toml` on disk. Reading is forgiving: parse turns unusable
 * text into default values. Saving is strict: render refuses text it can't parse, and
 * repo_worktree_settings_set then leaves the file untouched. On a save, the file is read, passed
 * through render and written back under one lock. render hands the text to Editor, which changes
 * one statement at a time and scans the text again for each step, because every edit shifts the
 * offsets found before.
 */
#include "cmd_repo_settings/cmd_repo_settings.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "cmd_files/paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk/toml_layout.hpp"

namespace zelk_shell_lib::cmd_repo_settings {

namespace stdfs = std::filesystem;
namespace tl = zelk::toml_layout;
using cmd_files::trimmed;

namespace {

// The record's members in order: JSON key, then where it lives.
struct TextField {
  const char* json;
  const char* table;
  const char* key;
  // Pointer to the record's member, so one loop can read or fill every text setting through
  // `s.*(f.member)`.
  std::optional<std::string> RepoWorktreeSettings::*member;
};
// from_json, parse and render all loop over this table, while to_json and kOrder spell the members
// out. A new text setting therefore needs a row here, a line in to_json and a place in kOrder. The
// JSON key and the TOML place can differ: `reviewInstructions` is the key `review` in
// `[instructions]`.
const TextField kTexts[] = {
    {"setup", "worktree", "setup", &RepoWorktreeSettings::setup},
    {"run", "worktree", "run", &RepoWorktreeSettings::run},
    {"archive", "worktree", "archive", &RepoWorktreeSettings::archive},
    {"base", "git", "base", &RepoWorktreeSettings::base},
    {"reviewInstructions", "instructions", "review", &RepoWorktreeSettings::review_instructions},
    {"prInstructions", "instructions", "pr", &RepoWorktreeSettings::pr_instructions},
    {"conflictInstructions", "instructions", "conflicts", &RepoWorktreeSettings::conflict_instructions},
    {"ghHost", "github", "host", &RepoWorktreeSettings::gh_host},
};

// An unset text goes out as an explicit null, which from_json reads back as unset.
zelk::Json opt(const std::optional<std::string>& v) { return v ? zelk::Json(*v) : zelk::Json(nullptr); }

}  // namespace

// Every member is written, set or not, so the object has the same eleven keys whatever the record
// holds. The lists come out as empty arrays when there is nothing in them.
zelk::Json to_json(const RepoWorktreeSettings& s) {
  zelk::Json j = zelk::Json::object();
  j["setup"] = opt(s.setup);
  j["run"] = opt(s.run);
  j["archive"] = opt(s.archive);
  j["base"] = opt(s.base);
  j["copyFiles"] = s.copy_files;
  j["namedScripts"] = zelk::Json::array();
  for (const auto& n : s.named_scripts) j["namedScripts"].push_back({{"name", n.name}, {"command", n.command}});
  j["copyFilesIncludeBinaries"] = s.copy_files_include_binaries;
  j["reviewInstructions"] = opt(s.review_instructions);
  j["prInstructions"] = opt(s.pr_instructions);
  j["conflictInstructions"] = opt(s.conflict_instructions);
  j["ghHost"] = opt(s.gh_host);
  return j;
}

// Accepts an object with named keys or an array with the values by position. Both are brought to
// one object first, so the checks below exist once. Only `copyFiles` is required; unknown object
// keys are ignored. Texts are kept as given here, since trimming happens in parse and render.
zelk::Result<RepoWorktreeSettings> from_json(const zelk::Json& value) {
  // The position of each member in the array form. Changing this order changes the meaning of
  // arrays that callers already send.
  static const char* const kOrder[] = {"setup", "run", "archive", "base", "copyFiles", "namedScripts",
                                       "copyFilesIncludeBinaries", "reviewInstructions", "prInstructions",
                                       "conflictInstructions", "ghHost"};
  zelk::Json obj = zelk::Json::object();
  if (value.is_array()) {
    // Five elements reach just as far as `copyFiles`, the last required member; the six after it
    // may be left off the end. An array of six adds `namedScripts`, and the rest keep their
    // defaults.
    if (value.size() < 5 || value.size() > 11)
      return zelk::fail(fmt::format("invalid length {}, expected struct RepoWorktreeSettings with 11 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) obj[kOrder[i]] = value[i];
  } else if (value.is_object()) {
    obj = value;
  } else {
    return zelk::fail("invalid type, expected struct RepoWorktreeSettings");
  }
  RepoWorktreeSettings s;
  // A missing key and a null both leave the member unset; a value of another type fails the whole
  // conversion.
  auto text = [&](const char* key, std::optional<std::string>& out) -> zelk::Result<void> {
    if (!obj.contains(key) || obj[key].is_null()) return {};
    if (!obj[key].is_string()) return zelk::fail(fmt::format("invalid type for `{}`, expected a string", key));
    out = obj[key].get<std::string>();
    return {};
  };
  for (const auto& f : kTexts)
    if (auto ok = text(f.json, s.*(f.member)); !ok) return std::unexpected(ok.error());
  if (!obj.contains("copyFiles")) return zelk::fail("missing field `copyFiles`");
  if (!obj["copyFiles"].is_array()) return zelk::fail("invalid type for `copyFiles`, expected a sequence");
  for (const auto& f : obj["copyFiles"]) {
    if (!f.is_string()) return zelk::fail("invalid type in `copyFiles`, expected a string");
    s.copy_files.push_back(f.get<std::string>());
  }
  if (obj.contains("namedScripts")) {
    if (!obj["namedScripts"].is_array()) return zelk::fail("invalid type for `namedScripts`, expected a sequence");
    for (const auto& n : obj["namedScripts"]) {
      // A script may come as a pair, `["test", "make test"]`, or as an object with `name` and
      // `command`. The pair must have exactly two strings, while an object may carry further keys.
      if (n.is_array() && n.size() == 2 && n[0].is_string() && n[1].is_string()) {
        s.named_scripts.push_back({n[0].get<std::string>(), n[1].get<std::string>()});
      } else if (n.is_object() && n.contains("name") && n["name"].is_string() && n.contains("command") &&
                 n["command"].is_string()) {
        s.named_scripts.push_back({n["name"].get<std::string>(), n["command"].get<std::string>()});
      } else {
        return zelk::fail("invalid value in `namedScripts`, expected struct NamedScript");
      }
    }
  }
  if (obj.contains("copyFilesIncludeBinaries")) {
    if (!obj["copyFilesIncludeBinaries"].is_boolean())
      return zelk::fail("invalid type for `copyFilesIncludeBinaries`, expected a boolean");
    s.copy_files_include_binaries = obj["copyFilesIncludeBinaries"].get<bool>();
  }
  return s;
}

// Never reports an error: text that can't be scanned or parsed gives the default record, and a
// value of the wrong type is skipped without affecting the others. Texts are trimmed, and one that
// is blank after that counts as unset.
RepoWorktreeSettings parse(std::string_view text) {
  RepoWorktreeSettings s;
  // The layout scan goes first: the TOML reader's debug checks abort on some
  // malformed headers ("[[["), and a cloned repository's file is anyone's.
  if (!tl::scan(text)) return s;
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const std::exception&) {
    return s;
  }
  // Only a table that isn't inline counts, so `git = { base = "main" }` reads as if `git` were
  // absent. This matches Editor, which looks for a `[git]` header and replaces such a root key
  // when it has to create the table.
  auto table = [&](const char* name) -> const toml::table* {
    const toml::node* n = doc.get(name);
    const toml::table* t = n ? n->as_table() : nullptr;
    return t && !t->is_inline() ? t : nullptr;
  };
  for (const auto& f : kTexts)
    if (const toml::table* t = table(f.table))
      if (auto v = t->get_as<std::string>(f.key))
        if (std::string tr = trimmed(v->get()); !tr.empty()) s.*(f.member) = tr;
  if (const toml::table* copy = table("copy")) {
    if (auto files = copy->get_as<toml::array>("files"))
      for (const auto& e : *files)
        if (auto str = e.as_string())
          if (std::string tr = trimmed(str->get()); !tr.empty()) s.copy_files.push_back(tr);
    if (auto b = copy->get_as<bool>("include_binaries")) s.copy_files_include_binaries = b->get();
  }
  if (const toml::table* scripts = table("scripts")) {
    // The reader keeps keys sorted; the file's order is that of their positions.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string, std::string>> found;
    for (const auto& [k, v] : *scripts)
      if (auto str = v.as_string())
        found.emplace_back(k.source().begin.line, k.source().begin.column, std::string(k.str()), str->get());
    std::sort(found.begin(), found.end());
    for (const auto& [line, column, key, value] : found) {
      std::string name = trimmed(key), cmd = trimmed(value);
      if (!name.empty() && !cmd.empty()) s.named_scripts.push_back({name, cmd});
    }
  }
  return s;
}

namespace {

// The text edited one statement at a time; each edit scans it anew.
class Editor {
 public:
  explicit Editor(std::string text) : text_(std::move(text)) {}
  std::string& text() { return text_; }

  // Index of the plain `[name]` header among the scanned headers, or -1. `[[name]]` and `[name.x]`
  // don't match. The statements of a table carry this same index in `kv.table`, but it holds only
  // until the text is next edited.
  int table(const std::string& name) {
    const auto doc = scan();
    for (std::size_t i = 0; i < doc.headers.size(); ++i)
      if (!doc.headers[i].array && doc.headers[i].key == std::vector<std::string>{name}) return static_cast<int>(i);
    return -1;
  }

  // Leaves the text with a `[name]` header, appending one after a blank line if there is none.
  // Text `a = 1` without a final newline becomes `a = 1`, an empty line, then `[git]`.
  void ensure_table(const std::string& name) {
    if (table(name) >= 0) return;
    // TOML doesn't let a name be both a root key or array of tables and a `[name]` table, so those
    // forms go first. Sub-tables such as `[name.x]` stay, since TOML allows their parent to be
    // defined after them.
    remove_item(name, false);
    if (!text_.empty() && !text_.ends_with('\n')) text_ += '\n';
    if (!text_.empty()) text_ += '\n';
    text_ += "[" + key_text(name) + "]\n";
  }

  // `value` must already be TOML source, such as a quoted string, `true` or an array, as it goes
  // in unchanged. An existing key has only its value replaced, which keeps its position and any
  // comment on its line.
  void set(const std::string& t, const std::string& key, const std::string& value) {
    ensure_table(t);
    const auto doc = scan();
    const int idx = table(t);
    // Starts behind the header and moves past each statement of this table, so a new key lands
    // right after the last one, ahead of whatever follows it. In an empty table it lands directly
    // below the header.
    std::size_t insert_at = doc.headers[static_cast<std::size_t>(idx)].end;
    for (const auto& kv : doc.values) {
      if (kv.table != idx) continue;
      if (kv.key == std::vector<std::string>{key}) {
        text_.replace(kv.value_start, kv.value_end - kv.value_start, value);
        return;
      }
      insert_at = line_end(kv.value_end);
    }
    std::string line = key_text(key) + " = " + value + "\n";
    // If the byte before the insertion point isn't a newline, as at the end of a file without one,
    // the new statement would run on from that line.
    if (insert_at > 0 && insert_at <= text_.size() && text_[insert_at - 1] != '\n') line = "\n" + line;
    text_.insert(insert_at, line);
  }

  // Removes the statement's whole lines, from the line where its key starts to the one where its
  // value ends. An array over several lines goes completely, and so does a comment behind the
  // value. A missing table or key is no error.
  void remove_key(const std::string& t, const std::string& key) {
    const int idx = table(t);
    if (idx < 0) return;
    for (const auto& kv : scan().values)
      if (kv.table == idx && kv.key == std::vector<std::string>{key}) {
        const std::size_t start = line_start(kv.start);
        text_.erase(start, line_end(kv.value_end) - start);
        return;
      }
  }

  // The whole top-level item: root keys under the name, its table (and
  // sub-tables) or array of tables, each with everything in it.
  void remove_item(const std::string& name, bool sub_tables) {
    // One deletion for each pass: it makes the remaining offsets stale, so the text is scanned
    // again until a pass finds nothing left to remove.
    for (;;) {
      const auto doc = scan();
      bool removed = false;
      // Table -1 marks statements above the first header. Comparing just the first key part also
      // catches dotted keys such as `scripts.test = "x"`.
      for (const auto& kv : doc.values)
        if (kv.table == -1 && !kv.key.empty() && kv.key[0] == name) {
          const std::size_t start = line_start(kv.start);
          text_.erase(start, line_end(kv.value_end) - start);
          removed = true;
          break;
        }
      if (removed) continue;
      for (std::size_t i = 0; i < doc.headers.size(); ++i) {
        const auto& h = doc.headers[i];
        // With sub_tables false only `[[name]]` sections match, which is what ensure_table needs;
        // with it true, `[name]` and `[name.x]` match too.
        const bool ours = !h.key.empty() && h.key[0] == name && (h.key.size() == 1 ? (h.array || sub_tables) : sub_tables);
        if (!ours) continue;
        // A section reaches to the next header's line or the end of the text, so comments between
        // its last value and that header go with it.
        const std::size_t end = i + 1 < doc.headers.size() ? doc.headers[i + 1].line_start : text_.size();
        text_.erase(h.line_start, end - h.line_start);
        removed = true;
        break;
      }
      if (!removed) return;
    }
  }

  // Drops a `[name]` header that has no statements and no `[name.x]` or deeper header. Just the
  // header is erased; comments below it stay in the text.
  void remove_if_empty(const std::string& name) {
    const int idx = table(name);
    if (idx < 0) return;
    const auto doc = scan();
    for (const auto& kv : doc.values)
      if (kv.table == idx) return;
    for (const auto& h : doc.headers)
      if (h.key.size() > 1 && h.key[0] == name) return;
    const auto& h = doc.headers[static_cast<std::size_t>(idx)];
    text_.erase(h.line_start, h.end - h.line_start);
  }

 private:
  tl::Document scan() { return tl::scan(text_).value_or(tl::Document{}); }
  std::size_t line_start(std::size_t at) const {
    while (at > 0 && text_[at - 1] != '\n') --at;
    return at;
  }
  // Offset just past the newline, or the text's end when the last line has none, so erasing up to
  // it takes the line break as well.
  std::size_t line_end(std::size_t at) const {
    const std::size_t nl = text_.find('\n', at);
    return nl == std::string::npos ? text_.size() : nl + 1;
  }
  // TOML allows bare keys only from ASCII letters, digits, `_` and `-`. A script named `build all`
  // or an empty key has to be quoted.
  static std::string key_text(const std::string& key) {
    const bool bare = !key.empty() && key.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos;
    return bare ? key : tl::basic_string(key);
  }
  std::string text_;
};

}  // namespace

// Returns the new text or an error and never a half-edited result, because Editor works on its own
// copy. A member that is unset or blank removes its key, so the file lists only what differs from
// the defaults.
zelk::Result<std::string> render(std::string_view text, const RepoWorktreeSettings& s) {
  if (!tl::scan(text)) return zelk::fail("settings.toml is not valid TOML: its layout could not be read");
  try {
    (void)toml::parse(text);  // parsed only to see that it parses; a failure throws
  } catch (const toml::parse_error& e) {
    return zelk::fail(fmt::format("settings.toml is not valid TOML: {}", e.description()));
  }
  Editor ed{std::string(text)};
  for (const auto& f : kTexts) {
    const auto& v = s.*(f.member);
    if (v && !trimmed(*v).empty())
      ed.set(f.table, f.key, tl::basic_string(trimmed(*v)));
    else
      ed.remove_key(f.table, f.key);
  }
  if (s.copy_files_include_binaries)
    ed.set("copy", "include_binaries", "true");
  else
    ed.remove_key("copy", "include_binaries");
  std::vector<std::string> files;
  for (const auto& f : s.copy_files)
    if (std::string t = trimmed(f); !t.empty()) files.push_back(tl::basic_string(t));
  if (!files.empty())
    ed.set("copy", "files", "[" + zelk::text::join(files, ", ") + "]");
  else
    ed.remove_key("copy", "files");
  std::vector<NamedScript> scripts;
  std::set<std::string> names;
  for (const auto& n : s.named_scripts) {
    NamedScript t{trimmed(n.name), trimmed(n.command)};
    if (t.name.empty() || t.command.empty()) continue;
    // Names are compared after trimming, so `test` and ` test ` clash. Without this check the
    // second set() would overwrite the first command, and one script would vanish silently.
    if (!names.insert(t.name).second) return zelk::fail(fmt::format("duplicate named script: {}", t.name));
    scripts.push_back(std::move(t));
  }
  // Scripts have no fixed keys to update one by one, so the whole table is dropped, including its
  // comments and sub-tables, and built again in the record's order. It ends up last in the file.
  ed.remove_item("scripts", true);
  for (const auto& n : scripts) ed.set("scripts", n.name, tl::basic_string(n.command));
  // Must come after all edits, since a table may lose its last key above. It also removes headers
  // of these six names that were empty to begin with.
  for (const char* t : {"worktree", "git", "copy", "scripts", "instructions", "github"}) ed.remove_if_empty(t);
  return std::move(ed.text());
}

namespace {
stdfs::path settings_path(const stdfs::path& root) { return root / ".zelk" / "settings.toml"; }
}  // namespace

// A missing, unreadable or non-UTF-8 file reads as default settings; the caller isn't told which
// of these it was.
RepoWorktreeSettings repo_worktree_settings_get(const stdfs::path& root) {
  auto text = zelk::fs::read_file(settings_path(root));
  if (!text || !zelk::text::is_utf8(*text)) return parse("");
  return parse(*text);
}

zelk::Result<void> repo_worktree_settings_set(const stdfs::path& root, const RepoWorktreeSettings& s) {
  const stdfs::path path = settings_path(root);
  const stdfs::path dir = path.parent_path();
  if (auto made = zelk::fs::create_directories(dir); !made)
    return zelk::fail(fmt::format("couldn't create {}: {}", cmd_files::lossy(dir.string()), cmd_files::os_text_of(made.error())));
  // Read, change and write under the side lock every writer takes, so two
  // saves never lose each other's keys.
  auto lock = zelk::fs::FileLock::acquire(zelk::fs::side_lock_file(path));
  if (!lock) return zelk::fail(fmt::format("couldn't write {}: {}", cmd_files::lossy(path.string()), lock.error().message));
  std::string current;
  if (auto text = zelk::fs::read_file(path); text) {
    // A file that is there but not text is not replaced by the record alone.
    if (!zelk::text::is_utf8(*text)) return zelk::fail("settings.toml is not UTF-8 text; it is left as it is");
    // Only a file that doesn't exist counts as empty and is created from the record. Any other
    // read error stops the save, as writing then would discard contents nobody has seen.
    current = std::move(*text);
  } else if (text.error().reason != zelk::Reason::not_found) {
    return zelk::fail(fmt::format("settings.toml cannot be read: {}", text.error().message));
  }
  auto rendered = render(current, s);
  if (!rendered) return std::unexpected(rendered.error());
  zelk::fs::WriteOptions o;
  // The folder was already created above, where a failure has its own message.
  o.create_dirs = false;
  if (auto w = zelk::fs::write_bytes(path, *rendered, o); !w)
    return zelk::fail(fmt::format("couldn't write {}: {}", cmd_files::lossy(path.string()), cmd_files::os_text_of(w.error())));
  return {};
}

}  // namespace zelk_shell_lib::cmd_repo_settings
