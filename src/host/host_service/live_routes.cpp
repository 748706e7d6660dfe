// The host's live routes. Each handler reads its input first, then takes the
// database lock and runs its statements in one transaction, so a request
// that fails part-way leaves nothing of itself behind and no other request's
// statements interleave with it. Secondary steps (one event, one alert, one
// session refresh, one count) that fail are skipped, and the reply's counts
// tell what was stored.

#include "host/host_service/live_routes.hpp"

#include <algorithm>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/host_db/live_db.hpp"
#include "host/host_db/zone_db.hpp"
#include "host/host_service/handlers.hpp"
#include "host/host_service/live_records.hpp"

namespace zelk::host {

namespace {

using httpd::Request;
using httpd::Response;

// Every handler in this file ends its success path here, so a reply of any other status comes from
// status_only or from a reader's own error Response.
Response ok_json(const Json& j) { return Response::json(200, j); }

// Stored JSON text placed as its value; text that does not parse is [].
Json stored_json(const std::string& text) {
  // The last argument turns exceptions off: bad text gives a discarded value to test instead of a
  // throw that would leave the handler. Only text that fails to parse is replaced. Valid JSON of
  // another kind, such as {} or 5, passes through as it is, so a caller that needs an array has to
  // check for one.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return Json::array();
  return j;
}

// ---- events, impacts, activity ----

Response ingest_live_events(MothershipState& s, Request& req, const TokenAuth& caller) {
  // The reader gives either the parsed record or a finished refusal that is sent unchanged.
  // Running it ahead of the lock means a malformed request never waits for, or holds up, the
  // database.
  auto body = read_live_body(req, live_events_request_record());
  if (!body) return std::move(body.error());
  // Declared before the transaction and therefore destroyed after it, so whatever the transaction
  // does on an early return still happens under the mutex. Keep this order in every handler that
  // has both.
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  // The result has two levels: a failed outer value is a database error (500), while an empty
  // inner one means the caller's organisation has no repository of that name (404). Most lookups
  // below are read the same way.
  auto repo = host_db::get_repo_by_name_and_org(*s.db, body->repo_full_name, caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  // A reference into repo, which must stay alive and unmoved for as long as repo_id is used.
  const std::string& repo_id = (*repo)->id;

  std::int64_t ingested = 0;
  // The first pass stores all events and refreshes the sessions; the second one looks for impacts.
  // A failed insert only keeps ingested lower: the session is still refreshed and the loop goes
  // on.
  for (const LiveEventData& event : body->events) {
    if (host_db::insert_live_event(*s.db, caller.user_id, repo_id, event.branch, event.file_path,
                                   write_changes(event.changes)))
      ++ingested;
    // The active list is built from this event alone, taking the file path from the event and the
    // rest from each change. A request with several events therefore runs one session upsert per
    // event, in the order they were sent.
    std::vector<ActiveFunctionData> active;
    active.reserve(event.changes.size());
    for (const auto& change : event.changes)
      active.push_back({change.name, change.kind, event.file_path, change.change_type});
    static_cast<void>(host_db::upsert_live_session(*s.db, caller.user_id, caller.org_id, repo_id, event.branch,
                                                   write_active_functions(active)));
  }

  std::int64_t alerts = 0;
  // For each changed function this finds other stored events whose functions list it as a
  // dependency, and raises one alert per matching row unless one exists. The work grows with
  // events, times changes, times found rows, all while the lock is held.
  for (const LiveEventData& event : body->events) {
    for (const FunctionChangeData& change : event.changes) {
      // Only these two change types can raise an alert. The test also guarantees that the impact
      // type written further down matches the change exactly.
      if (change.change_type != "modified" && change.change_type != "deleted") continue;
      auto found = host_db::find_impacted_events(*s.db, repo_id, caller.user_id, event.branch, change.name);
      if (!found) continue;
      // A found row is only a candidate; the dependency lists decide. If "parse" was modified and
      // the row holds "load" with dependencies ["open", "parse"], affected becomes one entry with
      // name "load" and depends_on "parse". An entry that depends on "parse_all" does not match,
      // because whole names are compared.
      for (const host_db::FoundEvent& row : *found) {
        Json affected = Json::array();
        for (const FunctionChangeData& entry : read_stored_changes(row.changes)) {
          // Dependencies are optional in a change, so an entry that was stored without them is
          // passed over before the list is dereferenced.
          if (!entry.dependencies) continue;
          if (std::find(entry.dependencies->begin(), entry.dependencies->end(), change.name) ==
              entry.dependencies->end())
            continue;
          affected.push_back(Json{{"name", entry.name}, {"kind", entry.kind}, {"depends_on", change.name}});
        }
        // Without this, a row whose entries do not depend on the function would still alert its
        // user, with an empty list.
        if (affected.empty()) continue;
        // An alert is looked up by repository, both users and function name. Branch and change
        // type are not part of that key, so an alert counted for a modification also holds back
        // one for a later deletion. Only a count above zero stops the insert; a failed count lets
        // it go ahead.
        auto existing = host_db::count_existing_alerts(*s.db, repo_id, caller.user_id, row.user_id, change.name);
        if (existing && *existing > 0) continue;
        if (host_db::insert_impact_alert(*s.db, repo_id, caller.user_id, event.branch, change.name, row.user_id,
                                         row.branch, json::dump(affected),
                                         change.change_type == "deleted" ? "deleted" : "modified"))
          ++alerts;
      }
    }
  }
  // The counts are sent only after the commit succeeds, so a 200 never reports rows that were not
  // kept.
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"ingested", ingested}, {"impact_alerts", alerts}});
}

