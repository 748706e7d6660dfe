// OpenCode's storage: one small JSON file per session, per message and per
// message part, under ~/.local/share/opencode/storage.
//
//   session/<any>/<name>.json      one session
//   message/<session id>/<name>.json   one message of that session
//   part/<message id>/<name>.json      one piece of that message

#include <algorithm>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "history/readers/history.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::history {

namespace {

// A session or message file is small; anything larger is no file OpenCode wrote.
constexpr std::uint64_t kMaxFile = 16u << 20;

// A missing key and a value that is no object both give null, so callers can chain lookups without
// checking the shape first. The pointer leads into `obj` and is valid only while that value lives
// unchanged.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Accepts the null that `member` may return, so the two combine in one expression. A number or a
// JSON null counts as absent and is not converted.
std::optional<std::string> string_of(const Json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// The time at `time.<key>`: a number or a string, else 0.
std::uint64_t time_at(const Json& obj, const char* key) {
  const Json* t = member(obj, "time");
  const Json* v = t ? member(*t, key) : nullptr;
  if (!v || !(v->is_number() || v->is_string())) return 0;
  return parse_ts(*v);
}

// The directory's entries with the extension "json", in path order.
std::vector<stdfs::path> json_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  // A directory that cannot be opened leaves the iterator at its end, and a failed step stops the
  // loop, so a missing folder simply yields no files.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") out.push_back(it->path());
  // Directory iteration has no fixed order. Sorting makes the sequence of message parts, and of
  // messages with equal times, repeatable.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// A failed read and a failed parse look the same to callers, which skip that file and go on with
// the rest.
std::optional<Json> read_json(const stdfs::path& file) {
  fs::ReadOptions opts;
  opts.max_bytes = kMaxFile;
  opts.follow_links = true;
  auto text = fs::read_file(file, opts);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// `index` builds sessions from the session files alone and leaves their counts unset; `count` and
// `prompts` open the message files of one session later. Nothing is cached, so these methods look
// up the root and read the disk again on each call.
class OpenCode final : public History {
 public:
  explicit OpenCode(std::optional<stdfs::path> home) : home_(std::move(home)) {}

  std::string id() const override { return "opencode"; }
  std::string display() const override { return "OpenCode"; }

  std::optional<stdfs::path> root() const override {
    std::error_code ec;
    if (!home_ || !stdfs::is_directory(*home_, ec)) return std::nullopt;
    stdfs::path r = *home_ / ".local" / "share" / "opencode" / "storage";
    if (!stdfs::is_directory(r, ec)) return std::nullopt;
    return r;
  }

  // The session's id is the one inside the JSON, not the file name, and a file without a string id
  // gives no session.
  static std::optional<Session> of_file(const stdfs::path& file) {
    auto value = read_json(file);
    if (!value) return std::nullopt;
    auto id = string_of(member(*value, "id"));
    if (!id) return std::nullopt;
    Session s;
    s.dialect = "opencode";
    s.id = *id;
    s.path = file;
    s.started_at = time_at(*value, "created");
    // A missing or smaller update time falls back to the creation time: created 1000 with updated
    // 900 gives 1000.
    s.last_activity_at = std::max(s.started_at, time_at(*value, "updated"));
    s.cwd = string_of(member(*value, "directory"));
    if (auto title = string_of(member(*value, "title"))) {
      std::string t(text::trim(*title));
      if (!t.empty()) s.title = std::move(t);
    }
    return s;
  }

  std::vector<Session> index(const Scope& scope) const override {
    std::vector<Session> out;
    auto r = root();
    if (!r) return out;
    std::error_code ec;
    for (stdfs::directory_iterator it(*r / "session", ec), end; !ec && it != end; it.increment(ec)) {
      for (const stdfs::path& f : json_files(it->path())) {
        const std::uint64_t m = mtime_secs(f);
        // The file's own time rules out old files before they are parsed. A time of 0 rules
        // nothing out, and `scope.keeps` still judges what was read.
        if (scope.since && m != 0 && m < *scope.since) continue;
        auto s = of_file(f);
        if (s && scope.keeps(*s)) out.push_back(std::move(*s));
      }
    }
    sort_by_activity(out);
    return out;
  }

  Session count(Session s) const override {
    auto r = root();
    // Without a root the counts stay as they came, whereas a session with no message folder gets 0
    // for both.
    if (!r) return s;
    std::uint64_t prompts = 0, steps = 0;
    for (const stdfs::path& f : message_files(*r, s.id)) {
      auto m = read_json(f);
      if (!m) continue;
      const Json* role = member(*m, "role");
      if (!role || !role->is_string()) continue;
      // Any string role other than "user" is a step. The text is not looked at, so this count can
      // exceed the number of entries `prompts` returns.
      if (*role == "user") {
        ++prompts;
      } else {
        ++steps;
      }
    }
    s.prompts = prompts;
    s.steps = steps;
    return s;
  }

  std::optional<Session> session_by_id(std::string_view id) const override {
    // Ids stand inside the files, so finding one means building the whole index. The first match
    // in its sorted order wins.
    for (Session& s : index(Scope{}))
      if (s.id == id) return std::move(s);
    return std::nullopt;
  }

  std::vector<Prompt> prompts(const Session& s) const override {
    std::vector<Prompt> out;
    auto r = root();
    if (!r) return out;
    for (const stdfs::path& f : message_files(*r, s.id)) {
      auto m = read_json(f);
      if (!m) continue;
      if (auto p = prompt_of(*r, *m)) out.push_back(std::move(*p));
    }
    // Undated prompts carry 0 and move to the front; prompts with equal times keep their path
    // order.
    std::stable_sort(out.begin(), out.end(), [](const Prompt& a, const Prompt& b) { return a.at < b.at; });
    return out;
  }

  std::optional<PromptBefore> prompt_before(const Session& s, std::uint64_t t) const override {
    const std::vector<Prompt> all = prompts(s);
    if (all.empty()) return std::nullopt;
    // The last prompt is the answer unless a dated one at or before `t` turns up. With prompts at
    // 100, 200 and 300, `t` = 250 picks 200 with one later, while `t` = 50 keeps 300 with none
    // later.
    std::size_t chosen = all.size() - 1;
    if (t != 0) {
      std::optional<std::size_t> best;
      // The `>=` between candidates lets the last of several prompts with the same time win.
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].at != 0 && all[i].at <= t && (!best || all[i].at >= all[*best].at)) best = i;
      if (best) chosen = *best;
    }
    std::size_t later = 0;
    for (const Prompt& p : all)
      if (p.at > all[chosen].at) ++later;
    return PromptBefore{all[chosen], later};
  }

 private:
  // The message directory is named by the session's id; an id that would
  // lead out of it names none.
  static std::vector<stdfs::path> message_files(const stdfs::path& root, std::string_view id) {
    if (!safe_name(id)) return {};
    return json_files(root / "message" / std::string(id));
  }

  // An id must stay a single path component, because callers append it to `message` or `part` to
  // name a directory.
  static bool safe_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
  }

