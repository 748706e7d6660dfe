/*
 * Runs one `zelk task` verb: std::visit hands the parsed verb to the matching operator() of a Run
 * object made for that single call. Most changing verbs pass the store's result to change(), which
 * returns an error at once or else calls the verb's own function for the output line. That
 * function is also where a verb records its event, so an event follows a successful store call and
 * comes before the output. The task store sits at the shared board root, while the feed belongs to
 * the given context.
 */
#include "board/task_command.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "board/task_store.hpp"
#include "intent/agent_session/agent_session.hpp"
#include "intent/why/paint.hpp"
#include "session/activity_feed/activity_feed.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::board::task_cmd {

namespace {

// A task without a status is shown as open, the same reading List uses for its filter.
std::string_view shown_status(const Task& t) { return status_name(t.status.value_or(TaskStatus::open)); }

// Pieces are trimmed and empty ones dropped: "ui, ,bug," gives "ui" and "bug", and empty text
// gives no labels.
std::vector<std::string> split_labels(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text::trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The first `n` characters (code points, not bytes) of `text`.
bool clears_assignee(std::string_view who) { return who.empty() || text::to_lower_ascii(who) == "none"; }

// One verb's run: the store, the feed, the output and, asked for at most
// once, the acting person.
class Run {
 public:
  Run(const repo::Context& context, std::ostream& out, bool colour)
      : context_(context),
        store_(TaskStore::at(board_root(context.root.value_or(context.cwd), context.now()), context.clock)),
        feed_(activity_feed::ActivityStore::of(context)),
        out_(out),
        p_{colour} {}

  // Does not go through change(), because it prints the id line and then the task's details. The
  // event is recorded before the output form is chosen, so JSON output gets one too.
  Result<void> operator()(const New& v) {
    const std::string author = v.author ? *v.author : actor();
    auto task = store_.create(v.title, v.body, v.priority, author, split_labels(v.labels));
    if (!task) return std::unexpected(task.error());
    record(author, "created", *task, task->title);
    if (v.json) return print_json(*task);
    out_ << p_.bold_green(task->id) << " created\n";
    print_pretty(*task);
    return {};
  }

  // Filters add up: a task must pass each one given. A task with no assignee or claimant does not
  // match a filter on that field, since an empty optional differs from a set one.
  Result<void> operator()(const List& v) {
    std::vector<Task> kept;
    const std::optional<TaskStatus> status = v.status ? parse_status(*v.status) : std::nullopt;
    for (Task& t : store_.list()) {
      if (status && t.status.value_or(TaskStatus::open) != *status) continue;
      if (v.assignee && t.assignee != v.assignee) continue;
      if (v.claimed_by && t.claimed_by != v.claimed_by) continue;
      kept.push_back(std::move(t));
    }
    if (v.json) {
      Json list = Json::array();
      for (const Task& t : kept) list.push_back(task_json(t));
      out_ << json::dump(list) << "\n";
      return {};
    }
    if (kept.empty()) out_ << p_.dim("No tasks.") << "\n";
    for (const Task& t : kept) print_pretty(t);
    return {};
  }

  Result<void> operator()(const Show& v) {
    std::optional<Task> task = store_.get(v.id);
    if (!task) return fail(fmt::format("task {} not found", v.id), Reason::not_found);
    // The JSON form ends here and carries the comments held in the task itself; the text form
    // below asks the store for its merged list.
    if (v.json) return print_json(*task);
    print_pretty(*task);
    if (!task->body.empty()) out_ << "\n" << task->body << "\n";
    // Qualified with board:: because the verb struct Comment of this namespace hides the record
    // type of the same name.
    const std::vector<board::Comment> comments = store_.comments(v.id);
    if (comments.empty()) return {};
    out_ << "\n" << p_.bold("Comments") << "\n";
    for (const board::Comment& c : comments)
      out_ << fmt::format("  {} {}: {}\n", p_.cyan(c.author), p_.dim(std::to_string(c.at)), c.body);
    return {};
  }

  // The name is settled before the store call, so the claim and its event carry the same person.
  Result<void> operator()(const Claim& v) {
    const std::string who = v.as_who ? *v.as_who : actor();
    return change(store_.claim(v.id, who), v.json, [&](const Task& t) {
      record(who, "claimed", t, t.title);
      return fmt::format("{} claimed by {}", p_.bold_green(t.id), t.claimed_by.value_or("?"));
    });
  }

  Result<void> operator()(const Unclaim& v) {
    return change(store_.unclaim(v.id), v.json, [&](const Task& t) {
      record(actor(), "unclaimed", t, t.title);
      return fmt::format("{} unclaimed", p_.bold_green(t.id));
    });
  }

  Result<void> operator()(const Assign& v) {
    // An empty optional clears the assignee in the store, so "None" or "" leaves the task
    // unassigned rather than assigned to a person of that name.
    const std::optional<std::string> who = clears_assignee(v.who) ? std::nullopt : std::optional(v.who);
    return change(store_.assign(v.id, who), v.json, [&](const Task& t) {
      record(actor(), "assigned", t,
             t.assignee ? fmt::format("{} → {}", t.title, *t.assignee) : fmt::format("{} (cleared)", t.title));
      return fmt::format("{} assigned to {}", p_.bold_green(t.id), t.assignee.value_or("(none)"));
    });
  }

  Result<void> operator()(const Comment& v) {
    const std::string author = v.as_who ? *v.as_who : actor();
    return change(store_.comment(v.id, author, v.body), v.json, [&](const Task& t) {
      // The feed gets a cut of at most 80 characters; the whole body is in the store.
      record(author, "commented", t, text::first_chars(v.body, 80));
      return fmt::format("{} +1 comment", p_.bold_green(t.id));
    });
  }

  Result<void> operator()(const Close& v) {
    return change(store_.set_status(v.id, TaskStatus::done), v.json, [&](const Task& t) {
      record(actor(), "closed", t, t.title);
      return fmt::format("{} done", p_.bold_green(t.id));
    });
  }

  // Only the status changes here: a claim on the task stays until Unclaim.
  Result<void> operator()(const Reopen& v) {
    return change(store_.set_status(v.id, TaskStatus::open), v.json, [&](const Task& t) {
      record(actor(), "reopened", t, t.title);
      return fmt::format("{} reopened", p_.bold_green(t.id));
    });
  }

  // The word is parsed before the store is called, so an unknown one takes no lock and changes
  // nothing. The line function just formats text and records no event.
  Result<void> operator()(const Status& v) {
    const std::optional<TaskStatus> status = parse_status(v.status);
    if (!status) return fail(fmt::format("unknown status: {} (open|in_progress|blocked|done|cancelled)", v.status));
    return change(store_.set_status(v.id, *status), v.json,
                  [&](const Task& t) { return fmt::format("{} {}", p_.bold_green(t.id), shown_status(t)); });
  }

  // A part that was not given is left as stored, and the line shows the task after the change, so
  // an earlier link appears again.
  Result<void> operator()(const Link& v) {
    return change(store_.link(v.id, v.pr, v.branch), v.json, [&](const Task& t) {
      return fmt::format("{} linked → pr:{} branch:{}", p_.bold_green(t.id), t.linked_pr.value_or("—"),
                         t.linked_branch.value_or("—"));
    });
  }

 private:
  // Looked up on first use and then kept, so a verb given an explicit name does not trigger the
  // lookup. The reference points into this object.
  const std::string& actor() {
    if (!actor_) actor_ = agent_session::current_actor(context_);
    return *actor_;
  }

  void record(const std::string& who, const char* verb, const Task& t, std::string summary) {
    const std::int64_t at =
        std::chrono::duration_cast<std::chrono::seconds>(context_.now().time_since_epoch()).count();
    feed_.quick(who, verb, t.id, std::move(summary), at);
  }

  // A changing verb: the store's error as it is, else the event its line
  // records, then the line or the task's JSON.
  Result<void> change(Result<Task> task, bool as_json, const std::function<std::string(const Task&)>& line) {
    if (!task) return std::unexpected(task.error());
    // Must run before the JSON branch, because calling `line` is what records the event; the text
    // itself is dropped when JSON is asked for.
    const std::string text = line(*task);
    if (as_json) return print_json(*task);
    out_ << text << "\n";
    return {};
  }

  Result<void> print_json(const Task& t) {
    out_ << json::dump(task_json(t)) << "\n";
    return {};
  }

  // Writes two lines, with a dash for a missing claimant or assignee; the label part stays empty
  // when there are none.
  void print_pretty(const Task& t) {
    auto or_dash = [&](const std::optional<std::string>& v) { return p_.cyan(v ? *v : "—"); };
    out_ << fmt::format("{} {}  {}  by:{}  claim:{}  assign:{}\n", p_.wrap("1;33", t.id),
                        p_.dim(fmt::format("[{}]", t.priority)), t.title, p_.dim(t.author), or_dash(t.claimed_by),
                        or_dash(t.assignee));
    std::string labels;
    if (!t.labels.empty()) labels = p_.dim(fmt::format("labels: {}", fmt::join(t.labels, ", ")));
    out_ << fmt::format("   {} {}  {}\n", p_.dim("status:"), shown_status(t), labels);
  }

  // Held by reference, so the context and the stream must outlive the Run.
  const repo::Context& context_;
  TaskStore store_;
  activity_feed::ActivityStore feed_;
  std::ostream& out_;
  why::Paint p_;
  std::optional<std::string> actor_;
};

}  // namespace

Result<void> handle_task_command(const repo::Context& context, const TaskSubcommands& command, std::ostream& out,
                                 bool colour) {
  Run run(context, out, colour);
  // Each type in the variant needs an operator() in Run; a verb added without one does not
  // compile.
  return std::visit(run, command);
}

}  // namespace zelk::board::task_cmd