// Builds the sentence shown with an alert. For function "parse" on branch "dev" with affected
// entries "load" and "save", it gives: Function 'parse' was modified on branch 'dev'. Your
// function(s) [load, save] depend on it.
std::string suggestion(const host_db::ImpactRow& row, const Json& affected) {
  std::string names;
  // The caller passes stored JSON of whatever kind it parsed to. Anything but an array adds no
  // names and leaves the brackets empty.
  if (affected.is_array()) {
    for (const Json& f : affected) {
      // The contains test has to come before the lookup: on a const object, operator[] must not be
      // used with a key that is absent. Entries without a text name are left out of the sentence
      // but stay in the reply's affected_functions.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) continue;
      if (!names.empty()) names += ", ";
      names += f["name"].get<std::string>();
    }
  }
  // Any impact type other than "deleted" gets the "modified" wording.
  if (row.impact_type == "deleted")
    return fmt::format("Function '{}' was DELETED on branch '{}'. Your function(s) [{}] depend on it.",
                       row.source_function, row.source_branch, names);
  return fmt::format("Function '{}' was modified on branch '{}'. Your function(s) [{}] depend on it.",
                     row.source_function, row.source_branch, names);
}

Response get_impacts(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  // When the query names no repository, the empty optional is handed on as it is, so the database
  // call is the one that handles its absence.
  auto rows = host_db::get_impacts(*s.db, caller.user_id, caller.org_id, query_text(*query, "repo"));
  if (!rows) return status_only(500);
  Json alerts = Json::array();
  for (const auto& row : *rows) {
    // Parsed once and used twice, for the reply field and for the sentence, so the two cannot
    // disagree about which functions are affected.
    Json affected = stored_json(row.affected_functions);
    alerts.push_back(Json{{"id", row.id},
                          {"source_user", row.source_user},
                          {"source_branch", row.source_branch},
                          {"source_function", row.source_function},
                          {"affected_functions", affected},
                          {"impact_type", row.impact_type},
                          {"suggestion", suggestion(row, affected)},
                          {"created_at", row.created_at}});
  }
  // Taken before the list is moved into the reply. The braces are evaluated left to right, so a
  // size read after the move would no longer count the rows. The other list replies follow the
  // same order.
  const auto total = alerts.size();
  return ok_json(Json{{"alerts", std::move(alerts)}, {"total", total}});
}

Response resolve_impact(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, resolve_alert_record());
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  // The caller's user and organisation go along with the alert id. A count of zero is answered 404
  // whatever the cause, so the reply does not tell an unknown alert from one that did not match
  // the caller.
  auto changed = host_db::resolve_impact(*s.db, body->alert_id, caller.user_id, caller.org_id);
  if (!changed) return status_only(500);
  if (*changed == 0) return status_only(404);
  return ok_json(Json{{"status", "ok"}, {"resolved", body->alert_id}});
}

Response get_activity(MothershipState& s, Request&, const TokenAuth& caller) {
  std::lock_guard lock(s.db_mutex);
  // The feed takes no filter from the request, which is why that parameter is unnamed. It stays in
  // the signature because all handlers must fit the function pointer type used when the routes are
  // added.
  auto rows = host_db::get_activity(*s.db, caller.org_id);
  if (!rows) return status_only(500);
  Json events = Json::array();
  for (const auto& row : *rows)
    events.push_back(Json{{"id", row.id},
                          {"user", row.user},
                          {"branch", row.branch},
                          {"file_path", row.file_path},
                          {"changes", stored_json(row.changes)},
                          {"created_at", row.created_at}});
  const auto total = events.size();
  return ok_json(Json{{"events", std::move(events)}, {"total", total}});
}

