/*
 * Turns a directory of Markdown fact files into entries of the memory store. run_command settles
 * the agent and the source directory, run_import goes through the files in sorted order,
 * parse_fact splits each one into front matter and body, and add_entry_reconciled reports whether
 * the fact was added, changed something or was already there. The front matter reader works line
 * by line and passes over what it does not understand, so odd metadata costs a field and not the
 * fact. A dry run shares the path up to the write: it parses and counts but leaves the store
 * alone.
 */
#include "memory/import/import.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::import {

namespace stdfs = std::filesystem;

namespace {

// A scalar as the front matter writes it; nothing for what is not a plain
// string (numbers, booleans, null, flow collections).
std::optional<std::string> scalar(std::string_view raw) {
  std::string_view v = text::trim(raw);
  if (v.starts_with('!')) {  // a tag: look through to the value it tags
    const auto blank = v.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    v = text::trim(v.substr(blank));
  }
  // The size check keeps a lone quote character from serving as both the opening and the closing
  // quote.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound leaves the closing quote out of reach: a backslash right before it is kept as a
      // plain character. Besides \n and \t, an escape yields the escaped character itself, so \"
      // gives a quote.
      if (v[i] == '\\' && i + 2 < v.size()) {
        const char n = v[++i];
        out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
      } else {
        out.push_back(v[i]);
      }
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      out.push_back(v[i]);
      // A doubled quote stands for one, so 'it''s' becomes it's; the first is already copied and
      // the second is stepped over.
      if (v[i] == '\'' && v[i + 1] == '\'') ++i;
    }
    return out;
  }
  // These openers start collections or blocks that may run over several lines, while this function
  // sees only one.
  if (v.empty() || v.starts_with('[') || v.starts_with('{') || v.starts_with('|') || v.starts_with('>')) return std::nullopt;
  // A comment after a plain value.
  if (auto hash = v.find(" #"); hash != std::string_view::npos) v = text::trim(v.substr(0, hash));
  // Compared only for unquoted values; a quoted "true" has already been returned as text above.
  static const char* kNotText[] = {"true", "false", "True", "False", "TRUE", "FALSE", "null", "Null", "NULL", "~",
                                   "yes", "no", "on", "off"};
  for (const char* w : kNotText)
    if (v == w) return std::nullopt;
  // A rough test by character set: 1.5e3 and 2024-01-02 both count as numbers and are passed over,
  // while a lone "e" stays text because it holds no digit.
  bool number = !v.empty();
  for (char c : v)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      number = false;
  if (number && std::any_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::string(v);
}

// Unindented keys go to top and the keys indented under metadata to their own map, so the same key
// can appear in both without a clash.
struct FrontMatter {
  std::map<std::string, std::string> top;
  std::map<std::string, std::string> metadata;
};

