/*
 * Counts loop tasks per goal and per crew and keeps a small JSON register of crews in the
 * repository. Both summaries sort the tasks into buckets through `ready_view` and group them in
 * order of first appearance. `spawn` adds a crew to the register under an id made from its title,
 * and `list` reads it back with the built-in "main" crew in front. `crew_rows` joins the two
 * sides, so a crew shows up whether it is registered, named by a task, or both.
 */
#include "crew/crew.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::crew {

namespace stdfs = std::filesystem;
using zelk_loop::LoopTask;

namespace {

// `ready` comes first and so is the zero value, which the `buckets[t.id]` lookups below yield for
// an id that is in none of the lists.
enum class Bucket { ready, blocked, working, done, paused, planned, unrunnable, other };

// Keyed by task id, so tasks that share an id share one bucket. If an id is in several lists, the
// later assignment wins.
std::unordered_map<std::string, Bucket> buckets_of(const std::vector<LoopTask>& tasks) {
  auto view = zelk_loop::ready_view(tasks);
  std::unordered_map<std::string, Bucket> out;
  for (const auto& t : view.ready) out[t.id] = Bucket::ready;
  for (const auto& [t, _] : view.blocked) out[t.id] = Bucket::blocked;
  for (const auto& t : view.working) out[t.id] = Bucket::working;
  for (const auto& t : view.done) out[t.id] = Bucket::done;
  for (const auto& t : view.paused) out[t.id] = Bucket::paused;
  for (const auto& t : view.planned) out[t.id] = Bucket::planned;
  for (const auto& [t, _] : view.unrunnable) out[t.id] = Bucket::unrunnable;
  for (const auto& t : view.other) out[t.id] = Bucket::other;
  return out;
}

// `failed` is counted from the status, apart from the buckets, so one task can raise both it and a
// bucket's counter. Tasks in `other` raise only the total among the bucket counters, which can
// therefore add up to less than the total.
void count(Counts& c, const LoopTask& t, Bucket b) {
  ++c.total;
  switch (b) {
    case Bucket::ready: ++c.ready; break;
    case Bucket::blocked: ++c.blocked; break;
    case Bucket::working: ++c.working; break;
    case Bucket::done: ++c.done; break;
    case Bucket::paused: ++c.paused; break;
    case Bucket::planned: ++c.planned; break;
    case Bucket::unrunnable: ++c.unrunnable; break;
    case Bucket::other: break;
  }
  if (t.status == "failed") ++c.failed;
}

void put_counts(Json& o, const Counts& c) {
  o["total"] = c.total;
  o["ready"] = c.ready;
  o["working"] = c.working;
  o["done"] = c.done;
  o["paused"] = c.paused;
  o["blocked"] = c.blocked;
  o["failed"] = c.failed;
  o["planned"] = c.planned;
  o["unrunnable"] = c.unrunnable;
}

}  // namespace

Json GoalSummary::to_json() const {
  Json o = Json::object();
  o["goal"] = goal;
  put_counts(o, counts);
  o["task_ids"] = task_ids;
  return o;
}

Json CrewSummary::to_json() const {
  Json o = Json::object();
  o["crew"] = crew;
  put_counts(o, counts);
  o["goals"] = goals;
  return o;
}

std::vector<GoalSummary> goals_summary(const std::vector<LoopTask>& tasks) {
  auto buckets = buckets_of(tasks);
  std::vector<GoalSummary> out;
  // Holds positions in `out` and not pointers, because a push_back may move the elements.
  std::map<std::string, std::size_t> index;
  for (const auto& t : tasks) {
    auto goal = zelk_loop::goal_of(t);
    if (!goal) continue;
    auto [it, fresh] = index.try_emplace(*goal, out.size());
    if (fresh) out.push_back(GoalSummary{*goal, {}, {}});
    GoalSummary& s = out[it->second];
    // Tasks without a goal were skipped above, so the totals over all goals can be lower than the
    // number of tasks.
    count(s.counts, t, buckets[t.id]);
    s.task_ids.push_back(t.id);
  }
  return out;
}

std::vector<CrewSummary> crews_summary(const std::vector<LoopTask>& tasks) {
  auto buckets = buckets_of(tasks);
  std::vector<CrewSummary> out;
  std::map<std::string, std::size_t> index;
  for (const auto& t : tasks) {
    std::string crew = zelk_loop::crew_of(t);
    auto [it, fresh] = index.try_emplace(crew, out.size());
    if (fresh) out.push_back(CrewSummary{crew, {}, {}});
    CrewSummary& s = out[it->second];
    count(s.counts, t, buckets[t.id]);
    // A crew's goals are listed once each, in the order in which its tasks first name them.
    if (auto goal = zelk_loop::goal_of(t); goal && std::find(s.goals.begin(), s.goals.end(), *goal) == s.goals.end())
      s.goals.push_back(*goal);
  }
  return out;
}