// ---- heartbeat and presence ----

Response heartbeat(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, heartbeat_record());
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto repo = host_db::get_repo_by_name_and_org(*s.db, body->repo_full_name, caller.org_id);
  if (!repo) return status_only(500);
  // A heartbeat does not create a repository: an unknown one is refused here, before any session
  // is written.
  if (!*repo) return status_only(404);
  const std::string& repo_id = (*repo)->id;
  // A body without active_functions is treated as an empty list, so the session is still
  // refreshed. The result is discarded because a failed refresh must not cost the client its
  // counts.
  static_cast<void>(host_db::upsert_live_session(*s.db, caller.user_id, caller.org_id, repo_id, body->branch,
                                                 write_active_functions(body->active_functions.value_or(
                                                     std::vector<ActiveFunctionData>{}))));
  // The three counts differ in scope: impacts go by user and organisation, unread messages by user
  // and repository, and pending sync also by branch. One that fails is sent as 0, so a client
  // cannot tell "none" from "not counted".
  const auto impacts = host_db::count_pending_impacts(*s.db, caller.user_id, caller.org_id).value_or(0);
  const auto unread = host_db::count_unread_messages(*s.db, caller.user_id, repo_id).value_or(0);
  const auto pending =
      host_db::count_sync_pending_for_heartbeat(*s.db, repo_id, body->branch, caller.user_id).value_or(0);
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"},
                      {"pending_impacts", impacts},
                      {"unread_messages", unread},
                      {"sync_pending", pending}});
}

Response get_presence(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  // Rows are limited by the caller's organisation, taken from the token and not from the request;
  // the repository is an optional narrowing on top of that.
  auto rows = host_db::get_presence(*s.db, caller.org_id, query_text(*query, "repo"));
  if (!rows) return status_only(500);
  Json developers = Json::array();
  for (const auto& row : *rows)
    developers.push_back(Json{{"user_id", row.user_id},
                              {"username", row.username},
                              {"branch", row.branch},
                              {"repo", row.repo},
                              {"active_functions", stored_json(row.active_functions)},
                              {"last_seen", row.last_seen},
                              {"started_at", row.started_at}});
  const auto total = developers.size();
  return ok_json(Json{{"developers", std::move(developers)}, {"total_active", total}});
}

// ---- messages ----

Response send_message(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, send_message_record());
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto repo = host_db::get_repo_by_name_and_org(*s.db, body->repo_full_name, caller.org_id);
  if (!repo) return status_only(500);
  // Filled from either branch below, so the rest of the handler need not know whether the
  // repository was already there.
  std::string repo_id;
  if (*repo) {
    repo_id = (*repo)->id;
  } else {
    // Unlike a heartbeat, a message may be the first thing that names a repository, so a missing
    // one is created. This happens inside the transaction: if the recipient is refused further
    // down, the new repository is dropped with everything else.
    auto made = host_db::upsert_repo(*s.db, caller.org_id, body->repo_full_name);
    if (!made) return status_only(500);
    repo_id = made->id;
  }
  // A direct message goes to a member of the sender's organisation or is
  // refused: sending a mistyped one to everyone would publish it.
  std::optional<std::string> to_user;
  // With no recipient named, to_user stays empty and the message is stored without one. Once a
  // recipient is named, every path either fills to_user or returns.
  if (body->to) {
    auto user = host_db::get_user_by_username(*s.db, *body->to);
    if (!user) return status_only(500);
    if (!*user) return status_only(404);
    // A user outside the organisation gets the same 404 as a name that does not exist, so the
    // sender cannot use the status to find out which usernames are registered elsewhere.
    auto member = host_db::is_member(*s.db, caller.org_id, (*user)->id);
    if (!member) return status_only(500);
    if (!*member) return status_only(404);
    to_user = (*user)->id;
  }
  auto id = host_db::send_message(*s.db, repo_id, caller.org_id, caller.user_id, to_user, body->branch,
                                  body->message, false);
  if (!id) return status_only(500);
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"id", *id}});
}

