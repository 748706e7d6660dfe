/*
 * Turns JSON descriptions of session layouts into History readers. `discover` reads the manifests
 * of one directory, checks their shape with `parse` and their meaning with `unusable`, and wraps
 * the accepted ones in a reader while collecting a message for each refused one. A reader walks
 * its glob under its root, builds sessions from the heads of the files, and reads further into a
 * file for counts and prompts. Attributes, row rules, prompt text and timestamps are all looked up
 * by dotted path through `resolve`, and `prompt_from` alone decides what a prompt is, so counts
 * and prompt listings agree.
 */
#include "history/readers/manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::history::manifest {

namespace {

// Attributes and the start time are looked for in this many leading lines; a value that first
// appears later is not found.
constexpr std::size_t kHeadLines = 40;
// 1,048,576 bytes, the read limit `discover` sets for one manifest.
constexpr std::size_t kMaxManifest = 1u << 20;

// Values keep their JSON type, so a rule can ask for true or 3 and not just for text.
Result<std::map<std::string, Json>> value_map(const json::Node& node) {
  auto f = json::Fields::of(node, "a map");
  if (!f) return std::unexpected(f.error());
  std::map<std::string, Json> out;
  for (const auto& [k, v] : node.members) out[k] = json::to_json(v);
  return out;
}

Result<std::vector<std::string>> text_list(const json::Node& node) {
  return json::as_list(node, [](const json::Node& n) { return json::as_text(n); });
}

// Omitted keys become empty defaults. Since an empty `when` matches nothing, a rule left out of
// the manifest selects no rows.
Result<RowRule> row_rule(const json::Node& node) {
  auto f = json::Fields::of(node, "a map");
  if (!f) return std::unexpected(f.error());
  RowRule r;
  ZELK_TAKE(r.when, f->field_or("when", value_map, std::map<std::string, Json>{}));
  ZELK_TAKE(r.unless, f->field_or("unless", value_map, std::map<std::string, Json>{}));
  ZELK_TAKE(r.absent, f->field_or("absent", text_list, std::vector<std::string>{}));
  ZELK_TAKE(r.text, f->field_or("text", json::as_text, std::string{}));
  ZELK_TAKE(r.reject_text_prefix, f->field_or("reject_text_prefix", text_list, std::vector<std::string>{}));
  ZELK_TAKE(r.reject_injected_text, f->field_or("reject_injected_text", json::as_bool, false));
  return r;
}

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The first usability rule the manifest breaks, or nothing.
std::optional<std::string> unusable(const Manifest& m) {
  // The checks run in order and the first failure is the one reported, so a blank id is called
  // empty before its characters are looked at. The step rule is not checked: without one, sessions
  // simply count no steps.
  if (text::trim(m.id).empty()) return "`id` is empty";
  if (!std::all_of(m.id.begin(), m.id.end(), id_char))
    return "`id` must be letters, digits, `-` or `_`; got " + json::quote(m.id);
  if (text::trim(m.glob).empty()) return "`sessions.glob` is empty";
  if (m.prompt.when.empty()) return "`prompt.when` is empty — nothing would ever count as a prompt";
  if (text::trim(m.prompt.text).empty()) return "`prompt.text` is empty — there would be nothing to read back";
  for (const char* b : {"claude", "codex", "kimi", "opencode"})
    if (m.id == b) return "`" + m.id + "` is a built-in dialect and cannot be replaced by a manifest";
  return std::nullopt;
}

// Empty pieces are dropped, so `/a//b/` gives `a` and `b`, and a leading slash does not lead out
// of the root. The loop admits `start == glob.size()`, which a trailing slash produces; `substr`
// accepts that position and returns an empty piece.
std::vector<std::string> split_glob(std::string_view glob) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= glob.size()) {
    const auto slash = glob.find('/', start);
    const std::string_view piece = glob.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                      : slash - start);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// `segs` is a reference, so the list must outlive the walk; walk_glob holds it in a local.
