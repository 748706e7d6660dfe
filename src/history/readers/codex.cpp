// Codex's rollouts: ~/.codex/sessions/**/rollout-*.jsonl, at most four
// folder levels down.

#include <nlohmann/json.hpp>

#include "history/readers/history.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::history {

namespace {

// The session_meta row and the first time are looked for in this many lines.
constexpr std::size_t kHeadLines = 5;
// sessions itself is level 0, so sessions/2024/05/02 is level 3, and one more level is still read.
constexpr int kMaxDepth = 4;

std::uint64_t row_time(const Json& row) {
  auto ts = row.find("timestamp");
  return ts == row.end() ? 0 : parse_ts(*ts);
}

// The pointer leads into obj and is valid only while obj lives unchanged. A key that holds a JSON
// null gives a pointer, not nullptr.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool text_is(const Json* v, std::string_view want) { return v && v->is_string() && *v == want; }

// The meta payload's id: `id`, or `session_id` when `id` is absent; a string only.
std::optional<std::string> meta_id(const Json& payload) {
  const Json* id = member(payload, "id");
  // A null or a number under id is present, so it does not fall back to session_id and the result
  // is empty.
  if (!id) id = member(payload, "session_id");
  if (id && id->is_string()) return id->get<std::string>();
  return std::nullopt;
}

// The part after the last dash: "rollout-2024-05-02-abc123" gives "abc123". An id with dashes of
// its own is cut to its last group, which session_by_id can still find because it compares the end
// of the name.
std::optional<std::string> stem_id(const stdfs::path& file) {
  const std::string stem = file.stem().string();
  if (!text::is_utf8(stem)) return std::nullopt;
  const auto dash = stem.rfind('-');
  if (dash == std::string::npos) return std::nullopt;
  return stem.substr(dash + 1);
}

std::optional<Prompt> prompt_of_line(std::string_view line) {
  // The word may stand anywhere in the line, so this only spares the parse; the type of the
  // payload decides.
  if (line.find("user_message") == std::string_view::npos) return std::nullopt;
  auto row = json::parse(line);
  if (!row || !row->is_object()) return std::nullopt;
  const Json* payload = member(*row, "payload");
  if (!payload || !text_is(member(*payload, "type"), "user_message")) return std::nullopt;
  const Json* m = member(*payload, "message");
  std::string text = m ? message_text(*m) : std::string();
  if (text.empty()) return std::nullopt;
  return Prompt{std::move(text), row_time(*row)};
}

// The name is checked for UTF-8 because stem_id may make an id of it.
bool is_rollout(const stdfs::path& p) {
  const std::string name = p.filename().string();
  return p.extension() == ".jsonl" && text::is_utf8(name) && name.starts_with("rollout-");
}

// Collects files in directory order, which is not sorted; index sorts the sessions afterwards.
// is_directory follows links, so the depth limit is also what ends a walk through a link that
// points back up.
void rollouts(const stdfs::path& dir, int depth, std::vector<stdfs::path>& out) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, as the loop ends on ec and one entry that cannot be examined should not
    // end it.
    std::error_code ec2;
    if (stdfs::is_directory(it->path(), ec2)) {
      rollouts(it->path(), depth + 1, out);
    } else if (is_rollout(it->path())) {
      out.push_back(it->path());
    }
  }
}

class Codex final : public History {
 public:
  explicit Codex(std::optional<stdfs::path> home) : home_(std::move(home)) {}

  std::string id() const override { return "codex"; }
  std::string display() const override { return "Codex"; }

  std::optional<stdfs::path> root() const override {
    std::error_code ec;
    if (!home_ || !stdfs::is_directory(*home_, ec)) return std::nullopt;
    stdfs::path r = *home_ / ".codex" / "sessions";
    if (!stdfs::is_directory(r, ec)) return std::nullopt;
    return r;
  }

  // Makes a session from the head of the file. The id comes from the first session_meta row or
  // else from the file name; with neither there is no session.
  static std::optional<Session> locate(const stdfs::path& file) {
    if (!text::is_utf8(file.stem().string())) return std::nullopt;
    // payload below points into these rows, so head has to stay alive and unchanged until the
    // function is done.
    const std::vector<Json> head = head_rows(file, kHeadLines);
    const Json* payload = nullptr;
    for (const Json& row : head)
      if (text_is(member(row, "type"), "session_meta")) {
        payload = member(row, "payload");
        break;
      }
    Session s;
    std::optional<std::string> id = payload ? meta_id(*payload) : std::nullopt;
    if (!id) id = stem_id(file);
    if (!id) return std::nullopt;
    s.dialect = "codex";
    s.id = *id;
    s.path = file;
    if (payload)
      if (const Json* c = member(*payload, "cwd"); c && c->is_string()) s.cwd = c->get<std::string>();
    // Any dated row will do here, not just session_meta.
    for (const Json& row : head)
      if (const std::uint64_t t = row_time(row); t != 0) {
        s.started_at = t;
        break;
      }
    s.last_activity_at = mtime_secs(file);
    return s;
  }