Response get_messages(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "limit"});
  if (!query) return std::move(query.error());
  // Two levels again: the outer error means the limit could not be read and is sent back as the
  // refusal, while an empty inner value means it was not given and becomes 20 below.
  auto limit = query_i64(*query, "limit");
  if (!limit) return std::move(limit.error());
  std::lock_guard lock(s.db_mutex);
  // This GET also writes, since it marks what it returns as read. Fetching and marking share one
  // transaction and one lock, so no other handler can act between them.
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto rows =
      host_db::get_messages(*s.db, caller.org_id, caller.user_id, query_text(*query, "repo"), limit->value_or(20));
  if (!rows) return status_only(500);
  std::vector<std::string> ids;
  Json messages = Json::array();
  for (const auto& row : *rows) {
    // Collects the ids of exactly the rows being returned. Messages cut off by the limit are not
    // marked and still count as unread.
    ids.push_back(row.id);
    messages.push_back(Json{{"id", row.id},
                            {"from", row.from},
                            {"branch", row.branch},
                            {"message", row.message},
                            {"is_agent", row.is_agent},
                            {"created_at", row.created_at}});
  }
  host_db::mark_messages_read(*s.db, ids, caller.user_id);
  // The messages are already in hand, so they are sent even if the commit fails; what is lost then
  // is the read marks, not the reply.
  static_cast<void>(tx->commit());
  const auto total = messages.size();
  return ok_json(Json{{"messages", std::move(messages)}, {"total", total}});
}

// ---- function-body sync ----

constexpr const char* kEpoch = "1970-01-01T00:00:00+00:00";

Response sync_push(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, sync_push_record());
  if (!body) return std::move(body.error());
  // The conversion is done ahead of the lock because it needs no database. It moves the strings
  // out, so the entries of body->functions must not be read after the loop; the repository name
  // and branch are untouched and still used below.
  std::vector<host_db::PushedBody> bodies;
  bodies.reserve(body->functions.size());
  for (auto& f : body->functions)
    bodies.push_back({std::move(f.file_path), std::move(f.function_name), std::move(f.function_kind),
                      std::move(f.content_hash), std::move(f.body)});
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  // A push creates the repository when it is not there yet, whereas a pull or status for an
  // unknown one is answered 404.
  auto repo = host_db::upsert_repo(*s.db, caller.org_id, body->repo_full_name);
  if (!repo) return status_only(500);
  const auto pushed = host_db::push_function_bodies(*s.db, repo->id, body->branch, bodies, caller.user_id);
  // Answered only once stored: a push is whole or absent.
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"pushed", pushed}});
}

// The repository and branch a pull or status names; the refusal otherwise.
struct SyncTarget {
  std::string repo_id;
  std::string branch;
};
// Takes no lock itself: its callers already hold db_mutex and must go on doing so. The error side
// is a finished Response, 500 for a failed lookup and 404 for an unknown repository, which they
// return unchanged.
std::expected<SyncTarget, Response> sync_target(MothershipState& s, const QueryValues& q, const TokenAuth& caller) {
  auto repo = host_db::get_repo_by_name_and_org(*s.db, query_text(q, "repo").value_or(""), caller.org_id);
  if (!repo) return std::unexpected(status_only(500));
  if (!*repo) return std::unexpected(status_only(404));
  // The id is copied out, so the target does not depend on the lookup result. A query that names
  // no branch means "main".
  return SyncTarget{(*repo)->id, query_text(q, "branch").value_or("main")};
}

// Used by both the pull and the merge view, so a field added or renamed here changes both replies.
Json function_row_json(const host_db::FunctionRow& r) {
  return Json{{"id", r.id},
              {"file_path", r.file_path},
              {"function_name", r.function_name},
              {"function_kind", r.function_kind},
              {"content_hash", r.content_hash},
              {"body", r.body},
              {"pushed_by", r.pushed_by},
              {"pushed_at", r.pushed_at}};
}

// Shared by the scaffold pull and the merge view. Unlike a function row, it carries no id.
Json scaffold_row_json(const host_db::ScaffoldRow& r) {
  return Json{{"file_path", r.file_path}, {"content_hash", r.content_hash}, {"content", r.content},
              {"file_type", r.file_type}, {"pushed_by", r.pushed_by},       {"pushed_at", r.pushed_at}};
}

