// zelk plugin list / rescan / enable / disable over the install root, and the
// dispatch of every verb.

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "plugins/plugin_cmd/dev.hpp"
#include "plugins/plugin_cmd/plugin_cmd.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk::plugin_cmd {

namespace stdfs = std::filesystem;

namespace {

struct ManifestFile {
  std::string_view name;
  Kind kind;
};
// One directory may hold several of these files. scan() tries the names in this order and makes a
// row for each that reads, so a directory with both a plugin and an MCP manifest gives two rows.
constexpr ManifestFile kManifests[] = {
    {"zelk.plugin.json", Kind::Plugin}, {"zelk.skill.json", Kind::Skill}, {"zelk.mcp.json", Kind::Mcp}};

// Files under the user's own install root; a linked working tree is followed.
fs::ReadOptions user_read() {
  fs::ReadOptions options;
  options.follow_links = true;
  // 16 << 20 is 16777216 bytes, a 16 MiB cap for manifests and the state file alike.
  options.max_bytes = std::size_t{16} << 20;
  return options;
}

// An absent or null text field stays nullopt, which lets scan() choose the fallback. Of the
// capabilities only the count is kept.
struct ManifestMin {
  std::optional<std::string> id, version, description;
  std::size_t capabilities = 0;
};

// Only the four keys are read; a key given twice or a value of another type
// makes the whole file no entry.
std::optional<ManifestMin> read_manifest(const stdfs::path& path) {
  auto text = fs::read_file(path, user_read());
  if (!text) return std::nullopt;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  ManifestMin m;
  std::set<std::string> seen;
  for (const auto& [key, value] : node->members) {
    std::optional<std::string>* slot = key == "id"            ? &m.id
                                       : key == "version"     ? &m.version
                                       : key == "description" ? &m.description
                                                              : nullptr;
    if (!slot && key != "capabilities") continue;
    // The check comes before the value is looked at, so a null still uses up its key: {"id": null,
    // "id": "a"} is rejected. Keys outside the four were skipped above and may repeat.
    if (!seen.insert(key).second) return std::nullopt;
    if (slot) {
      if (value.kind == json::Node::Kind::Null) continue;
      if (value.kind != json::Node::Kind::String) return std::nullopt;
      *slot = value.s;
      continue;
    }
    // Null is accepted for the three text keys but not here: "capabilities" must be an array of
    // strings whenever it is present.
    if (value.kind != json::Node::Kind::Array) return std::nullopt;
    for (const auto& item : value.items)
      if (item.kind != json::Node::Kind::String) return std::nullopt;
    m.capabilities = value.items.size();
  }
  return m;
}

// Failure to open the directory is returned as an io error that names it. The system gives entries
// in no fixed order, so they are sorted by file name. That order also decides between rows of
// equal kind and id, because the sort in scan() is stable.
Result<std::vector<stdfs::directory_entry>> fs_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(dir.string() + ": " + ec.message(), Reason::io);
  std::vector<stdfs::directory_entry> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// is_directory follows symbolic links, so a linked plugin directory counts as a directory. A
// dangling link or a failed lookup gives false, and scan() passes over the entry.
bool is_dir_following(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

// The result becomes part of an id that is printed and written as JSON, so a file name that is not
// valid UTF-8 is replaced as a whole.
std::string name_or_unknown(const stdfs::path& p) {
  const std::string name = p.filename().string();
  return json::is_valid_utf8(name) ? name : "unknown";
}

stdfs::path state_path(const stdfs::path& root) { return root / ".state.json"; }

// Returns the state keys listed under "disabled". A file that is absent, does not parse or has the
// wrong shape gives the empty set, which means every entry is enabled.
std::set<std::string> load_disabled(const stdfs::path& root) {
  auto text = fs::read_file(state_path(root), user_read());
  if (!text) return {};
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return {};
  std::set<std::string> out;
  bool seen = false;
  for (const auto& [key, value] : node->members) {
    if (key != "disabled") continue;
    // A repeated "disabled" key or a value that is not an array discards the names gathered so
    // far, so a partly valid list is never applied.
    if (seen || value.kind != json::Node::Kind::Array) return {};
    seen = true;
    for (const auto& item : value.items) {
      if (item.kind != json::Node::Kind::String) return {};
      out.insert(item.s);
    }
  }
  return out;
}

// A skill with id acme/tool becomes "skill/acme/tool". The kind is part of the key so that a
// plugin and a skill with the same id can be switched separately. The stored file holds these
// exact strings, so a change of format would stop old entries from matching.
std::string state_key(Kind kind, std::string_view id) { return std::string(label(kind)) + "/" + std::string(id); }

Json row_json(const PluginRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["kind"] = label(r.kind);
  j["version"] = r.version;
  j["enabled"] = r.enabled;
  // An absent value is written as null, so each row carries the same set of keys.
  j["description"] = r.description ? Json(*r.description) : Json(nullptr);
  j["capabilities_count"] = r.capabilities_count;
  j["install_dir"] = r.install_dir;
  j["signature"] = r.signature;
  j["signed_by"] = r.signed_by ? Json(*r.signed_by) : Json(nullptr);
  return j;
}

// visible is passed in because text may hold colour codes that take no room on screen. "on" in a
// 7-wide column gets 5 spaces. Text already as wide as the column is returned uncut and pushes the
// later columns right.
std::string pad(std::string text, std::size_t visible, std::size_t width) {
  if (visible < width) text.append(width - visible, ' ');
  return text;
}

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "✓ acme"
// is 8 bytes but counts as 6, since the tick takes three bytes.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Stops in front of the byte that would start one code point too many, so a multi-byte character
// is never split. For "aéb" and a count of 2 it stops at byte 3 and returns "aé".
std::string first_scalars(std::string_view s, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == count) break;
      ++n;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

void print_table(const std::vector<PluginRow>& rows, std::ostream& out, const term::Paint& p) {
  if (rows.empty()) {
    out << p.dim("(no plugins installed under ~/.zelk/plugins)") << "\n";
    return;
  }
  // Cells are filled by their visible width, so colour codes never shift the columns.
  auto cell = [](std::string shown, std::string_view plain, std::size_t width) {
    return pad(std::move(shown), scalar_count(plain), width);
  };
  out << cell(p.bold("KIND"), "KIND", 8) << ' ' << cell(p.bold("ID"), "ID", 32) << ' '
      << cell(p.bold("VERSION"), "VERSION", 10) << ' ' << cell(p.bold("STATE"), "STATE", 7) << ' '
      << cell(p.bold("CAPS"), "CAPS", 5) << ' ' << cell(p.bold("SIGNATURE"), "SIGNATURE", 14) << ' '
      << p.bold("DESCRIPTION") << "\n";
  for (const auto& r : rows) {
    const std::string state = r.enabled ? "on" : "off";
    std::string sig_plain, sig_shown;
    if (r.signature == "verified") {
      sig_plain = "\u2713 " + r.signed_by.value_or("?");
      sig_shown = p.green(sig_plain);
    } else if (r.signature == "unknown_key") {
      // signed_by holds a key id in this case, not a publisher. The table leaves it out; the JSON
      // row still has it.
      sig_plain = "unverified";
      sig_shown = p.yellow(sig_plain);
    } else if (r.signature == "invalid") {
      sig_plain = "INVALID";
      sig_shown = p.wrap("1;31", sig_plain);
    } else {
      sig_plain = "unsigned";
      sig_shown = p.dim(sig_plain);
    }
    const std::string caps = std::to_string(r.capabilities_count);
    out << cell(std::string(label(r.kind)), label(r.kind), 8) << ' ' << cell(r.id, r.id, 32) << ' '
        << cell(r.version, r.version, 10) << ' '
        << cell(r.enabled ? p.green(state) : p.red(state), state, 7) << ' ' << cell(caps, caps, 5) << ' '
        << cell(sig_shown, sig_plain, 14) << ' ' << p.dim(r.description ? first_scalars(*r.description, 50) : "")
        << "\n";
  }
}

// Scans first, so only an installed entry can be switched, then loads the disabled set, changes
// one key and writes the set back. Repeating a command is harmless: erasing an absent key or
// inserting a present one leaves the set as it was.
Result<void> set_enabled(const stdfs::path& root, const repo::Context& context, const Streams& s,
                         std::string_view kind_text, std::string_view id, bool on) {
  auto kind = parse_kind_label(kind_text);
  if (!kind) return std::unexpected(kind.error());
  auto rows = scan(root, context, s);
  if (!rows) return std::unexpected(rows.error());
  const bool found = std::any_of(rows->begin(), rows->end(),
                                 [&](const PluginRow& r) { return r.kind == *kind && r.id == id; });
  if (!found) return fail(fmt::format("no installed plugin matches {}/{}", kind_text, id));
  auto disabled = load_disabled(root);
  const std::string key = state_key(*kind, id);
  if (on) disabled.erase(key);
  else disabled.insert(key);
  fs::WriteOptions write;
  write.follow_links = true;
  if (auto made = fs::create_directories(root, true); !made) return std::unexpected(made.error());
  Json list = Json::array();
  // std::set iterates in sorted order without duplicates, so the same choices always give the same
  // list.
  for (const auto& k : disabled) list.push_back(k);
  Json doc = Json::object();
  doc["disabled"] = std::move(list);
  // The desktop application reads this file at any time: a rename never shows it torn.
  if (auto w = fs::write_json_pretty(state_path(root), doc, write); !w) return std::unexpected(w.error());
  // The confirmation goes to the error stream, which leaves standard output empty for this verb.
  s.err << fmt::format("{} {}/{}\n", on ? "enabled" : "disabled", kind_text, id);
  return {};
}

}  // namespace

// These words are also the "kind" in JSON, the sort key in scan() and the prefix in state_key(),
// so renaming one affects stored state as well as display. The return after the switch covers a
// value outside the enumerators.
std::string_view label(Kind kind) {
  switch (kind) {
    case Kind::Plugin: return "plugin";
    case Kind::Skill: return "skill";
    case Kind::Mcp: return "mcp";
  }
  return "plugin";
}

// The inverse of label(). The match is exact, so "Plugin" is refused as a usage error.
Result<Kind> parse_kind_label(std::string_view text) {
  if (text == "plugin") return Kind::Plugin;
  if (text == "skill") return Kind::Skill;
  if (text == "mcp") return Kind::Mcp;
  return fail(fmt::format("unknown plugin kind `{}` (expected plugin|skill|mcp)", text), Reason::usage);
}

stdfs::path install_root(const repo::Context& context) {
  if (auto v = context.var("ZELK_PLUGIN_ROOT"); v && json::is_valid_utf8(*v)) {
    const stdfs::path root(*v);
    // With a working directory of /w, the value "p" gives /w/p, while an absolute path is kept. An
    // empty value stays empty instead of becoming the working directory, and scan() answers an
    // empty root with no rows.
    return root.is_relative() && !root.empty() ? context.cwd / root : root;
  }
  if (context.home) return *context.home / ".zelk" / "plugins";
  return context.cwd / ".zelk" / "plugins";
}

Result<std::vector<PluginRow>> scan(const stdfs::path& root, const repo::Context& context, const Streams& s) {
  const auto disabled = load_disabled(root);
  // The store stays empty when there is no default path or the load fails, so the listing goes on
  // without known publishers.
  zelk_plugin_sign::TrustStore store;
  if (auto path = zelk_plugin_sign::TrustStore::default_path(context.home)) {
    auto loaded = zelk_plugin_sign::TrustStore::load(*path);
    if (loaded) {
      store = std::move(*loaded);
    } else {
      const term::Paint p{s.colour_err};
      s.err << fmt::format("{} plugin trust store unreadable ({}) \u2014 signatures shown as unverified\n",
                           p.wrap("1;33", "warning:"), loaded.error().message);
    }
  }
  std::vector<PluginRow> rows;
  if (root.empty()) return rows;
  std::error_code ec;
  const auto root_status = stdfs::status(root, ec);
  if (ec || root_status.type() == stdfs::file_type::not_found) return rows;
  auto scopes = fs_dir(root);
  if (!scopes) return std::unexpected(scopes.error());
  // The layout is two levels deep, root/scope/plugin. Plain files at either level, such as
  // .state.json in the root, are passed over.
  for (const auto& scope : *scopes) {
    if (!is_dir_following(scope.path())) continue;
    auto plugins = fs_dir(scope.path());
    if (!plugins) return std::unexpected(plugins.error());
    for (const auto& dir : *plugins) {
      if (!is_dir_following(dir.path())) continue;
      // The signature covers the directory, so it is checked once and the result is copied to each
      // manifest's row. print_table() compares these same strings to choose its wording and
      // colour.
      const auto status = zelk_plugin_sign::verify_bundle(dir.path(), store);
      std::string signature = "unsigned";
      std::optional<std::string> signed_by;
      switch (status.kind) {
        case zelk_plugin_sign::SignatureStatus::Kind::Unsigned: break;
        case zelk_plugin_sign::SignatureStatus::Kind::Verified:
          signature = "verified";
          signed_by = status.publisher;
          break;
        case zelk_plugin_sign::SignatureStatus::Kind::UnknownPublisher:
          signature = "unknown_key";
          signed_by = status.key_id;
          break;
        case zelk_plugin_sign::SignatureStatus::Kind::Invalid: signature = "invalid"; break;
      }
      for (const auto& mf : kManifests) {
        const stdfs::path file = dir.path() / mf.name;
        std::error_code fec;
        if (!stdfs::is_regular_file(file, fec)) continue;
        auto m = read_manifest(file);
        // A manifest that does not read gives no row and no message, and the directory's other
        // manifests are still tried.
        if (!m) continue;
        PluginRow row;
        // Without an id in the manifest, <root>/acme/tool becomes "acme/tool". An id that is given
        // wins even if it differs from the directory names.
        row.id = m->id ? *m->id : name_or_unknown(scope.path()) + "/" + name_or_unknown(dir.path());
        row.kind = mf.kind;
        row.version = m->version.value_or("0.0.0");
        // This must follow the assignment of row.id, because the key is built from the final id,
        // fallback included.
        row.enabled = !disabled.contains(state_key(mf.kind, row.id));
        row.description = m->description;
        row.capabilities_count = m->capabilities;
        row.install_dir = json::utf8_lossy(dir.path().string());
        row.signature = signature;
        row.signed_by = signed_by;
        rows.push_back(std::move(row));
      }
    }
  }
  // Labels are compared as text, so the order is mcp, plugin, skill and not that of the enum.
  std::stable_sort(rows.begin(), rows.end(), [](const PluginRow& a, const PluginRow& b) {
    if (label(a.kind) != label(b.kind)) return label(a.kind) < label(b.kind);
    return a.id < b.id;
  });
  return rows;
}

// The root is resolved once, before the dispatch, so the verbs that need it agree on it.
// std::visit picks the branch at compile time from the type of the alternative held.
Result<void> run(const PluginSubcommands& verb, const repo::Context& context, const Streams& s) {
  const stdfs::path root = install_root(context);
  const term::Paint p{s.colour_out};
  return std::visit(
      [&](const auto& v) -> Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, List>) {
          auto rows = scan(root, context, s);
          if (!rows) return std::unexpected(rows.error());
          if (v.kind) {
            auto kind = parse_kind_label(*v.kind);
            if (!kind) return std::unexpected(kind.error());
            // The filter runs before the output format is chosen, so the table and the JSON show
            // the same rows.
            std::erase_if(*rows, [&](const PluginRow& r) { return r.kind != *kind; });
          }
          if (v.json) {
            Json arr = Json::array();
            for (const auto& r : *rows) arr.push_back(row_json(r));
            s.out << json::dump_pretty(arr) << "\n";
          } else {
            print_table(*rows, s.out, p);
          }
          return {};
        } else if constexpr (std::is_same_v<T, Rescan>) {
          auto rows = scan(root, context, s);
          if (!rows) return std::unexpected(rows.error());
          const std::string shown = json::utf8_lossy(root.string());
          if (v.json) {
            Json doc = Json::object();
            doc["install_root"] = shown;
            // Disabled entries are counted too, since scan() returns them with enabled set to
            // false.
            doc["loaded"] = rows->size();
            s.out << json::dump_pretty(doc) << "\n";
          } else {
            s.out << p.bold("rescan:") << ' ' << rows->size() << " entries from " << p.dim(shown) << "\n";
          }
          return {};
        } else if constexpr (std::is_same_v<T, Enable>) {
          return set_enabled(root, context, s, v.kind, v.id, true);
        } else if constexpr (std::is_same_v<T, Disable>) {
          return set_enabled(root, context, s, v.kind, v.id, false);
        } else if constexpr (std::is_same_v<T, New>) {
          return dev::scaffold(v.id, context, s);
        } else if constexpr (std::is_same_v<T, Link>) {
          return dev::link(v.dir, root, context, s);
        } else if constexpr (std::is_same_v<T, Keygen>) {
          return dev::keygen(v.publisher, context, s);
        } else if constexpr (std::is_same_v<T, Sign>) {
          return dev::sign(v.dir, context, s);
        } else if constexpr (std::is_same_v<T, Verify>) {
          return dev::verify(v.dir, context, s);
        } else {
          // This last branch takes whatever type is left, at present Trust. A verb added to the
          // variant needs a branch of its own above, or it lands here and compiles only if it has
          // these two fields.
          return dev::trust(v.publisher, v.public_key, context, s);
        }
      },
      verb);
}

}  // namespace zelk::plugin_cmd