  // Walks the tree anew on each call and drops files by modification time before any is opened.
  std::vector<Session> index(const Scope& scope) const override {
    std::vector<Session> out;
    auto r = root();
    if (!r) return out;
    std::vector<stdfs::path> files;
    rollouts(*r, 0, files);
    for (const stdfs::path& f : files) {
      const std::uint64_t m = mtime_secs(f);
      // 0 is an unknown time and does not drop the file.
      if (scope.since && m != 0 && m < *scope.since) continue;
      auto s = locate(f);
      if (s && scope.keeps(*s)) out.push_back(std::move(*s));
    }
    sort_by_activity(out);
    return out;
  }

  // Unlike locate, reads every row and fills a new Session from them, with both times taken from
  // the rows instead of the file's modification time.
  Session count(Session s) const override {
    std::uint64_t prompts = 0, steps = 0, first = 0, last = 0;
    std::optional<std::string> id, cwd;
    const bool opened = for_lines(s.path, [&](std::string_view line) {
      auto row = json::parse(line);
      if (!row || !row->is_object()) return true;
      // Every dated row counts, whatever its type, in file order: the first sets the start and
      // each later one moves the end.
      if (const std::uint64_t t = row_time(*row); t != 0) {
        if (first == 0) first = t;
        last = t;
      }
      const Json* type = member(*row, "type");
      const Json* payload = member(*row, "payload");
      if (text_is(type, "session_meta")) {
        // A later session_meta row replaces id and cwd together, even with nothing, so values of
        // two rows are never mixed.
        id = payload ? meta_id(*payload) : std::nullopt;
        const Json* c = payload ? member(*payload, "cwd") : nullptr;
        cwd = (c && c->is_string()) ? std::optional<std::string>(c->get<std::string>()) : std::nullopt;
      } else if (text_is(type, "event_msg") && payload) {
        const Json* pt = member(*payload, "type");
        if (text_is(pt, "user_message")) {
          const Json* m = member(*payload, "message");
          // Messages without text are left out, as in prompt_of_line.
          if (m && !message_text(*m).empty()) ++prompts;
        } else if (text_is(pt, "agent_message")) {
          ++steps;
        }
      }
      return true;
    });
    if (!opened) return s;
    if (!id) id = stem_id(s.path);
    // A log without a single prompt or step gives no new session; s goes back as it came.
    if (!id || (prompts == 0 && steps == 0)) return s;
    Session out;
    out.dialect = "codex";
    out.id = *id;
    out.path = s.path;
    out.cwd = cwd;
    out.started_at = first;
    out.last_activity_at = last;
    out.prompts = prompts;
    out.steps = steps;
    return out;
  }

  // Compares the end of the file name, so both a full id at the end of the name and the short one
  // from stem_id find their file. The session returned carries the id locate reads, which can be
  // longer than the one asked for.
  std::optional<Session> session_by_id(std::string_view id) const override {
    auto r = root();
    // Every name ends with the empty string, so an empty id would match the first file.
    if (!r || id.empty()) return std::nullopt;
    std::vector<stdfs::path> files;
    rollouts(*r, 0, files);
    for (const stdfs::path& f : files) {
      const std::string stem = f.stem().string();
      if (text::is_utf8(stem) && stem.ends_with(id)) return locate(f);
    }
    return std::nullopt;
  }

  std::vector<Prompt> prompts(const Session& s) const override { return prompts_of_file(s.path, prompt_of_line); }

  std::optional<PromptBefore> prompt_before(const Session& s, std::uint64_t t) const override {
    return walk_prompt_before(s.path, t, prompt_of_line);
  }

 private:
  std::optional<stdfs::path> home_;
};

}  // namespace

std::unique_ptr<History> codex(std::optional<stdfs::path> home) { return std::make_unique<Codex>(std::move(home)); }

}  // namespace zelk::history