Response sync_pull(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "branch", "since"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  auto target = sync_target(s, *query, caller);
  if (!target) return std::move(target.error());
  // A cursor belongs to one user on one repository and branch, so pulling one branch does not
  // affect what another still has waiting.
  auto stored = host_db::get_sync_cursor(*s.db, caller.user_id, target->repo_id, target->branch);
  // Both a failed read and a cursor that was never stored fall back to the epoch, which makes this
  // a pull from the beginning rather than an error.
  const std::string previous = stored && *stored ? **stored : kEpoch;
  // An explicit since replaces the stored cursor as the starting point of this read only. With a
  // stored cursor of 10:00 and since at 08:00, bodies from 08:00 on are sent again, yet a page
  // that is not full still leaves the cursor at 10:00 or later.
  const std::string since = query_text(*query, "since").value_or(previous);
  auto rows = host_db::pull_functions(*s.db, target->repo_id, target->branch, caller.user_id, since);
  if (!rows) return status_only(500);
  Json functions = Json::array();
  for (const auto& r : *rows) functions.push_back(function_row_json(r));
  // A full page may stop short of what is waiting: the cursor then stands at
  // its last row, so the next pull starts there instead of skipping the rest.
  // Otherwise it is now, or the last row's time or the cursor before when
  // that is later (pushes made within one tick of the clock are stamped
  // apart, past it): a cursor never moves back over bodies already pulled.
  std::string cursor;
  // Taking back() as the latest time relies on pull_functions returning its rows in ascending
  // order of pushed_at. Another order would set the cursor too early or too late.
  if (rows->size() >= host_db::kPullPage) {
    cursor = rows->back().pushed_at;
  } else {
    // Times are compared as text, which gives the right order only while all stamps, the epoch
    // included, share one fixed-width format. If the clock says 12:00:05, the previous cursor
    // 12:00:04 and the last row 12:00:07, the result is 12:00:07.
    cursor = std::max(s.db->now(), previous);
    if (!rows->empty()) cursor = std::max(cursor, rows->back().pushed_at);
  }
  // A cursor that cannot be stored does not fail the pull. The reply still carries the value, and
  // a client can send it back as since.
  static_cast<void>(host_db::upsert_sync_cursor(*s.db, caller.user_id, target->repo_id, target->branch, cursor));
  if (!tx->commit()) return status_only(500);
  const auto total = functions.size();
  return ok_json(Json{{"status", "ok"}, {"functions", std::move(functions)}, {"total", total}, {"cursor", cursor}});
}

Response sync_status(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "branch"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  auto target = sync_target(s, *query, caller);
  if (!target) return std::move(target.error());
  // Uses the same fallback as a pull but never stores anything, so asking for the status does not
  // move the cursor. The pending count is thus measured from where a pull without since would
  // start.
  auto stored = host_db::get_sync_cursor(*s.db, caller.user_id, target->repo_id, target->branch);
  const std::string cursor = stored && *stored ? **stored : kEpoch;
  const auto& [repo_id, branch] = *target;
  // A count that fails is reported as 0 and the rest of the status is still sent.
  return ok_json(Json{
      {"status", "ok"},
      {"pending_changes", host_db::count_pending_sync(*s.db, repo_id, branch, caller.user_id, cursor).value_or(0)},
      {"total_synced_functions", host_db::count_total_functions(*s.db, repo_id, branch).value_or(0)},
      {"active_pushers", host_db::count_active_pushers(*s.db, repo_id, branch).value_or(0)},
      {"cursor", cursor}});
}

// ---- function history and trace ----

Response history_reply(MothershipState& s, const QueryValues& q, const TokenAuth& caller,
                       const host_db::HistoryFilter& filter) {
  // Shared tail of the history and trace handlers, which hold db_mutex when they call it and
  // differ only in the filter they pass.
  auto repo = host_db::get_repo_by_name_and_org(*s.db, query_text(q, "repo").value_or(""), caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  auto rows = host_db::query_function_history(*s.db, (*repo)->id, filter);
  if (!rows) return status_only(500);
  Json entries = Json::array();
  for (const auto& r : *rows) {
    // The intent key is present in every entry, as null when none was recorded, so a client need
    // not test for it.
    Json e{{"id", r.id},
           {"file_path", r.file_path},
           {"function_name", r.function_name},
           {"function_kind", r.function_kind},
           {"content_hash", r.content_hash},
           {"intent", r.intent ? Json(*r.intent) : Json(nullptr)},
           {"username", r.username},
           {"pushed_at", r.pushed_at}};
    // Bodies are added only on request. A missing key means they were not asked for, while null
    // means one was asked for but the row has none.
    if (filter.with_bodies) e["body"] = r.body ? Json(*r.body) : Json(nullptr);
    entries.push_back(std::move(e));
  }
  const auto total = entries.size();
  return ok_json(Json{{"status", "ok"}, {"entries", std::move(entries)}, {"total", total}});
}

Response function_history(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "file", "function", "limit", "body"});
  if (!query) return std::move(query.error());
  auto limit = query_i64(*query, "limit");
  if (!limit) return std::move(limit.error());
  // As with the limit, an unreadable value is refused, and an absent one counts as false when the
  // filter is built.
  auto body = query_bool(*query, "body");
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  // The filter is filled by position: file, function, limit, then whether bodies are wanted.
  // Reordering the fields of HistoryFilter would silently change what the two text values mean. An
  // absent file or function is passed as an empty optional.
  return history_reply(s, *query, caller,
                       {query_text(*query, "file"), query_text(*query, "function"), limit->value_or(50),
                        body->value_or(false)});
}