  static std::optional<Prompt> prompt_of(const stdfs::path& root, const Json& m) {
    const Json* role = member(m, "role");
    if (!role || !role->is_string() || *role != "user") return std::nullopt;
    auto id = string_of(member(m, "id"));
    if (!id) return std::nullopt;
    std::string text;
    // The first key that renders to text wins, so an empty "content" falls through to "text".
    for (const char* key : {"content", "text", "message"}) {
      if (const Json* v = member(m, key)) text = message_text(*v);
      if (!text.empty()) break;
    }
    // Parts are read only when the message itself held no text. They join in path order, one per
    // line: "a" and "  b  " become "a\nb".
    if (text.empty() && safe_name(*id)) {
      for (const stdfs::path& f : json_files(root / "part" / *id)) {
        auto part = read_json(f);
        if (!part) continue;
        const Json* type = member(*part, "type");
        if (!type || !type->is_string() || *type != "text") continue;
        auto piece = string_of(member(*part, "text"));
        if (!piece) continue;
        std::string trimmed(text::trim(*piece));
        if (trimmed.empty()) continue;
        if (!text.empty()) text += '\n';
        text += trimmed;
      }
    }
    if (text.empty()) return std::nullopt;
    return Prompt{std::move(text), time_at(m, "created")};
  }

  std::optional<stdfs::path> home_;
};

}  // namespace

namespace {

// A variable's value when it is set to readable text.
std::optional<std::string> text_var(const repo::Context& context, std::string_view name) {
  auto v = context.var(name);
  if (!v || !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// The running processes' ids under the process table, ascending.
std::vector<std::uint64_t> process_ids(const stdfs::path& proc_root) {
  std::vector<std::uint64_t> ids;
  std::error_code ec;
  for (stdfs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At most 19 digits stay below 2^64, so `stoull` cannot overflow here; entries such as "self"
    // drop out.
    if (name.empty() || name.size() > 19 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ids.push_back(std::stoull(name));
  }
  // Numeric order puts 20 before 100, which sorting the names as text would not.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<OpenCodeInfo> from_processes(const stdfs::path& proc_root) {
  for (const std::uint64_t id : process_ids(proc_root)) {
    const stdfs::path dir = proc_root / std::to_string(id);
    fs::ReadOptions opts;
    opts.max_bytes = 4096;
    opts.follow_links = true;
    // The table's files report a size of 0; read_file reads to the end regardless.
    auto name = fs::read_file(dir / "comm", opts);
    if (!name) continue;
    std::string_view n = *name;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\0')) n.remove_suffix(1);
    if (text::to_lower(n).find("opencode") == std::string::npos) continue;
    OpenCodeInfo info;
    info.method = "process";
    std::error_code ec;
    const stdfs::path cwd = stdfs::read_symlink(dir / "cwd", ec);
    // An unreadable link still leaves a detected process, only without a project.
    if (!ec && !cwd.empty()) info.project = cwd.string();
    return info;
  }
  return std::nullopt;
}

}  // namespace

// The sources are tried from variables to processes to entries in the directory. The first hit is
// returned alone; results are not merged.
std::optional<OpenCodeInfo> detect_opencode(const repo::Context& context, const stdfs::path& proc_root) {
  const auto session = text_var(context, "OPENCODE_SESSION");
  const auto project = text_var(context, "OPENCODE_PROJECT");
  const auto version = text_var(context, "OPENCODE_VERSION");
  // The members are filled in the order method, version, session, project, which differs from the
  // order the variables are read in.
  if (session || project || version) return OpenCodeInfo{"env_var", version, session, project};
  if (auto found = from_processes(proc_root)) return found;
  // With an empty directory the entries below would resolve against this process's own working
  // directory.
  if (context.cwd.empty()) return std::nullopt;
  for (const char* entry : {".opencode", ".opencode.json"}) {
    std::error_code ec;
    if (stdfs::exists(context.cwd / entry, ec)) {
      OpenCodeInfo info;
      info.method = "config_file";
      info.project = context.cwd.string();
      return info;
    }
  }
  return std::nullopt;
}

// A missing home is accepted: the reader still exists, but `root` gives none and its listings are
// empty.
std::unique_ptr<History> opencode(std::optional<stdfs::path> home) {
  return std::make_unique<OpenCode>(std::move(home));
}

}  // namespace zelk::history