FrontMatter read_front_matter(std::string_view yaml) {
  FrontMatter fm;
  bool in_metadata = false;
  for (auto line : text::split_lines(yaml)) {
    if (text::trim(line).empty() || text::trim(line).starts_with('#')) continue;
    const bool indented = line.starts_with(' ') || line.starts_with('\t');
    const auto colon = line.find(':');
    // Splits at the first colon only, so a value may contain more of them: "description: a: b"
    // gives "a: b".
    if (colon == std::string_view::npos) continue;
    const std::string key(text::trim(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (!indented) {
      // Each unindented key sets this anew, so a following top-level key closes the block. A
      // metadata key with a value on its own line does not open it.
      in_metadata = key == "metadata" && text::trim(value).empty();
      if (auto s = scalar(value)) fm.top[key] = *s;
    } else if (in_metadata) {
      if (auto s = scalar(value)) fm.metadata[key] = *s;
    }
  }
  return fm;
}

// Treats a blank value like a missing key, which lets parse_fact move on to its fallback.
std::optional<std::string> nonblank(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  std::string t(text::trim(it->second));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Front matter counts only if the text, after any byte order mark, opens with a --- line and a
// closing one is found; otherwise the whole text is the body. For the type and session id, a key
// under metadata wins over the same key at top level.
ClaudeFact parse_fact(std::string text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::optional<std::string> yaml;
  std::string body = text;
  std::size_t open = 0;
  // open is the length of the opening fence with its line ending, 4 or 5 bytes; 0 means there is
  // none.
  if (text.starts_with("---\n")) open = 4;
  else if (text.starts_with("---\r\n")) open = 5;
  if (open) {
    const std::string rest = text.substr(open);
    std::size_t at;
    // Searches for the LF fence first and for the CRLF one only if that fails; the 5 and 6 added
    // below are the lengths of the matched fences.
    if ((at = rest.find("\n---\n")) != std::string::npos) {
      yaml = rest.substr(0, at);
      body = rest.substr(at + 5);
    } else if ((at = rest.find("\n---\r\n")) != std::string::npos) {
      yaml = rest.substr(0, at);
      body = rest.substr(at + 6);
    } else if (rest.ends_with("\n---")) {
      // The closing fence ends the file, so the body is empty and run_import will use the
      // description instead.
      yaml = rest.substr(0, rest.size() - 4);
      body.clear();
    }
  }
  ClaudeFact f;
  f.body = std::string(text::trim(body));
  if (yaml) {
    const auto fm = read_front_matter(*yaml);
    f.description = nonblank(fm.top, "description");
    f.fact_type = nonblank(fm.metadata, "type");
    if (!f.fact_type) f.fact_type = nonblank(fm.top, "type");
    f.origin_session_id = nonblank(fm.metadata, "originSessionId");
    if (!f.origin_session_id) f.origin_session_id = nonblank(fm.top, "originSessionId");
  }
  return f;
}

Json ImportReport::to_json() const {
  Json sections = Json::object();
  for (const auto& [k, v] : by_section) sections[k] = v;
  return Json{{"imported", imported}, {"deduped", deduped}, {"updated", updated},   {"total", total},
              {"by_section", sections}, {"dry_run", dry_run}, {"source_dir", source_dir}};
}

// Maps the working directory to a folder name by turning every character except ASCII letters and
// digits into a dash: /home/me/my_app becomes -home-me-my-app. Gives nullopt without a home or
// when that folder does not exist.
std::optional<stdfs::path> default_source_dir(const stdfs::path& cwd, const std::optional<stdfs::path>& home) {
  if (!home) return std::nullopt;
  const std::string text = json::utf8_lossy(cwd.string());
  std::string encoded;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = text::utf8_at(text, i);
    // Steps by whole characters, so a multi-byte one becomes a single dash and not one dash per
    // byte.
    const bool keep = c.length == 1 && std::isalnum(static_cast<unsigned char>(text[i]));
    encoded.push_back(keep ? text[i] : '-');
    i += c.length;
  }
  const stdfs::path dir = *home / ".claude" / "projects" / encoded / "memory";
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::vector<stdfs::path> collect_fact_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    const std::string name = p.filename().string();
    // memory.md is left out whatever its letter case, as are names that are not UTF-8.
    if (p.extension() != ".md" || !text::is_utf8(name) || text::equals_ascii_ci(name, "memory.md")) continue;
    out.push_back(p);
  }
  // Directory iteration has no set order; sorting makes repeated runs take the facts in the same
  // sequence.
  std::sort(out.begin(), out.end());
  return out;
}

Result<ImportReport> run_import(const MemoryStore& store, const stdfs::path& dir, bool apply,
                                const reconcile::WriteServices& services) {
  ImportReport r;
  r.dry_run = !apply;
  r.source_dir = json::utf8_lossy(dir.string());
  for (const auto& file : collect_fact_files(dir)) {
    auto text = fs::read_file(file, {.max_bytes = std::size_t{4} << 20});
    // A file skipped here is not counted in total either.
    if (!text || !text::is_utf8(*text)) continue;
    const ClaudeFact f = parse_fact(std::move(*text));
    // Counted before the content check, so a file with neither body nor description raises total
    // and no other counter.
    ++r.total;
    const std::optional<std::string> content = !f.body.empty() ? std::optional(f.body) : f.description;
    if (!content) continue;
    // Only the types user and feedback go to conventions; any other type, or none, goes to
    // context.
    const std::string section = f.fact_type && (*f.fact_type == "user" || *f.fact_type == "feedback") ? "conventions" : "context";
    // Without a write there is no reconcile outcome, so a dry run counts every fact with content
    // as imported, even one that a real run would report as updated or deduped.
    if (!apply) {
      ++r.imported;
      ++r.by_section[section];
      continue;
    }
    const std::vector<std::string> tags{f.fact_type.value_or("note"), "imported:claude-code"};
    const std::string author = f.origin_session_id ? "claude-code:" + *f.origin_session_id : "claude-code";
    reconcile::ReconcileOutcome o;
    ZELK_TAKE(o, reconcile::add_entry_reconciled(store, section, *content, tags, author, std::nullopt, services));
    // A deletion counts as updated but adds nothing to by_section, so the section counts cover
    // only added and updated entries.
    switch (o.op) {
      case reconcile::Op::added: ++r.imported, ++r.by_section[section]; break;
      case reconcile::Op::updated: ++r.updated, ++r.by_section[section]; break;
      case reconcile::Op::deleted: ++r.updated; break;
      case reconcile::Op::noop: ++r.deduped; break;
    }
  }
  return r;
}

// An unsupported agent or an absent directory is reported on out, as JSON or text, and still
// returns success.
Result<void> run_command(const MemoryStore& store, const std::optional<std::string>& source_dir,
                         const std::string& agent, bool dry_run, bool json, const reconcile::WriteServices& services,
                         std::ostream& out, const term::Paint& paint) {
  const std::string lower = text::to_lower_ascii(agent);
  if (lower != "claude" && lower != "claude-code") {
    if (json)
      out << json::dump(Json{{"supported", false},
                             {"agent", agent},
                             {"message", fmt::format("Importing from '{}' is not yet supported — only Claude Code.", agent)}})
          << '\n';
    else
      out << fmt::format("Importing from '{}' is not yet supported — only Claude Code for now.\n", printable(agent));
    return {};
  }
  // Writes the same keys as ImportReport::to_json with zero counts, plus found and message. dir is
  // a Json so that it can be null when no directory was determined.
  auto not_found = [&](const Json& dir, const char* message) {
    out << json::dump(Json{{"imported", 0}, {"deduped", 0}, {"updated", 0}, {"total", 0}, {"by_section", Json::object()},
                           {"dry_run", dry_run}, {"source_dir", dir}, {"found", false}, {"message", message}})
        << '\n';
  };
  stdfs::path dir;
  if (source_dir) {
    dir = *source_dir;
  } else {
    auto d = default_source_dir(store.context().cwd, store.context().home);
    if (!d) {
      if (json) not_found(nullptr, "No Claude Code memory found for this project.");
      else out << "No Claude Code memory found for this project — nothing to import.\n";
      return {};
    }
    dir = *d;
  }
  std::error_code ec;
  // Matters mainly for a directory given by the caller, which has not been checked yet;
  // default_source_dir returns only existing ones.
  if (!stdfs::is_directory(dir, ec)) {
    if (json) not_found(json::utf8_lossy(dir.string()), "Source directory does not exist.");
    else out << fmt::format("No memory directory at {} — nothing to import.\n", printable(dir.string()));
    return {};
  }
  ImportReport r;
  // run_import takes apply, the opposite of dry_run, hence the negation.
  ZELK_TAKE(r, run_import(store, dir, !dry_run, services));
  if (json) {
    out << json::dump_pretty(r.to_json()) << '\n';
    return {};
  }
  auto sections = [&] {
    for (const auto& [s, n] : r.by_section) out << fmt::format("  {} {} → {}\n", paint.dim("·"), n, s);
  };
  if (r.total == 0) {
    out << "Claude Code's memory for this project is empty — nothing to import.\n";
  } else if (dry_run) {
    out << fmt::format("{} Would bring in {} fact(s) Claude Code remembers about this project.\n",
                       paint.bold_cyan("→"), r.imported);
    sections();
    out << fmt::format("  {} {}\n", paint.dim("↳"),
                       paint.dim("Dry run — nothing was written. Re-run without --dry-run to import."));
  } else {
    out << fmt::format("{} Brought in {} new fact(s) Claude Code remembered about this project.\n",
                       paint.bold_green("✓"), r.imported);
    if (r.updated > 0) out << fmt::format("  {} {} updated an existing memory.\n", paint.dim("·"), r.updated);
    if (r.deduped > 0) out << fmt::format("  {} {} were already here.\n", paint.dim("·"), r.deduped);
    sections();
  }
  return {};
}

}  // namespace zelk::memory::import