Response trace_function(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "function", "body"});
  if (!query) return std::move(query.error());
  auto body = query_bool(*query, "body");
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  // A trace names no file, so the function name alone selects the entries across files. The limit
  // is fixed at 50 here, the same number a history request gets by default.
  return history_reply(s, *query, caller,
                       {std::nullopt, query_text(*query, "function").value_or(""), 50, body->value_or(false)});
}

// ---- file scaffolds ----

Response scaffold_push(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, scaffold_push_record());
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  auto tx = host_db::Transaction::begin(*s.db);
  if (!tx) return status_only(500);
  // The repository must already exist: pushing scaffolds does not create it, whereas pushing
  // function bodies does.
  auto repo = host_db::get_repo_by_name_and_org(*s.db, body->repo_full_name, caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  // Counts the scaffolds that were stored. If three are sent and one upsert fails, the reply is
  // still "ok" with pushed at 2, so a client has to compare the number with what it sent.
  std::int64_t pushed = 0;
  for (const auto& one : body->scaffolds)
    if (host_db::upsert_scaffold(*s.db, (*repo)->id, body->branch, one.file_path, one.content_hash, one.content,
                                 one.file_type, caller.user_id))
      ++pushed;
  if (!tx->commit()) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"pushed", pushed}});
}

Response scaffold_pull(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "branch"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  auto target = sync_target(s, *query, caller);
  if (!target) return std::move(target.error());
  // There is no cursor and no since here, so repeated pulls are not narrowed by earlier ones. The
  // content hashes let a client see which files it already has.
  auto rows = host_db::pull_scaffolds(*s.db, target->repo_id, target->branch, caller.user_id);
  if (!rows) return status_only(500);
  Json scaffolds = Json::array();
  for (const auto& r : *rows) scaffolds.push_back(scaffold_row_json(r));
  const auto total = scaffolds.size();
  return ok_json(Json{{"status", "ok"}, {"scaffolds", std::move(scaffolds)}, {"total", total}});
}

// ---- branch merge view ----

Response merge_branch(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "source_branch"});
  if (!query) return std::move(query.error());
  // No default applies here, unlike the "main" that sync_target supplies for a pull or status.
  const std::string branch = query_text(*query, "source_branch").value_or("");
  std::lock_guard lock(s.db_mutex);
  auto repo = host_db::get_repo_by_name_and_org(*s.db, query_text(*query, "repo").value_or(""), caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  // Neither of the two reads is given the caller's id, so members of the organisation get the same
  // view of a branch. Both run under one hold of the lock, which keeps other handlers' pushes from
  // landing between functions and scaffolds.
  auto function_rows = host_db::pull_all_functions_on_branch(*s.db, (*repo)->id, branch);
  if (!function_rows) return status_only(500);
  auto scaffold_rows = host_db::pull_all_scaffolds_on_branch(*s.db, (*repo)->id, branch);
  if (!scaffold_rows) return status_only(500);
  Json functions = Json::array();
  for (const auto& r : *function_rows) functions.push_back(function_row_json(r));
  Json scaffolds = Json::array();
  for (const auto& r : *scaffold_rows) scaffolds.push_back(scaffold_row_json(r));
  // This total covers the functions only; scaffolds are counted separately. Both sizes must be
  // read before the lists are moved.
  const auto total = functions.size();
  const auto scaffold_count = scaffolds.size();
  return ok_json(Json{{"status", "ok"},
                      {"source_branch", branch},
                      {"functions", std::move(functions)},
                      {"scaffolds", std::move(scaffolds)},
                      {"total", total},
                      {"scaffold_count", scaffold_count}});
}

// ---- sentinel zones ----