struct Walk {
  const std::vector<std::string>& segs;
  std::set<std::tuple<dev_t, ino_t, std::size_t>> seen;  // directory and segment already walked
  std::vector<stdfs::path> out;

  void from(const stdfs::path& dir, std::size_t i) {
    if (i >= segs.size()) return;
    // `stat` follows links, so a linked directory is recorded under the identity of its target and
    // a loop of links meets its own entry.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen.emplace(st.st_dev, st.st_ino, i).second) return;
    const std::string& seg = segs[i];
    const bool last = i + 1 == segs.size();
    std::error_code ec;
    if (seg == "**") {
      from(dir, i + 1);
      for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (stdfs::is_directory(it->path(), ec2)) from(it->path(), i);
      }
      return;
    }
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!segment_matches(seg, name)) continue;
      std::error_code ec2;
      if (last) {
        if (stdfs::is_regular_file(it->path(), ec2)) out.push_back(it->path());
      } else if (stdfs::is_directory(it->path(), ec2)) {
        from(it->path(), i + 1);
      }
    }
  }
};

// The first row in which the path resolves settles the answer: if its value is not a string, later
// rows are not tried.
std::optional<std::string> head_text(const std::vector<Json>& head, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  for (const Json& row : head)
    if (const Json* v = resolve(row, *path)) {
      if (v->is_string()) return v->get<std::string>();
      return std::nullopt;
    }
  return std::nullopt;
}

class ManifestDialect final : public History {
 public:
  ManifestDialect(Manifest m, std::optional<stdfs::path> home)
      : m_(std::move(m)), id_(m_.id), display_(m_.display), home_(std::move(home)) {}

  std::string id() const override { return id_; }
  std::string display() const override { return display_; }

  std::optional<stdfs::path> root() const override {
    const std::string r(text::trim(m_.root));
    stdfs::path p;
    std::error_code ec;
    // A bare `~` is handled apart from `~/`, since `substr(2)` would throw on a single character.
    // Other forms, such as `~name/x`, are not expanded and count as ordinary paths.
    if (r == "~" || r.starts_with("~/")) {
      if (!home_ || !stdfs::is_directory(*home_, ec)) return std::nullopt;
      p = r == "~" ? *home_ : *home_ / r.substr(2);
    } else {
      if (r.empty()) return std::nullopt;
      p = r;
    }
    if (!stdfs::is_directory(p, ec)) return std::nullopt;
    return p;
  }

  std::optional<Session> locate(const stdfs::path& file) const {
    std::string sid;
    if (m_.id_from == IdFrom::file_stem) {
      sid = file.filename().string();
      // Cuts the last extension only, so `a.b.jsonl` gives `a.b`; a leading dot is kept, so
      // `.jsonl` does not become an empty id.
      if (const auto dot = sid.rfind('.'); dot != std::string::npos && dot != 0) sid.resize(dot);
    } else {
      sid = file.parent_path().filename().string();
    }
    if (sid.empty()) return std::nullopt;
    Session s;
    s.dialect = id_;
    // File names can hold arbitrary bytes; session_by_id compares against this converted form, not
    // the raw name.
    s.id = json::utf8_lossy(sid);
    s.path = file;
    const std::vector<Json> head = head_rows(file, kHeadLines);
    s.cwd = head_text(head, m_.cwd);
    s.branch = head_text(head, m_.branch);
    s.title = head_text(head, m_.title);
    s.last_activity_at = mtime_secs(file);
    // The modification time is the fallback; the first head row whose timestamp parses to a
    // nonzero time replaces it.
    s.started_at = s.last_activity_at;
    if (m_.timestamp)
      for (const Json& row : head)
        if (const Json* v = resolve(row, *m_.timestamp))
          if (const std::uint64_t t = parse_ts(*v); t != 0) {
            s.started_at = t;
            break;
          }
    return s;
  }

