// The planner's views of a task list: the free pile and its chunks, the
// review of leftovers and the goals new work can attach behind. Pure
// functions: nothing is read or written.

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk_loop {

namespace {

bool ascii_prefix_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && zelk::text::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// The trimmed rest of the first tag that starts with `prefix` (ASCII case
// ignored) and has something after it; case kept.
std::optional<std::string> tag_rest(const std::vector<std::string>& tags, std::string_view prefix) {
  // A tag with nothing after the prefix does not end the search: from "sprint:" and "Sprint: Q3"
  // the result is "Q3".
  for (const auto& tag : tags) {
    if (!ascii_prefix_ci(tag, prefix)) continue;
    const auto rest = zelk::text::trim(std::string_view(tag).substr(prefix.size()));
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

bool only_space(std::string_view text) { return zelk::text::trim(text).empty(); }

// Cuts one group into chunks of at most `size`; pieces of one task give none.
void emit(std::vector<PlanChunk>& out, const std::string& label, const std::optional<std::string>& seed,
          const std::vector<std::string>& members, std::size_t size) {
  // `size` must be at least 2, which `plan_chunks` sees to; with 0 the loop below would never
  // advance. For 65 members and size 30 the parts hold 30, 30 and 5 tasks; for 61 the last part
  // would hold a single task and is left out.
  if (members.size() < 2) return;
  if (members.size() <= size) {
    out.push_back({label, members, seed});
    return;
  }
  for (std::size_t start = 0, part = 1; start < members.size(); start += size, ++part) {
    const std::size_t end = std::min(members.size(), start + size);
    if (end - start < 2) continue;
    out.push_back({fmt::format("{} \u00b7 part {}", label, part),
                   std::vector<std::string>(members.begin() + static_cast<std::ptrdiff_t>(start),
                                            members.begin() + static_cast<std::ptrdiff_t>(end)),
                   seed});
  }
}

// Reads the code point at `i` and moves `i` past it; `i` must lie inside the text. An invalid byte
// yields U+FFFD and advances by one, so a caller's loop always makes progress.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const std::size_t len = zelk::json::utf8_sequence_length(text.substr(i));
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  // The mask strips the length bits from the lead byte, then each following byte adds six bits: C3
  // A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

constexpr std::string_view reason_already_done =
    "A finished task has the same name \u2014 this is probably already done and just left on the list.";
constexpr std::string_view reason_duplicate = "Another task still on the list is the same work \u2014 keep one.";
constexpr std::string_view reason_thin =
    "Looks like an empty placeholder \u2014 a stub title with no description or acceptance.";

bool placeholder_word(std::string_view n) {
  static constexpr std::string_view words[] = {"tbd",  "wip",  "tmp",   "xxx",      "todo",       "test",
                                               "temp", "asdf", "fixme", "untitled", "placeholder"};
  return std::ranges::find(words, n) != std::end(words);
}

}  // namespace

// Returns the unfinished tasks with no dependency link to another task of the list, in either
// direction. Links count even when the other end is finished, whereas a dependency on an id
// outside the list is ignored. The pointers refer into `tasks`, which must outlive the result and
// stay unmodified.
std::vector<const LoopTask*> free_pile(const std::vector<LoopTask>& tasks) {
  std::unordered_set<std::string> ids;
  for (const auto& t : tasks) ids.insert(t.id);
  std::unordered_set<std::string> depended;
  for (const auto& t : tasks)
    for (const auto& d : t.depends_on)
      if (ids.contains(d)) depended.insert(d);
  std::vector<const LoopTask*> out;
  for (const auto& t : tasks) {
    if (t.is_terminal() || depended.contains(t.id)) continue;
    if (std::ranges::any_of(t.depends_on, [&](const std::string& d) { return ids.contains(d); })) continue;
    out.push_back(&t);
  }
  // Lower priority numbers come first, then older tasks; the stable sort leaves full ties in list
  // order, so the chunks cut from the pile are repeatable.
  std::ranges::stable_sort(out, [](const LoopTask* a, const LoopTask* b) {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->created_at < b->created_at;
  });
  return out;
}

// Splits the free pile three ways, each task going to one group: under its parent, else under its
// sprint tag, else loose. The second value is the number of chunks cut off by the limit.
std::pair<std::vector<PlanChunk>, std::uint64_t> plan_chunks(const std::vector<LoopTask>& tasks,
                                                             std::uint64_t chunk_size, std::uint64_t max_chunks) {
  // A chunk needs two tasks to be kept, so smaller sizes are raised to 2; this also keeps the
  // loops below moving forward.
  const std::size_t size = static_cast<std::size_t>(std::max<std::uint64_t>(chunk_size, 2));
  const auto pile = free_pile(tasks);
  std::unordered_set<std::string> ids;
  for (const auto& t : tasks) ids.insert(t.id);

  // Ordered maps make the chunk order depend on parent ids and sprint names alone, not on hashing.
  std::map<std::string, std::vector<std::string>> epics;    // parent id -> members
  std::map<std::string, std::vector<std::string>> sprints;  // sprint name -> members
  std::vector<std::string> loose;
  for (const LoopTask* t : pile) {
    // A parent outside the list has no title to serve as label, so its children fall through to
    // the sprint or loose group.
    if (t->parent_task_id && ids.contains(*t->parent_task_id)) epics[*t->parent_task_id].push_back(t->id);
    else if (auto sprint = tag_rest(t->tags, "sprint:")) sprints[*sprint].push_back(t->id);
    else loose.push_back(t->id);
  }

  std::vector<PlanChunk> chunks;
  for (const auto& [parent, members] : epics) {
    // The lookup cannot miss, since the grouping above admits only parents whose id is in `tasks`.
    const std::string label = std::ranges::find(tasks, parent, &LoopTask::id)->title;
    emit(chunks, label, label, members, size);
  }
  for (const auto& [name, members] : sprints) {
    const std::string label = "Sprint " + name;
    emit(chunks, label, label, members, size);
  }
  // Batches are cut here so that each gets its own number and no part suffix. With 31 loose tasks
  // and size 30 only Batch 1 results, as `emit` drops the single one left over.
  for (std::size_t start = 0, batch = 1; start < loose.size(); start += size, ++batch) {
    const std::size_t end = std::min(loose.size(), start + size);
    emit(chunks, fmt::format("Batch {}", batch), std::nullopt,
         std::vector<std::string>(loose.begin() + static_cast<std::ptrdiff_t>(start),
                                  loose.begin() + static_cast<std::ptrdiff_t>(end)),
         size);
  }
  // Counts chunks, not tasks: 33 chunks with a limit of 28 give 5. The cut is made at the end, so
  // loose batches go first, then sprints, then parents' groups.
  std::uint64_t deferred = 0;
  if (chunks.size() > max_chunks) {
    deferred = chunks.size() - max_chunks;
    chunks.resize(static_cast<std::size_t>(max_chunks));
  }
  return {std::move(chunks), deferred};
}

PlanContext plan_context(const std::vector<LoopTask>& tasks) {
  PlanContext context;
  // Counts the whole pile, including tasks that ended up in no chunk or in a deferred one.
  context.considered = free_pile(tasks).size();
  auto [chunks, deferred] = plan_chunks(tasks, 30, 28);
  context.chunks = std::move(chunks);
  context.deferred = deferred;
  return context;
}

// Reduces a title to lower-case words with single spaces, so that titles differing only in case or
// punctuation compare equal: "Fix: the  Login-bug!" becomes "fix the login bug". A title without
// letters or digits becomes empty, which callers treat as having no name.
std::string normalize_title(std::string_view text) {
  std::string out;
  bool word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = decode(text, i);
    if (zelk::text::is_alphanumeric(cp)) {
      out += zelk::text::to_lower(text.substr(start, i - start));
      word = true;
    } else {
      // A space is added only right after a word, so runs of separators collapse and none can
      // lead; the final trim removes a trailing one.
      if (word) out.push_back(' ');
      word = false;
    }
  }
  return std::string(zelk::text::trim(out));
}

std::string_view flag_kind_name(FlagKind kind) {
  switch (kind) {
    case FlagKind::already_done: return "already_done";
    case FlagKind::duplicate: return "duplicate";
    case FlagKind::thin: return "thin";
  }
  return "thin";
}

// Gives each unfinished task at most one flag, tested in the order thin, already done, duplicate.
// Titles are matched in normalized form against finished tasks and `done_hints` first, then
// against earlier tasks of the list.
std::vector<TaskFlag> review_tasks(const std::vector<LoopTask>& tasks, const std::vector<std::string>& done_hints) {
  std::unordered_set<std::string> done;
  for (const auto& t : tasks)
    if (t.is_terminal())
      if (auto n = normalize_title(t.title); !n.empty()) done.insert(std::move(n));
  for (const auto& hint : done_hints)
    if (auto n = normalize_title(hint); !n.empty()) done.insert(std::move(n));

  std::unordered_map<std::string, std::string> first;  // normalized title -> raw title
  std::vector<TaskFlag> flags;
  for (const auto& t : tasks) {
    if (t.is_terminal()) continue;
    std::string n = normalize_title(t.title);
    const bool bare = only_space(t.input) && (!t.acceptance_criteria || only_space(*t.acceptance_criteria));
    // A short or stub title counts only when description and acceptance are blank too, so "test"
    // with a real description is not thin. The length is in bytes of the normalized title.
    if (bare && (n.size() < 3 || placeholder_word(n))) {
      flags.push_back({t.id, t.title, FlagKind::thin, std::string(reason_thin), std::nullopt});
    } else if (n.empty()) {
      // A title of nothing but symbols would match every other such title, so a task that has a
      // description is left unflagged.
      continue;
    } else if (done.contains(n)) {
      flags.push_back({t.id, t.title, FlagKind::already_done, std::string(reason_already_done), t.title});
    } else if (auto it = first.find(n); it != first.end()) {
      flags.push_back({t.id, t.title, FlagKind::duplicate, std::string(reason_duplicate), it->second});
    } else {
      // Only unflagged tasks are remembered, so of three equal titles the first stays clear and
      // the other two cite its raw title as evidence.
      first.emplace(std::move(n), t.title);
    }
  }
  return flags;
}

// For each goal the tails are the members that no other member depends on. If B depends on A and C
// on B, the inner set is {A, B} and C is the tail. Finished tasks are counted like the others, and
// a goal whose members all depend on each other in a circle has no tails.
std::vector<AttachTarget> attach_targets(const std::vector<LoopTask>& tasks) {
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& t : tasks)
    if (auto goal = tag_rest(t.tags, "goal:")) members[*goal].push_back(t.id);
  std::vector<AttachTarget> out;
  for (const auto& [goal, ids] : members) {
    const std::unordered_set<std::string> member_set(ids.begin(), ids.end());
    std::unordered_set<std::string> inner;
    for (const auto& id : ids) {
      // Each id was collected from this same list, so the search always finds its task.
      const auto& task = *std::ranges::find(tasks, id, &LoopTask::id);
      for (const auto& d : task.depends_on)
        if (member_set.contains(d)) inner.insert(d);
    }
    AttachTarget target{goal, {}, ids.size()};
    for (const auto& id : ids)
      if (!inner.contains(id)) target.tails.push_back(id);
    out.push_back(std::move(target));
  }
  return out;
}

Json task_flag_to_json(const TaskFlag& flag) {
  Json j = Json::object();
  j["id"] = flag.id;
  j["title"] = flag.title;
  j["kind"] = std::string(flag_kind_name(flag.kind));
  j["reason"] = flag.reason;
  j["evidence"] = detail::opt_text(flag.evidence);
  return j;
}

// Keeps one entry per id in the given order; a task that cannot be read has an empty title and
// detail rather than being dropped.
Json task_summaries_with_detail(const LoopGraph& graph, const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) {
    auto task = graph.get(id);
    Json e = Json::object();
    e["id"] = id;
    e["title"] = task ? task->title : std::string();
    e["detail"] = task ? task->input : std::string();
    out.push_back(std::move(e));
  }
  return out;
}

Json task_summaries(const LoopGraph& graph, const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) {
    auto task = graph.get(id);
    Json e = Json::object();
    e["id"] = id;
    e["title"] = task ? task->title : std::string();
    out.push_back(std::move(e));
  }
  return out;
}

// The chunk stores only ids, so titles and details are read from the graph at this point. For
// loose batches seed_goal comes out as null.
Json plan_chunk_to_json(const PlanChunk& chunk, const LoopGraph& graph) {
  Json j = Json::object();
  j["label"] = chunk.label;
  j["seed_goal"] = detail::opt_text(chunk.seed_goal);
  j["tasks"] = task_summaries_with_detail(graph, chunk.task_ids);
  return j;
}

Json attach_target_to_json(const AttachTarget& target, const LoopGraph& graph) {
  Json j = Json::object();
  j["goal"] = target.goal;
  j["size"] = target.size;
  j["tail"] = task_summaries(graph, target.tails);
  return j;
}

}  // namespace zelk_loop