Json zone_row_json(const host_db::ZoneRow& z) {
  // Starts as an explicit array: a default Json value is null, and a zone without patterns would
  // then be sent as null instead of [].
  Json patterns = Json::array();
  for (const auto& p : z.patterns) patterns.push_back(p);
  return Json{{"id", z.id},
              {"org_id", z.org_id},
              {"repo_id", z.repo_id},
              {"user_id", z.user_id},
              {"username", z.username},
              {"patterns", std::move(patterns)},
              {"mode", z.mode},
              {"label", z.label ? Json(*z.label) : Json(nullptr)},
              {"created_at", z.created_at}};
}

Response create_zone(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_create_zone(req);
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  // Finding the repository and inserting the zone happen under one hold of the lock, so no other
  // handler can change the repository in between.
  auto repo = host_db::get_repo_by_name_and_org(*s.db, body->repo_full_name, caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  auto id = host_db::create_zone(*s.db, caller.org_id, (*repo)->id, caller.user_id, body->patterns, body->mode,
                                 body->label);
  if (!id) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"zone_id", *id}});
}

Response get_zones(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  auto repo = host_db::get_repo_by_name_and_org(*s.db, query_text(*query, "repo").value_or(""), caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  // Zones are fetched by repository id alone. The organisation check is the lookup above, so it
  // must stay in front of this call.
  auto rows = host_db::get_zones(*s.db, (*repo)->id);
  if (!rows) return status_only(500);
  Json zones = Json::array();
  for (const auto& z : *rows) zones.push_back(zone_row_json(z));
  return ok_json(Json{{"status", "ok"}, {"zones", std::move(zones)}});
}

Response check_zone(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"repo", "file_path"});
  if (!query) return std::move(query.error());
  std::lock_guard lock(s.db_mutex);
  auto repo = host_db::get_repo_by_name_and_org(*s.db, query_text(*query, "repo").value_or(""), caller.org_id);
  if (!repo) return status_only(500);
  if (!*repo) return status_only(404);
  // The caller's id is passed so that the conflict check can take into account who is asking.
  auto rows = host_db::check_zone_conflict(*s.db, (*repo)->id, caller.user_id,
                                           query_text(*query, "file_path").value_or(""));
  if (!rows) return status_only(500);
  Json conflicts = Json::array();
  bool blocked = false;
  for (const auto& z : *rows) {
    // One zone with mode "block" is enough, whatever its position; zones of other modes are listed
    // as conflicts without setting the flag. The reply is 200 either way, so it is up to the
    // client to read blocked and hold back.
    blocked = blocked || z.mode == "block";
    conflicts.push_back(zone_row_json(z));
  }
  return ok_json(Json{{"status", "ok"}, {"conflicts", std::move(conflicts)}, {"blocked", blocked}});
}

Response delete_zone(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto id = path_param(req, "zone_id");
  if (!id) return std::move(id.error());
  std::lock_guard lock(s.db_mutex);
  // The caller's user id is passed with the zone id. Unlike resolving an alert, removing nothing
  // is not a 404: the reply is "ok" with deleted set to false.
  auto removed = host_db::delete_zone(*s.db, *id, caller.user_id);
  if (!removed) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"deleted", *removed > 0}});
}

// ---- team knowledge ----

Response store_knowledge(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto body = read_live_body(req, store_knowledge_record());
  if (!body) return std::move(body.error());
  std::lock_guard lock(s.db_mutex);
  // Stays empty when no repository is named, when the name is unknown and when the lookup fails.
  // The entry is then stored for the organisation without a repository instead of being refused.
  std::optional<std::string> repo_id;
  if (body->repo_full_name) {
    auto repo = host_db::get_repo_by_name_and_org(*s.db, *body->repo_full_name, caller.org_id);
    if (repo && *repo) repo_id = (*repo)->id;
  }
  // Tags are stored as the text of one JSON array. It starts as an array so that an entry without
  // tags is written as [] and not as null.
  Json tags = Json::array();
  for (const auto& t : body->tags) tags.push_back(t);
  auto id = host_db::store_knowledge(*s.db, caller.org_id, repo_id, caller.user_id, body->category.value_or("general"),
                                     body->question, body->answer, body->source, json::dump(tags));
  if (!id) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"id", *id}});
}