Json CrewMeta::to_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["title"] = title;
  o["description"] = description ? Json(*description) : Json(nullptr);
  o["created_at"] = created_at;
  return o;
}

// A run of other characters becomes a single dash, held back until the next letter or digit, so
// none stands at either end: " Fix the UI!! " gives "fix-the-ui". Bytes outside ASCII act as
// separators, and a title with no ASCII letter or digit gives "crew".
std::string slugify(std::string_view title) {
  std::string out;
  bool dash = false;
  for (char c : title) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      dash = true;
    }
  }
  return out.empty() ? "crew" : out;
}

CrewRegistry CrewRegistry::at(const stdfs::path& repo_root) {
  return CrewRegistry(repo_root / ".zelk" / "crew" / "crews.json");
}

// All or nothing: a file that is missing or no JSON array gives an empty list, and so does a
// single entry without a string id and title. The description and the creation time are optional,
// and a value of the wrong type is ignored.
std::vector<CrewMeta> CrewRegistry::stored() const {
  std::vector<CrewMeta> out;
  auto text = fs::read_file(file_);
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_array()) return out;
  for (const Json& item : *doc) {
    if (!item.is_object()) return {};
    CrewMeta m;
    auto id = item.find("id");
    auto title = item.find("title");
    if (id == item.end() || !id->is_string() || title == item.end() || !title->is_string()) return {};
    m.id = id->get<std::string>();
    m.title = title->get<std::string>();
    if (auto d = item.find("description"); d != item.end() && d->is_string()) m.description = d->get<std::string>();
    if (auto c = item.find("created_at"); c != item.end() && c->is_number_integer()) m.created_at = c->get<std::int64_t>();
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<CrewMeta> CrewRegistry::list() const {
  std::vector<CrewMeta> out{CrewMeta{"main", "Main crew", std::nullopt, 0}};
  auto rest = stored();
  // The built-in entry is already in front, so a stored "main" would show up twice.
  std::erase_if(rest, [](const CrewMeta& m) { return m.id == "main"; });
  // Stable, so crews with the same creation time keep their order in the file.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const CrewMeta& a, const CrewMeta& b) { return a.created_at < b.created_at; });
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Result<CrewMeta> CrewRegistry::spawn(std::string_view title, std::optional<std::string> description,
                                     std::int64_t now) const {
  std::string id = slugify(title);
  // The main crew is built in and is returned without touching the file.
  if (id == "main") return CrewMeta{"main", "Main crew", std::nullopt, 0};
  auto crews = stored();
  for (const auto& c : crews)
    if (c.id == id) return c;
  CrewMeta meta{id, std::string(title), std::move(description), now};
  crews.push_back(meta);
  Json doc = Json::array();
  for (const auto& c : crews) doc.push_back(c.to_json());
  if (auto written = fs::write_json_pretty(file_, doc); !written) return std::unexpected(written.error());
  return meta;
}

// Nests the counters under "counts", unlike `CrewSummary`, and leaves out `planned` and
// `unrunnable`, so a total can be higher than the counters shown beside it.
Json CrewRow::to_json() const {
  Json o = Json::object();
  o["id"] = meta.id;
  o["title"] = meta.title;
  o["description"] = meta.description ? Json(*meta.description) : Json(nullptr);
  o["created_at"] = meta.created_at;
  Json c = Json::object();
  c["total"] = summary.counts.total;
  c["ready"] = summary.counts.ready;
  c["working"] = summary.counts.working;
  c["blocked"] = summary.counts.blocked;
  c["paused"] = summary.counts.paused;
  c["done"] = summary.counts.done;
  c["failed"] = summary.counts.failed;
  o["counts"] = std::move(c);
  o["goals"] = summary.goals;
  o["unregistered"] = unregistered;
  return o;
}

std::vector<CrewRow> crew_rows(const std::vector<LoopTask>& tasks, const CrewRegistry& registry) {
  auto summaries = crews_summary(tasks);
  std::vector<CrewRow> rows;
  // Marks the summaries that found a registered crew. The rest belong to crews known only from
  // tasks and follow at the end.
  std::vector<bool> used(summaries.size(), false);
  for (const auto& meta : registry.list()) {
    // Starts with zero counts, so a registered crew without tasks still gets a row. Apart from
    // "main", a creation time of 0 marks the row as unregistered.
    CrewRow row{meta, CrewSummary{meta.id, {}, {}}, meta.created_at == 0 && meta.id != "main"};
    for (std::size_t i = 0; i < summaries.size(); ++i)
      if (summaries[i].crew == meta.id) {
        row.summary = summaries[i];
        used[i] = true;
      }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (used[i]) continue;
    // With no register entry to draw on, the crew's id doubles as its title.
    rows.push_back(CrewRow{CrewMeta{summaries[i].crew, summaries[i].crew, std::nullopt, 0}, summaries[i], true});
  }
  return rows;
}

}  // namespace zelk::crew