  std::vector<Session> index(const Scope& scope) const override {
    std::vector<Session> out;
    auto r = root();
    if (!r) return out;
    for (const stdfs::path& f : walk_glob(*r, m_.glob)) {
      const std::uint64_t mt = mtime_secs(f);
      // Spares reading the heads of files older than the scope; a modification time of 0 does not
      // exclude a file here.
      if (scope.since && mt != 0 && mt < *scope.since) continue;
      auto s = locate(f);
      if (s && scope.keeps(*s)) out.push_back(std::move(*s));
    }
    // Most recent first, with equal times left in path order. session_by_id takes the first match,
    // so of several files with one id it returns the latest active.
    std::stable_sort(out.begin(), out.end(),
                     [](const Session& a, const Session& b) { return a.last_activity_at > b.last_activity_at; });
    return out;
  }

  Session count(Session s) const override {
    std::uint64_t prompts = 0, steps = 0;
    std::optional<std::string> first;
    for_lines(s.path, [&](std::string_view line) {
      auto row = json::parse(line);
      if (!row) return true;
      // The prompt rule is tried first, so a row that fits both rules counts once, as a prompt. A
      // row whose prompt text was rejected can still count as a step.
      if (auto p = prompt_from(m_, *row)) {
        ++prompts;
        if (!first) first = p->text;
      } else if (m_.step.matches(*row)) {
        ++steps;
      }
      return true;
    });
    s.prompts = prompts;
    s.steps = steps;
    // Only a full read supplies this fallback title, the first line of the first prompt; a title
    // found through the manifest's path is kept.
    if (!s.title && first) {
      const std::string_view body = text::trim(*first);
      std::string t(text::trim(body.substr(0, body.find('\n'))));
      if (!t.empty()) s.title = std::move(t);
    }
    return s;
  }

  std::optional<Session> session_by_id(std::string_view id) const override {
    // Reads the head of each file that index does not skip by time, so a lookup costs as much as a
    // listing. The returned vector lives until the loop ends, which lets the match be moved out.
    for (Session& s : index(Scope{}))
      if (s.id == id) return std::move(s);
    return std::nullopt;
  }

  std::vector<Prompt> prompts(const Session& s) const override {
    return prompts_of_file(s.path, [this](std::string_view line) { return parse_prompt(line); });
  }

  std::optional<PromptBefore> prompt_before(const Session& s, std::uint64_t t) const override {
    return walk_prompt_before(s.path, t, [this](std::string_view line) { return parse_prompt(line); });
  }

 private:
  std::optional<Prompt> parse_prompt(std::string_view line) const {
    auto row = json::parse(line);
    if (!row) return std::nullopt;
    return prompt_from(m_, *row);
  }

  // Must stay declared before `id_`: members are initialised in declaration order, and the
  // constructor fills `id_` and `display_` from `m_` after the argument has been moved into it.
  Manifest m_;
  std::string id_, display_;
  std::optional<stdfs::path> home_;
};

}  // namespace

