#include "session/activity_feed/activity_feed.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "intent/agent_session/agent_session.hpp"
#include "intent/intent_vs_actual/intent_vs_actual.hpp"
#include "intent/why/paint.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::activity_feed {

namespace {

using json::Need;

const json::Record<ActivityEvent>& event_record() {
  static const json::Record<ActivityEvent> record{
      {.type_name = "struct ActivityEvent"},
      {
          json::field("at", &ActivityEvent::at, json::as_i64, Need::required),
          json::field("actor", &ActivityEvent::actor, json::as_text, Need::required),
          json::field("verb", &ActivityEvent::verb, json::as_text, Need::required),
          json::field("target", &ActivityEvent::target, json::as_text, Need::required),
          json::nullable("summary", &ActivityEvent::summary, json::as_text, json::AsJson{}, json::Absent::omitted),
          json::nullable("link", &ActivityEvent::link, json::as_text, json::AsJson{}, json::Absent::omitted),
      }};
  return record;
}

std::int64_t seconds_of(const repo::Context& context) {
  return std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
}

Result<void> run_tail(const ActivityStore& store, const Tail& tail, std::int64_t now, std::ostream& out,
                      const why::Paint& p) {
  const std::vector<ActivityEvent> events = store.tail(tail.n);
  if (tail.json) {
    Json list = Json::array();
    for (const ActivityEvent& e : events) list.push_back(event_record().write(e));
    out << json::dump(list) << "\n";
    return {};
  }
  if (events.empty()) {
    out << p.dim("No activity yet.") << "\n";
    return {};
  }
  for (const ActivityEvent& e : events)
    out << fmt::format("  {} {} {} {} {}\n", p.dim(format_relative_seconds(e.at, now)), p.cyan(e.actor),
                       p.yellow(e.verb), p.bold(e.target), e.summary ? p.dim(*e.summary) : std::string());
  return {};
}

Result<void> run_emit(const repo::Context& context, const ActivityStore& store, const Emit& emit, std::ostream& out,
                      const why::Paint& p) {
  ActivityEvent event;
  event.at = seconds_of(context);
  event.actor = emit.actor ? *emit.actor : agent_session::current_actor(context);
  event.verb = emit.verb;
  event.target = emit.target;
  event.summary = emit.summary;
  if (auto done = store.emit(event); !done) return done;
  if (emit.json) out << event_text(event) << "\n";
  else out << p.green("✓") << " emitted\n";
  return {};
}

}  // namespace

Result<ActivityEvent> read_event(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  return event_record().read(*node);
}

std::string event_text(const ActivityEvent& event) { return json::dump(event_record().write(event)); }

ActivityStore ActivityStore::of(const repo::Context& context) {
  return ActivityStore(repo::Layout(context.root.value_or(context.cwd)).activity_feed());
}

Result<void> ActivityStore::emit(const ActivityEvent& event) const { return fs::append_line(file_, event_text(event)); }

std::vector<ActivityEvent> ActivityStore::tail(std::size_t n) const {
  std::vector<ActivityEvent> events;
  if (n == 0) return events;
  auto lines = fs::read_lines(file_);
  if (!lines) return events;
  for (auto it = lines->rbegin(); it != lines->rend() && events.size() < n; ++it)
    if (auto event = read_event(*it)) events.push_back(std::move(*event));
  return events;
}

void ActivityStore::quick(std::string actor, std::string verb, std::string target, std::optional<std::string> summary,
                          std::int64_t at) const {
  ActivityEvent event{at, std::move(actor), std::move(verb), std::move(target), std::move(summary), std::nullopt};
  // Ignored by design: the change this records is already made.
  if (auto done = emit(event); !done) return;
}

Result<void> handle_activity_command(const repo::Context& context, const ActivitySubcommands& command,
                                     std::ostream& out, bool colour) {
  const ActivityStore store = ActivityStore::of(context);
  const why::Paint p{colour};
  if (const Tail* tail = std::get_if<Tail>(&command)) return run_tail(store, *tail, seconds_of(context), out, p);
  return run_emit(context, store, std::get<Emit>(command), out, p);
}

std::string format_relative_seconds(std::int64_t t, std::int64_t now) {
  return intent_vs_actual::format_relative_seconds(t, now);
}

}  // namespace zelk::activity_feed