Response query_knowledge(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto query = read_query(req, {"search", "category", "repo", "limit"});
  if (!query) return std::move(query.error());
  auto limit = query_i64(*query, "limit");
  if (!limit) return std::move(limit.error());
  // Built ahead of the lock with the repository left empty, because turning a name into an id
  // needs the database.
  host_db::KnowledgeFilter filter{query_text(*query, "search"), query_text(*query, "category"), std::nullopt,
                                  limit->value_or(20)};
  std::lock_guard lock(s.db_mutex);
  if (auto name = query_text(*query, "repo")) {
    auto repo = host_db::get_repo_by_name_and_org(*s.db, *name, caller.org_id);
    // A name that is unknown or cannot be looked up leaves repo_id empty, so the search runs
    // without a repository filter instead of returning an error.
    if (repo && *repo) filter.repo_id = (*repo)->id;
  }
  auto rows = host_db::query_knowledge(*s.db, caller.org_id, filter);
  if (!rows) return status_only(500);
  Json results = Json::array();
  for (const auto& r : *rows) {
    Json tags = stored_json(r.tags);
    // Clients are promised a list of strings, so one element of another kind drops the whole list:
    // ["a", 5] becomes []. The array test is needed as well, since iterating an object visits its
    // values and {"a": "b"} would otherwise pass.
    if (!tags.is_array() || !std::all_of(tags.begin(), tags.end(), [](const Json& t) { return t.is_string(); }))
      tags = Json::array();
    // Moving tags is fine because it is made afresh for each row.
    results.push_back(Json{{"id", r.id},
                           {"org_id", r.org_id},
                           {"repo_id", r.repo_id ? Json(*r.repo_id) : Json(nullptr)},
                           {"user_id", r.user_id},
                           {"username", r.username},
                           {"category", r.category},
                           {"question", r.question},
                           {"answer", r.answer},
                           {"source", r.source},
                           {"tags", std::move(tags)},
                           {"upvotes", r.upvotes},
                           {"created_at", r.created_at}});
  }
  const auto total = results.size();
  return ok_json(Json{{"status", "ok"}, {"results", std::move(results)}, {"total", total}});
}

Response upvote_knowledge(MothershipState& s, Request& req, const TokenAuth& caller) {
  auto id = path_param(req, "id");
  if (!id) return std::move(id.error());
  std::lock_guard lock(s.db_mutex);
  // The organisation is passed along with the id. When no row was raised the reply is still "ok",
  // with upvoted set to false.
  auto raised = host_db::upvote_knowledge(*s.db, *id, caller.org_id);
  if (!raised) return status_only(500);
  return ok_json(Json{{"status", "ok"}, {"upvoted", *raised > 0}});
}

}  // namespace

void add_live_routes(ApiRoutes& api, const std::shared_ptr<MothershipState>& state) {
  // Turns a plain handler function into the callable that the route table stores. The shared
  // pointer is captured by value, so the state lives at least as long as any route that may still
  // use it. A new handler must have exactly this signature to be bound.
  auto bind = [state](Response (*f)(MothershipState&, Request&, const TokenAuth&)) {
    return [state, f](Request& r, const TokenAuth& caller) { return f(*state, r, caller); };
  };
  api.add("POST", "/live/events", bind(ingest_live_events));
  api.add("GET", "/live/impacts", bind(get_impacts));
  api.add("POST", "/live/impacts/resolve", bind(resolve_impact));
  api.add("GET", "/live/activity", bind(get_activity));
  api.add("POST", "/live/heartbeat", bind(heartbeat));
  api.add("GET", "/live/presence", bind(get_presence));
  api.add("POST", "/live/messages", bind(send_message));
  api.add("GET", "/live/messages", bind(get_messages));
  api.add("POST", "/live/sync/push", bind(sync_push));
  api.add("GET", "/live/sync/pull", bind(sync_pull));
  api.add("GET", "/live/sync/status", bind(sync_status));
  api.add("GET", "/live/history", bind(function_history));
  api.add("GET", "/live/trace", bind(trace_function));
  api.add("POST", "/live/scaffolds/push", bind(scaffold_push));
  api.add("GET", "/live/scaffolds/pull", bind(scaffold_pull));
  api.add("GET", "/live/merge", bind(merge_branch));
  api.add("GET", "/live/zones", bind(get_zones));
  api.add("POST", "/live/zones", bind(create_zone));
  api.add("GET", "/live/zones/check", bind(check_zone));
  // The name in braces must match the one delete_zone gives to path_param; the upvote route
  // depends on "id" in the same way.
  api.add("DELETE", "/live/zones/{zone_id}", bind(delete_zone));
  api.add("POST", "/live/knowledge", bind(store_knowledge));
  api.add("GET", "/live/knowledge", bind(query_knowledge));
  api.add("POST", "/live/knowledge/{id}/upvote", bind(upvote_knowledge));
}

}  // namespace zelk::host