// Checks the shape only. A manifest with an empty id or no prompt rule passes here and is refused
// by `unusable`, which `discover` applies afterwards.
Result<Manifest> parse(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto f = json::Fields::of(*node, "a map");
  if (!f) return std::unexpected(f.error());
  Manifest m;
  ZELK_TAKE(m.id, f->text("id"));
  ZELK_TAKE(m.display, f->text("display"));
  ZELK_TAKE(m.root, f->text("root"));
  const json::Node* sessions = f->get("sessions");
  if (!sessions) return std::unexpected(f->missing("sessions"));
  auto sf = json::Fields::of(*sessions, "a map");
  if (!sf) return std::unexpected(sf.error());
  ZELK_TAKE(m.glob, sf->text("glob"));
  // Static, so the lambda below can use it without a capture.
  static constexpr std::string_view kIdFrom[] = {"file_stem", "parent_dir"};
  std::string id_from;
  ZELK_TAKE(id_from, sf->field_or("id_from", [](const json::Node& n) { return json::as_variant(n, kIdFrom); },
                                       std::string("file_stem")));
  m.id_from = id_from == "parent_dir" ? IdFrom::parent_dir : IdFrom::file_stem;
  // An explicit null counts the same as leaving `fields` out; the four paths then stay absent.
  if (const json::Node* fields = f->get("fields"); fields && fields->kind != json::Node::Kind::Null) {
    auto ff = json::Fields::of(*fields, "a map");
    if (!ff) return std::unexpected(ff.error());
    ZELK_TAKE(m.cwd, ff->opt_text("cwd"));
    ZELK_TAKE(m.branch, ff->opt_text("branch"));
    ZELK_TAKE(m.title, ff->opt_text("title"));
    ZELK_TAKE(m.timestamp, ff->opt_text("timestamp"));
  }
  ZELK_TAKE(m.prompt, f->field_or("prompt", row_rule, RowRule{}));
  ZELK_TAKE(m.step, f->field_or("step", row_rule, RowRule{}));
  return m;
}

// With `{"message":{"role":"user"}}`, the path `message.role` gives `"user"`. Arrays are not
// indexed and a key containing a dot cannot be reached. A value of null does resolve, to a pointer
// to that null. The pointer leads into `row` and must not outlive it.
const Json* resolve(const Json& row, std::string_view path) {
  if (path.empty()) return nullptr;
  const Json* at = &row;
  std::size_t start = 0;
  for (;;) {
    const auto dot = path.find('.', start);
    const std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty segment, as in `.a`, `a..b` or `a.`, makes the whole path unresolvable.
    if (seg.empty() || !at->is_object()) return nullptr;
    auto it = at->find(std::string(seg));
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

bool same_value(const Json& a, const Json& b) {
  // Numbers are settled before the type comparison because signed and unsigned integers have
  // different types in the library yet may hold the same value. 1 and 1.0 are told apart here.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  // Recursing, instead of using `==`, carries the number rule into nested values: `[1]` and
  // `[1.0]` differ.
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  // The library compares ordered objects in key order, so members are looked up by key to make
  // `{"a":1,"b":2}` equal `{"b":2,"a":1}`. Equal sizes mean `b` has no extra keys.
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool RowRule::matches(const Json& row) const {
  // Without this check an empty `when` would fall through its loop and accept rows it never
  // described.
  if (when.empty()) return false;
  for (const auto& [path, want] : when) {
    const Json* v = resolve(row, path);
    if (!v || !same_value(*v, want)) return false;
  }
  // A key that is present with the value null still resolves, and so refuses the row.
  for (const std::string& path : absent)
    if (resolve(row, path)) return false;
  for (const auto& [path, refused] : unless) {
    const Json* v = resolve(row, path);
    // A path that does not resolve cannot refuse the row, unlike in `when`, where it does.
    if (v && same_value(*v, refused)) return false;
  }
  return true;
}

// The text before the first star and after the last is anchored; the parts between must occur in
// order. For `a*b*c` and `a1b2c`, the middle is `1b2`, the part `b` is found in it, and the name
// matches. Names beginning with a dot get no special treatment.
bool segment_matches(std::string_view seg, std::string_view name) {
  if (seg == "*") return true;
  const auto first = seg.find('*');
  if (first == std::string_view::npos) return seg == name;
  const auto last = seg.rfind('*');
  const std::string_view prefix = seg.substr(0, first), suffix = seg.substr(last + 1);
  // The length check keeps prefix and suffix from sharing characters: `ab*ba` must not match
  // `aba`.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::string_view inner = seg.substr(first + 1, last > first ? last - first - 1 : 0);
  while (!inner.empty()) {
    const auto star = inner.find('*');
    const std::string_view part = inner.substr(0, star);
    if (!part.empty()) {
      // Taking the leftmost occurrence leaves the most text for later parts, so no backtracking is
      // needed.
      const auto at = middle.find(part);
      if (at == std::string_view::npos) return false;
      middle.remove_prefix(at + part.size());
    }
    if (star == std::string_view::npos) break;
    inner.remove_prefix(star + 1);
  }
  return true;
}

std::vector<stdfs::path> walk_glob(const stdfs::path& root, std::string_view glob) {
  const std::vector<std::string> segs = split_glob(glob);
  Walk w{segs, {}, {}};
  w.from(root, 0);
  // Directory order is unspecified, and `unique` removes only neighbouring repeats, so the sort
  // has to come first.
  std::sort(w.out.begin(), w.out.end());
  w.out.erase(std::unique(w.out.begin(), w.out.end()), w.out.end());
  // A member of a local is not moved implicitly on return; the explicit move avoids copying the
  // list.
  return std::move(w.out);
}

std::optional<Prompt> prompt_from(const Manifest& m, const Json& row) {
  if (!m.prompt.matches(row)) return std::nullopt;
  const Json* v = resolve(row, m.prompt.text);
  std::string text = v ? message_text(*v) : std::string();
  // A view into `text`, used for the tests only; it must not be read after `text` is moved into
  // the result.
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  for (const std::string& p : m.prompt.reject_text_prefix)
    if (trimmed.starts_with(p)) return std::nullopt;
  if (m.prompt.reject_injected_text && is_injected_text(trimmed)) return std::nullopt;
  // Stays 0, meaning undated, when there is no timestamp path or it does not resolve in this row.
  std::uint64_t at = 0;
  if (m.timestamp)
    if (const Json* t = resolve(row, *m.timestamp)) at = parse_ts(*t);
  return Prompt{std::move(text), at};
}

std::unique_ptr<History> dialect(Manifest m, std::optional<stdfs::path> home) {
  return std::make_unique<ManifestDialect>(std::move(m), std::move(home));
}

std::optional<stdfs::path> dialects_dir(const repo::Context& ctx) {
  // The variable's directory is not checked for existence; if it is missing, the listing in
  // `discover` ends at once with no dialects and no error.
  if (auto dir = ctx.var("ZELK_DIALECTS_DIR")) return stdfs::path(*dir);
  std::error_code ec;
  if (!ctx.home || !stdfs::is_directory(*ctx.home, ec)) return std::nullopt;
  return repo::HomeLayout(*ctx.home).dir() / "dialects";
}

Discovered discover(const repo::Context& ctx) {
  Discovered out;
  auto dir = dialects_dir(ctx);
  if (!dir) return out;
  std::vector<stdfs::path> files;
  std::error_code ec;
  for (stdfs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  // Fixes which file wins a shared id: if `a.json` and `b.json` both use it, `a.json` is kept and
  // `b.json` is reported.
  std::sort(files.begin(), files.end());
  // Holds the ids of accepted manifests only, so a refused file does not block its id for a later
  // one.
  std::set<std::string, std::less<>> taken;
  for (const stdfs::path& f : files) {
    fs::ReadOptions opts;
    opts.max_bytes = kMaxManifest;
    opts.follow_links = true;
    auto text = fs::read_file(f, opts);
    std::optional<std::string> error;
    std::optional<Manifest> m;
    if (!text) {
      error = text.error().message;
    } else if (auto parsed = parse(*text); !parsed) {
      error = parsed.error().message;
    } else if (auto why = unusable(*parsed)) {
      error = *why;
    } else if (taken.contains(parsed->id)) {
      error = "duplicate dialect id `" + parsed->id + "`";
    } else {
      m = std::move(*parsed);
    }
    if (error) {
      out.errors.push_back(f.string() + ": " + *error);
      continue;
    }
    // Must come before the next line, which moves the manifest and its id away.
    taken.insert(m->id);
    out.dialects.push_back(dialect(std::move(*m), ctx.home));
  }
  return out;
}

}  // namespace zelk::history::manifest
