// The statements of the host's live routes.

#include "host/host_db/live_db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/host_db/connection_impl.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"

namespace zelk::host_db {

namespace {

// Runs one database step and turns a thrown std::exception into an Error, so SQLiteCpp failures
// and the checks in text_col reach callers as a failed Result. The return type is taken from the
// body, which must therefore return a Result itself; each lambda below spells its type out for
// that reason. A statement declared inside the body is finalized by its destructor on the way out,
// on success and on a throw alike.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    // The prefix tells a storage failure apart in the message text; the rest is what SQLite or
    // text_col reported.
    return std::unexpected(Error{std::string("database: ") + e.what()});
  }
}

SQLite::Database& db(Connection& c) { return c.impl().db; }

// Reads a column that must hold text. NULL, numbers and blobs are refused with a throw that
// guarded turns into an Error, so one bad row fails the whole query instead of giving a row with a
// made-up empty string. For a nullable column, test isNull first, as get_messages does for the
// recipient.
std::string text_col(const SQLite::Column& col) {
  if (!col.isText()) throw std::runtime_error(std::string("column `") + col.getName() + "` is not text");
  return col.getString();
}

void bind_opt(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
  // The one-argument bind stores NULL, which keeps an absent value distinct from an empty string;
  // the queries below test for it with IS NULL.
  if (value) s.bind(index, *value);
  else s.bind(index);
}

// The start of a window that ends now, in the stored form.
std::string since(Connection& c, std::chrono::seconds window) { return format_time(c.clock() - window); }

// Runs a COUNT query whose values are already bound and gives its first column. A plain COUNT
// yields one row even when nothing matches, so the zero for a missing row is a fallback and not
// how an empty result normally arrives.
Result<std::int64_t> count(SQLite::Statement& s) {
  if (!s.executeStep()) return 0;
  return s.getColumn(0).getInt64();
}

}  // namespace

// Records a heartbeat. The conflict key is user and repository, so a user has one session row per
// repository, and moving to another branch rewrites that row rather than adding a second. On
// conflict the id, org_id and started_at of the first insert stay, which makes started_at the
// beginning of the session and last_heartbeat its latest sign of life.
Result<void> upsert_live_session(Connection& c, const std::string& user_id, const std::string& org_id,
                                 const std::string& repo_id, const std::string& branch,
                                 const std::string& active_functions) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO live_sessions (id, user_id, org_id, repo_id, branch, active_functions, "
                        "last_heartbeat, started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                        "ON CONFLICT(user_id, repo_id) DO UPDATE SET branch = excluded.branch, "
                        "active_functions = COALESCE(excluded.active_functions, live_sessions.active_functions), "
                        "last_heartbeat = excluded.last_heartbeat");
    // Read once, so a new row starts with equal heartbeat and start times.
    const std::string now = c.now();
    // Used only when the row is new; on conflict the generated id is dropped.
    s.bind(1, uuid::v4());
    s.bind(2, user_id);
    s.bind(3, org_id);
    s.bind(4, repo_id);
    s.bind(5, branch);
    s.bind(6, active_functions);
    s.bind(7, now);
    s.bind(8, now);
    s.exec();
    return {};
  });
}

// Lists the sessions of an organisation with a heartbeat in the last two minutes, latest first.
// Nothing is deleted here: a stale session just falls outside the window and shows again after its
// next heartbeat. The inner joins leave out a session whose user or repository row is gone.
Result<std::vector<PresenceRow>> get_presence(Connection& c, const std::string& org_id,
                                              const std::optional<std::string>& repo_full_name) {
  return guarded([&]() -> Result<std::vector<PresenceRow>> {
    std::string sql =
        "SELECT ls.user_id, u.username, ls.branch, r.github_full_name, ls.active_functions, ls.last_heartbeat, "
        "ls.started_at FROM live_sessions ls JOIN users u ON u.id = ls.user_id JOIN repos r ON r.id = ls.repo_id "
        "WHERE ls.org_id = ?1 AND ls.last_heartbeat > ?2";
    // The placeholder ?3 exists only when this piece is added, so the bind further down must sit
    // under the same condition; binding a number past the last placeholder makes SQLiteCpp throw.
    if (repo_full_name) sql += " AND r.github_full_name = ?3";
    sql += " ORDER BY ls.last_heartbeat DESC";
    SQLite::Statement s(db(c), sql);
    s.bind(1, org_id);
    // Times are compared as text, which works because format_time output sorts in time order. The
    // comparison is strict: at 12:02:00 the cut-off is 12:00:00, and a heartbeat stamped exactly
    // 12:00:00 is already out.
    s.bind(2, since(c, std::chrono::minutes(2)));
    if (repo_full_name) s.bind(3, *repo_full_name);
    std::vector<PresenceRow> rows;
    // Columns are matched to PresenceRow by position, so the SELECT list and the member order of
    // the struct have to change together.
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5)),
                      text_col(s.getColumn(6))});
    return rows;
  });
}

// Appends one event; repeated calls with the same values add further rows. The changes text is
// stored as given and later searched as plain text by find_impacted_events, so its quoting matters
// there.
Result<void> insert_live_event(Connection& c, const std::string& user_id, const std::string& repo_id,
                               const std::string& branch, const std::string& file_path, const std::string& changes) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO live_events (id, user_id, repo_id, branch, file_path, changes, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.bind(1, uuid::v4());
    s.bind(2, user_id);
    s.bind(3, repo_id);
    s.bind(4, branch);
    s.bind(5, file_path);
    s.bind(6, changes);
    s.bind(7, c.now());
    s.exec();
    return {};
  });
}

// Looks for recent work by other users, on other branches of the same repository, whose changes
// text mentions a function. Both exclusions apply together: the user's own events are left out on
// whatever branch, and so are other people's events on the given branch. DISTINCT folds repeated
// events with equal user, branch, file and changes into one, since the time is not selected.
Result<std::vector<FoundEvent>> find_impacted_events(Connection& c, const std::string& repo_id,
                                                     const std::string& user_id, const std::string& branch,
                                                     const std::string& function_name) {
  return guarded([&]() -> Result<std::vector<FoundEvent>> {
    SQLite::Statement s(db(c),
                        "SELECT DISTINCT user_id, branch, file_path, changes FROM live_events WHERE repo_id = ?1 "
                        "AND user_id != ?2 AND branch != ?3 AND changes LIKE ?4 AND created_at > ?5");
    s.bind(1, repo_id);
    s.bind(2, user_id);
    s.bind(3, branch);
    // The pattern includes the opening quote of a JSON string, so the name must stand at the start
    // of a quoted value: parse becomes %"parse% and finds "parse" but not "reparse". There is no
    // closing quote in it, so "parse_all" is found too, and a caller that needs the exact name has
    // to compare it itself.
    s.bind(4, "%\"" + function_name + "%");
    s.bind(5, since(c, std::chrono::hours(24)));
    std::vector<FoundEvent> rows;
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3))});
    return rows;
  });
}

// Counts the open alerts for one source user, affected user and function in a repository. Branches
// are not compared, so an alert raised from another branch counts as well. Resolved alerts do not,
// so the count can fall back to zero once the affected user has dealt with them.
Result<std::int64_t> count_existing_alerts(Connection& c, const std::string& repo_id,
                                           const std::string& source_user_id, const std::string& affected_user_id,
                                           const std::string& source_function) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(*) FROM impact_alerts WHERE repo_id = ?1 AND source_user_id = ?2 AND "
                        "affected_user_id = ?3 AND source_function = ?4 AND resolved = 0");
    s.bind(1, repo_id);
    s.bind(2, source_user_id);
    s.bind(3, affected_user_id);
    s.bind(4, source_function);
    return count(s);
  });
}

// Adds an alert without looking for an equal one that is still open; count_existing_alerts gives
// that answer and has to be asked first. The resolved column is not listed, so a new row takes the
// schema's default for it, and the queries here treat 0 as open.
Result<void> insert_impact_alert(Connection& c, const std::string& repo_id, const std::string& source_user_id,
                                 const std::string& source_branch, const std::string& source_function,
                                 const std::string& affected_user_id, const std::string& affected_branch,
                                 const std::string& affected_functions, const std::string& impact_type) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO impact_alerts (id, repo_id, source_user_id, source_branch, source_function, "
                        "affected_user_id, affected_branch, affected_functions, impact_type, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    s.bind(1, uuid::v4());
    s.bind(2, repo_id);
    s.bind(3, source_user_id);
    s.bind(4, source_branch);
    s.bind(5, source_function);
    s.bind(6, affected_user_id);
    s.bind(7, affected_branch);
    s.bind(8, affected_functions);
    s.bind(9, impact_type);
    s.bind(10, c.now());
    s.exec();
    return {};
  });
}

// Lists the open alerts addressed to a user, newest first and at most 50. An alert row is tied to
// its organisation only through its repository, hence the join on repos: a user who belongs to two
// organisations sees just the alerts of the one asked for.
Result<std::vector<ImpactRow>> get_impacts(Connection& c, const std::string& user_id, const std::string& org_id,
                                           const std::optional<std::string>& repo_full_name) {
  return guarded([&]() -> Result<std::vector<ImpactRow>> {
    std::string sql =
        "SELECT ia.id, u.username, ia.source_branch, ia.source_function, ia.affected_functions, ia.impact_type, "
        "ia.created_at FROM impact_alerts ia JOIN users u ON u.id = ia.source_user_id JOIN repos r ON r.id = "
        "ia.repo_id WHERE ia.affected_user_id = ?1 AND ia.resolved = 0 AND r.org_id = ?3";
    // The organisation keeps the number ?3 whether or not ?2 is present, so its bind needs no
    // condition. SQLite numbers placeholders by their written digits, not by their order in the
    // text.
    if (repo_full_name) sql += " AND r.github_full_name = ?2";
    sql += " ORDER BY ia.created_at DESC LIMIT 50";
    SQLite::Statement s(db(c), sql);
    s.bind(1, user_id);
    if (repo_full_name) s.bind(2, *repo_full_name);
    s.bind(3, org_id);
    std::vector<ImpactRow> rows;
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5)),
                      text_col(s.getColumn(6))});
    return rows;
  });
}

// Marks an alert as resolved and gives the number of rows touched. Zero means that no such id
// exists, that it is addressed to someone else, or that its repository lies in another
// organisation; the caller cannot tell these apart. An alert that was resolved before still
// matches and gives 1, because SQLite counts matched rows even when the value stays the same.
Result<std::int64_t> resolve_impact(Connection& c, const std::string& alert_id, const std::string& user_id,
                                    const std::string& org_id) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "UPDATE impact_alerts SET resolved = 1 WHERE id = ?1 AND affected_user_id = ?2 AND repo_id IN "
                        "(SELECT id FROM repos WHERE org_id = ?3)");
    s.bind(1, alert_id);
    s.bind(2, user_id);
    s.bind(3, org_id);
    return static_cast<std::int64_t>(s.exec());
  });
}

// Applies the user, organisation and open-state conditions of get_impacts but without its limit,
// so with 70 open alerts this gives 70 while the list stops at 50.
Result<std::int64_t> count_pending_impacts(Connection& c, const std::string& user_id, const std::string& org_id) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(*) FROM impact_alerts WHERE affected_user_id = ?1 AND resolved = 0 AND repo_id IN "
                        "(SELECT id FROM repos WHERE org_id = ?2)");
    s.bind(1, user_id);
    s.bind(2, org_id);
    return count(s);
  });
}

// Lists the newest 100 events across the organisation's repositories, with no time window, so a
// quiet team still sees old entries. Events carry no organisation of their own; it comes from the
// repository.
Result<std::vector<ActivityRow>> get_activity(Connection& c, const std::string& org_id) {
  return guarded([&]() -> Result<std::vector<ActivityRow>> {
    SQLite::Statement s(db(c),
                        "SELECT le.id, u.username, le.branch, le.file_path, le.changes, le.created_at FROM "
                        "live_events le JOIN users u ON u.id = le.user_id JOIN repos r ON r.id = le.repo_id "
                        "WHERE r.org_id = ?1 ORDER BY le.created_at DESC LIMIT 100");
    s.bind(1, org_id);
    std::vector<ActivityRow> rows;
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5))});
    return rows;
  });
}

// Stores a message and gives back its new id. Without a recipient the row holds NULL there, which
// get_messages and count_unread_messages read as addressed to everyone. The read_by column is left
// to its schema default and is filled in later by mark_messages_read.
Result<std::string> send_message(Connection& c, const std::string& repo_id, const std::string& org_id,
                                 const std::string& from_user_id, const std::optional<std::string>& to_user_id,
                                 const std::string& branch, const std::string& message, bool is_agent) {
  return guarded([&]() -> Result<std::string> {
    SQLite::Statement s(db(c),
                        "INSERT INTO team_messages (id, repo_id, org_id, from_user_id, to_user_id, branch, message, "
                        "is_agent, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    std::string id = uuid::v4();
    s.bind(1, id);
    s.bind(2, repo_id);
    s.bind(3, org_id);
    s.bind(4, from_user_id);
    bind_opt(s, 5, to_user_id);
    s.bind(6, branch);
    s.bind(7, message);
    // SQLite has no boolean type; get_messages turns the number back by comparing it with zero.
    s.bind(8, is_agent ? 1 : 0);
    s.bind(9, c.now());
    s.exec();
    return id;
  });
}

// Lists what a user may see in an organisation, newest first: messages without a recipient, those
// sent to the user and those the user sent. A direct message between two other members matches
// none of the three and stays hidden.
Result<std::vector<MessageRow>> get_messages(Connection& c, const std::string& org_id, const std::string& user_id,
                                             const std::optional<std::string>& repo_full_name, std::int64_t limit) {
  return guarded([&]() -> Result<std::vector<MessageRow>> {
    // The recipient is joined with LEFT JOIN because messages to everyone have none; an inner join
    // would drop them. The sender is joined normally, since each message needs a name to show.
    std::string sql =
        "SELECT tm.id, u_from.username, u_to.username, tm.branch, tm.message, tm.is_agent, tm.created_at FROM "
        "team_messages tm JOIN users u_from ON u_from.id = tm.from_user_id LEFT JOIN users u_to ON u_to.id = "
        "tm.to_user_id";
    // The repository table is joined only for the filter. This piece and the later condition on r
    // must appear together, or the statement refers to an unknown table and fails to prepare.
    if (repo_full_name) sql += " JOIN repos r ON r.id = tm.repo_id";
    sql += " WHERE tm.org_id = ?1 AND (tm.to_user_id IS NULL OR tm.to_user_id = ?2 OR tm.from_user_id = ?2)";
    if (repo_full_name) sql += " AND r.github_full_name = ?4";
    sql += " ORDER BY tm.created_at DESC LIMIT ?3";
    SQLite::Statement s(db(c), sql);
    s.bind(1, org_id);
    s.bind(2, user_id);
    // Caps the page at 100: a request for 250 gets 100, a request for 20 stays 20.
    s.bind(3, static_cast<std::int64_t>(limit > 100 ? 100 : limit));
    if (repo_full_name) s.bind(4, *repo_full_name);
    std::vector<MessageRow> rows;
    while (s.executeStep()) {
      MessageRow m;
      m.id = text_col(s.getColumn(0));
      m.from = text_col(s.getColumn(1));
      // Left unset for a message to everyone; text_col would throw on the NULL.
      if (!s.getColumn(2).isNull()) m.to = text_col(s.getColumn(2));
      m.branch = text_col(s.getColumn(3));
      m.message = text_col(s.getColumn(4));
      m.is_agent = s.getColumn(5).getInt64() != 0;
      m.created_at = text_col(s.getColumn(6));
      rows.push_back(std::move(m));
    }
    return rows;
  });
}

// Adds the user to the read list of each message. Every id is handled by its own guarded call and
// the result is dropped, so a failure on one message leaves it unread and the loop goes on with
// the next. Callers get no sign of it.
void mark_messages_read(Connection& c, const std::vector<std::string>& ids, const std::string& user_id) {
  for (const std::string& id : ids) {
    static_cast<void>(guarded([&]() -> Result<void> {
      // The list is kept as a JSON array of user ids. This empty array stands in when the row is
      // missing or its column is not text. For an unknown id the code then runs on and the UPDATE
      // simply matches no row.
      std::string stored = "[]";
      {
        // The inner block ends the read statement before the write to the same row begins.
        SQLite::Statement s(db(c), "SELECT read_by FROM team_messages WHERE id = ?1");
        s.bind(1, id);
        if (s.executeStep() && s.getColumn(0).isText()) stored = s.getColumn(0).getString();
      }
      Json list = Json::array();
      // With exceptions switched off, malformed text gives a discarded value, which is not an
      // array, so the fresh empty list is used instead.
      Json parsed = Json::parse(stored, nullptr, false);
      // One element that is not a string disqualifies the whole array: ["u1",7] is replaced by an
      // empty list. This guarantees that the string conversion in the loop below cannot throw.
      if (parsed.is_array() &&
          std::all_of(parsed.begin(), parsed.end(), [](const Json& v) { return v.is_string(); }))
        list = std::move(parsed);
      // A user already listed ends the work for this message without a write, so marking twice
      // leaves one entry.
      for (const Json& v : list)
        if (v.get<std::string>() == user_id) return {};
      list.push_back(user_id);
      SQLite::Statement u(db(c), "UPDATE team_messages SET read_by = ?1 WHERE id = ?2");
      u.bind(1, list.dump());
      u.bind(2, id);
      u.exec();
      return {};
    }));
  }
}

// Counts the messages of the last 24 hours in a repository that the user has still to read: sent
// by someone else, addressed to the user or to everyone, and without the user in read_by. An older
// message drops out of the count even if it was not read.
Result<std::int64_t> count_unread_messages(Connection& c, const std::string& user_id, const std::string& repo_id) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(*) FROM team_messages WHERE repo_id = ?1 AND from_user_id != ?2 AND "
                        "(to_user_id IS NULL OR to_user_id = ?2) AND read_by NOT LIKE ?3 AND created_at > ?4");
    s.bind(1, repo_id);
    s.bind(2, user_id);
    // The read list is searched as text rather than parsed. mark_messages_read writes ids as
    // quoted JSON strings, so with ["u1","u2"] the pattern %"u2% matches from the opening quote
    // and the message counts as read for u2.
    s.bind(3, "%\"" + user_id + "%");
    s.bind(4, since(c, std::chrono::hours(24)));
    return count(s);
  });
}

// Counts the bodies others have pushed to a branch since the user's stored cursor, looking the
// cursor up inside the same statement. Without a cursor the 1970 time takes its place and sorts
// before present-day stamps, so a user who has yet to pull sees all the others' bodies as pending.
// count_pending_sync does the same for a time the caller supplies.
Result<std::int64_t> count_sync_pending_for_heartbeat(Connection& c, const std::string& repo_id,
                                                      const std::string& branch, const std::string& user_id) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(*) FROM function_bodies WHERE repo_id = ?1 AND branch = ?2 AND pushed_by != ?3 "
                        "AND pushed_at > COALESCE((SELECT last_pulled_at FROM sync_cursors WHERE user_id = ?3 AND "
                        "repo_id = ?1 AND branch = ?2), '1970-01-01T00:00:00+00:00')");
    s.bind(1, repo_id);
    s.bind(2, branch);
    s.bind(3, user_id);
    return count(s);
  });
}

// Stores pushed bodies in order and gives the number that went in. A body that fails is skipped
// and the rest still go on, so a result below the size of the list is the only sign of trouble. If
// a list names the same function twice, the history gets both rows, the current table keeps the
// second, and the count is 2.
std::int64_t push_function_bodies(Connection& c, const std::string& repo_id, const std::string& branch,
                                  const std::vector<PushedBody>& bodies, const std::string& user_id) {
  // The first stamp: now, or just after the branch's latest push or the
  // latest cursor handed out for it, when the clock has not passed them; so
  // no body ever stands at or before a cursor that was given before it.
  TimePoint stamp = c.clock();
  // Both maxima are needed. The history covers earlier pushes by everyone on the branch, and the
  // cursors cover times already handed to pullers, which may lie past the last push.
  for (const char* sql : {"SELECT MAX(pushed_at) FROM function_body_history WHERE repo_id = ?1 AND branch = ?2",
                          "SELECT MAX(last_pulled_at) FROM sync_cursors WHERE repo_id = ?1 AND branch = ?2"}) {
    auto latest = guarded([&]() -> Result<std::optional<std::string>> {
      SQLite::Statement s(db(c), sql);
      s.bind(1, repo_id);
      s.bind(2, branch);
      // MAX over no rows still returns a row, holding NULL, so the text check is what detects a
      // branch without pushes or cursors.
      if (!s.executeStep() || !s.getColumn(0).isText()) return std::optional<std::string>{};
      return std::optional<std::string>{s.getColumn(0).getString()};
    });
    // A failed query is treated like an absent value, and so is a time that does not parse: the
    // stamp then rests on the clock and the other source.
    if (!latest || !*latest) continue;
    if (auto t = time::parse_rfc3339(**latest)) {
      // One nanosecond is the smallest step the stored form can show. If the clock reads
      // .000000005 and the latest push stands at .000000009, the stamp becomes .000000010.
      // Assigning the sum back to a TimePoint compiles only where the system clock ticks in
      // nanoseconds or finer.
      const auto after = std::chrono::time_point_cast<TimePoint::duration>(*t) + std::chrono::nanoseconds(1);
      if (after > stamp) stamp = after;
    }
  }
  std::int64_t stored = 0;
  for (const PushedBody& b : bodies) {
    // Formatted once per body, so its history row and its current row carry the same time.
    const std::string at = format_time(stamp);
    auto done = guarded([&]() -> Result<void> {
      // The history only grows: each push adds a row, even when the content hash is unchanged. The
      // intent is written as NULL, and query_function_history passes that on as an unset field.
      SQLite::Statement h(db(c),
                          "INSERT INTO function_body_history (id, repo_id, branch, file_path, function_name, "
                          "function_kind, content_hash, body, intent, pushed_by, pushed_at) VALUES (?1, ?2, ?3, ?4, "
                          "?5, ?6, ?7, ?8, NULL, ?9, ?10)");
      h.bind(1, uuid::v4());
      h.bind(2, repo_id);
      h.bind(3, branch);
      h.bind(4, b.file_path);
      h.bind(5, b.function_name);
      h.bind(6, b.function_kind);
      h.bind(7, b.content_hash);
      h.bind(8, b.body);
      h.bind(9, user_id);
      h.bind(10, at);
      h.exec();
      // The current table holds one row per repository, branch, file and function name. A later
      // push overwrites the content, kind, pusher and time but keeps the first row's id, so that
      // id names the function on its branch and not one version of it.
      SQLite::Statement s(db(c),
                          "INSERT INTO function_bodies (id, repo_id, branch, file_path, function_name, function_kind, "
                          "content_hash, body, pushed_by, pushed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                          "ON CONFLICT(repo_id, branch, file_path, function_name) DO UPDATE SET content_hash = "
                          "excluded.content_hash, body = excluded.body, function_kind = excluded.function_kind, "
                          "pushed_by = excluded.pushed_by, pushed_at = excluded.pushed_at");
      s.bind(1, uuid::v4());
      s.bind(2, repo_id);
      s.bind(3, branch);
      s.bind(4, b.file_path);
      s.bind(5, b.function_name);
      s.bind(6, b.function_kind);
      s.bind(7, b.content_hash);
      s.bind(8, b.body);
      s.bind(9, user_id);
      s.bind(10, at);
      s.exec();
      return {};
    });
    if (done) {
      ++stored;
      // Gives the next body a later stamp of its own. pull_functions cuts its result into pages
      // and resumes strictly after a time; if bodies shared a stamp across a page border, those
      // beyond the border would be skipped. After a failure the stamp is not moved, as nothing was
      // counted under it.
      stamp += std::chrono::nanoseconds(1);
    }
  }
  return stored;
}

// Gives one page of the bodies others pushed to a branch after the given time, oldest first, so
// the last row's pushed_at can serve as the start of the next page. The time is compared as text
// and must be in the form format_time writes. The parameter hides the helper of the same name
// within this function.
Result<std::vector<FunctionRow>> pull_functions(Connection& c, const std::string& repo_id, const std::string& branch,
                                                const std::string& user_id, const std::string& since) {
  return guarded([&]() -> Result<std::vector<FunctionRow>> {
    SQLite::Statement s(db(c),
                        "SELECT fb.id, fb.file_path, fb.function_name, fb.function_kind, fb.content_hash, fb.body, "
                        "u.username, fb.pushed_at FROM function_bodies fb JOIN users u ON u.id = fb.pushed_by "
                        "WHERE fb.repo_id = ?1 AND fb.branch = ?2 AND fb.pushed_by != ?3 AND fb.pushed_at > ?4 "
                        "ORDER BY fb.pushed_at ASC LIMIT ?5");
    s.bind(1, repo_id);
    s.bind(2, branch);
    s.bind(3, user_id);
    s.bind(4, since);
    // A result of exactly this many rows may mean that more are waiting.
    s.bind(5, static_cast<std::int64_t>(kPullPage));
    std::vector<FunctionRow> rows;
    while (s.executeStep()) {
      FunctionRow r;
      r.id = text_col(s.getColumn(0));
      r.file_path = text_col(s.getColumn(1));
      r.function_name = text_col(s.getColumn(2));
      r.function_kind = text_col(s.getColumn(3));
      r.content_hash = text_col(s.getColumn(4));
      r.body = text_col(s.getColumn(5));
      r.pushed_by = text_col(s.getColumn(6));
      r.pushed_at = text_col(s.getColumn(7));
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

// Gives the time up to which a user has pulled a branch. An empty optional means no cursor is
// stored yet, which is a normal answer and differs from a failed query.
Result<std::optional<std::string>> get_sync_cursor(Connection& c, const std::string& user_id,
                                                   const std::string& repo_id, const std::string& branch) {
  return guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement s(db(c),
                        "SELECT last_pulled_at FROM sync_cursors WHERE user_id = ?1 AND repo_id = ?2 AND branch = ?3");
    s.bind(1, user_id);
    s.bind(2, repo_id);
    s.bind(3, branch);
    if (!s.executeStep()) return std::optional<std::string>{};
    return std::optional<std::string>{text_col(s.getColumn(0))};
  });
}

// Stores the cursor, one per user, repository and branch; the last write stands. The text should
// be in the stored form, since count_sync_pending_for_heartbeat compares it with push times as
// text and push_function_bodies parses the greatest one to place its next stamp.
Result<void> upsert_sync_cursor(Connection& c, const std::string& user_id, const std::string& repo_id,
                                const std::string& branch, const std::string& last_pulled_at) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO sync_cursors (id, user_id, repo_id, branch, last_pulled_at) VALUES (?1, ?2, ?3, "
                        "?4, ?5) ON CONFLICT(user_id, repo_id, branch) DO UPDATE SET last_pulled_at = "
                        "excluded.last_pulled_at");
    s.bind(1, uuid::v4());
    s.bind(2, user_id);
    s.bind(3, repo_id);
    s.bind(4, branch);
    s.bind(5, last_pulled_at);
    s.exec();
    return {};
  });
}

// Uses the conditions of pull_functions without its page limit, so it tells how much is left in
// total when called with the same time. The text form of the time matters here too.
Result<std::int64_t> count_pending_sync(Connection& c, const std::string& repo_id, const std::string& branch,
                                        const std::string& user_id, const std::string& since) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(*) FROM function_bodies WHERE repo_id = ?1 AND branch = ?2 AND pushed_by != ?3 "
                        "AND pushed_at > ?4");
    s.bind(1, repo_id);
    s.bind(2, branch);
    s.bind(3, user_id);
    s.bind(4, since);
    return count(s);
  });
}

// Counts the current bodies, the caller's own included. A function pushed three times counts once,
// because the table keeps a single row for it.
Result<std::int64_t> count_total_functions(Connection& c, const std::string& repo_id, const std::string& branch) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c), "SELECT COUNT(*) FROM function_bodies WHERE repo_id = ?1 AND branch = ?2");
    s.bind(1, repo_id);
    s.bind(2, branch);
    return count(s);
  });
}

// Counts the different users with a push in the last five minutes. It reads the current table,
// where a row names its latest pusher, so a user whose functions have all been pushed again by
// someone else no longer counts, however recent the first push was.
Result<std::int64_t> count_active_pushers(Connection& c, const std::string& repo_id, const std::string& branch) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c),
                        "SELECT COUNT(DISTINCT pushed_by) FROM function_bodies WHERE repo_id = ?1 AND branch = ?2 "
                        "AND pushed_at > ?3");
    s.bind(1, repo_id);
    s.bind(2, branch);
    s.bind(3, since(c, std::chrono::minutes(5)));
    return count(s);
  });
}

// Stores the latest scaffold of a file, one row per repository, branch and path. Unlike function
// bodies, a replaced scaffold leaves no history row behind.
Result<void> upsert_scaffold(Connection& c, const std::string& repo_id, const std::string& branch,
                             const std::string& file_path, const std::string& content_hash, const std::string& content,
                             const std::string& file_type, const std::string& user_id) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement s(db(c),
                        "INSERT INTO file_scaffolds (id, repo_id, branch, file_path, content_hash, content, file_type, "
                        "pushed_by, pushed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(repo_id, "
                        "branch, file_path) DO UPDATE SET content_hash = excluded.content_hash, content = "
                        "excluded.content, file_type = excluded.file_type, pushed_by = excluded.pushed_by, pushed_at "
                        "= excluded.pushed_at");
    s.bind(1, uuid::v4());
    s.bind(2, repo_id);
    s.bind(3, branch);
    s.bind(4, file_path);
    s.bind(5, content_hash);
    s.bind(6, content);
    s.bind(7, file_type);
    s.bind(8, user_id);
    // The plain clock is enough here: scaffolds are pulled whole, without a cursor or pages, so
    // equal stamps lose nothing.
    s.bind(9, c.now());
    s.exec();
    return {};
  });
}

// Gives the scaffolds on a branch that others pushed last, newest first. There is no starting
// time, so each call returns the full set, and a file disappears from a user's result once that
// user is its latest pusher.
Result<std::vector<ScaffoldRow>> pull_scaffolds(Connection& c, const std::string& repo_id, const std::string& branch,
                                                const std::string& user_id) {
  return guarded([&]() -> Result<std::vector<ScaffoldRow>> {
    SQLite::Statement s(db(c),
                        "SELECT s.file_path, s.content_hash, s.content, s.file_type, u.username, s.pushed_at FROM "
                        "file_scaffolds s JOIN users u ON s.pushed_by = u.id WHERE s.repo_id = ?1 AND s.branch = ?2 "
                        "AND s.pushed_by != ?3 ORDER BY s.pushed_at DESC");
    s.bind(1, repo_id);
    s.bind(2, branch);
    s.bind(3, user_id);
    std::vector<ScaffoldRow> rows;
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5))});
    return rows;
  });
}

// Adds an entry and gives back its id; an equal question is not looked for. Without a repository
// the entry belongs to the whole organisation, and query_knowledge then shows it under a filter
// for whichever repository. The tags are stored as the text they arrive in.
Result<std::string> store_knowledge(Connection& c, const std::string& org_id, const std::optional<std::string>& repo_id,
                                    const std::string& user_id, const std::string& category,
                                    const std::string& question, const std::string& answer, const std::string& source,
                                    const std::string& tags_json) {
  return guarded([&]() -> Result<std::string> {
    SQLite::Statement s(db(c),
                        "INSERT INTO team_knowledge (id, org_id, repo_id, user_id, category, question, answer, source, "
                        "tags, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    std::string id = uuid::v4();
    // Shared by both time columns, so a new entry has equal creation and update times.
    const std::string now = c.now();
    s.bind(1, id);
    s.bind(2, org_id);
    bind_opt(s, 3, repo_id);
    s.bind(4, user_id);
    s.bind(5, category);
    s.bind(6, question);
    s.bind(7, answer);
    s.bind(8, source);
    s.bind(9, tags_json);
    s.bind(10, now);
    s.bind(11, now);
    s.exec();
    return id;
  });
}

// Lists an organisation's entries, most upvoted first and newer ones first among equals. The
// filters are optional and narrow the result together.
Result<std::vector<KnowledgeRow>> query_knowledge(Connection& c, const std::string& org_id,
                                                  const KnowledgeFilter& filter) {
  return guarded([&]() -> Result<std::vector<KnowledgeRow>> {
    // Assembled from fixed pieces only; every value is bound.
    std::string sql =
        "SELECT k.id, k.org_id, k.repo_id, k.user_id, u.username, k.category, k.question, k.answer, k.source, k.tags, "
        "k.upvotes, k.created_at FROM team_knowledge k JOIN users u ON k.user_id = u.id WHERE k.org_id = ?1";
    // Each optional piece has its own fixed number, so leaving one out does not shift the others.
    // Each bind below repeats the condition of its piece.
    if (filter.category) sql += " AND k.category = ?2";
    // Entries without a repository pass this filter as well, since they apply across the
    // organisation.
    if (filter.repo_id) sql += " AND (k.repo_id = ?3 OR k.repo_id IS NULL)";
    if (filter.search) sql += " AND (k.question LIKE ?4 OR k.answer LIKE ?4 OR k.tags LIKE ?4)";
    sql += " ORDER BY k.upvotes DESC, k.created_at DESC LIMIT ?5";
    SQLite::Statement s(db(c), sql);
    s.bind(1, org_id);
    if (filter.category) s.bind(2, *filter.category);
    if (filter.repo_id) s.bind(3, *filter.repo_id);
    // One bound value serves the question, the answer and the tags: lock becomes %lock% and
    // matches wherever the word occurs in one of them. Percent signs and underscores within the
    // search act as LIKE wildcards.
    if (filter.search) s.bind(4, "%" + *filter.search + "%");
    s.bind(5, filter.limit);
    std::vector<KnowledgeRow> rows;
    while (s.executeStep()) {
      KnowledgeRow r;
      r.id = text_col(s.getColumn(0));
      r.org_id = text_col(s.getColumn(1));
      if (!s.getColumn(2).isNull()) r.repo_id = text_col(s.getColumn(2));
      r.user_id = text_col(s.getColumn(3));
      r.username = text_col(s.getColumn(4));
      r.category = text_col(s.getColumn(5));
      r.question = text_col(s.getColumn(6));
      r.answer = text_col(s.getColumn(7));
      r.source = text_col(s.getColumn(8));
      r.tags = text_col(s.getColumn(9));
      r.upvotes = s.getColumn(10).getInt64();
      r.created_at = text_col(s.getColumn(11));
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

// Adds one vote and gives the number of rows changed, 0 when the id is unknown or belongs to
// another organisation. The addition happens inside the UPDATE, so two connections voting at once
// cannot overwrite each other's count. Who voted is not recorded, so repeated calls keep adding.
Result<std::int64_t> upvote_knowledge(Connection& c, const std::string& id, const std::string& org_id) {
  return guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement s(db(c), "UPDATE team_knowledge SET upvotes = upvotes + 1 WHERE id = ?1 AND org_id = ?2");
    s.bind(1, id);
    s.bind(2, org_id);
    return static_cast<std::int64_t>(s.exec());
  });
}

// Lists past pushes in a repository, newest first. There is no condition on the branch, so
// versions from different branches appear mixed, in order of time.
Result<std::vector<FunctionHistoryRow>> query_function_history(Connection& c, const std::string& repo_id,
                                                               const HistoryFilter& filter) {
  return guarded([&]() -> Result<std::vector<FunctionHistoryRow>> {
    std::string sql = "SELECT h.id, h.file_path, h.function_name, h.function_kind, h.content_hash, h.intent, "
                      "u.username, h.pushed_at, ";
    // NULL holds the place of the body when it is not wanted, which saves reading large texts and
    // keeps the column numbers below the same in both cases.
    sql += filter.with_bodies ? "h.body" : "NULL";
    sql += " FROM function_body_history h JOIN users u ON h.pushed_by = u.id WHERE h.repo_id = ?1";
    if (filter.file_path) sql += " AND h.file_path = ?2";
    if (filter.function_name) sql += " AND h.function_name = ?3";
    sql += " ORDER BY h.pushed_at DESC LIMIT ?4";
    SQLite::Statement s(db(c), sql);
    s.bind(1, repo_id);
    if (filter.file_path) s.bind(2, *filter.file_path);
    if (filter.function_name) s.bind(3, *filter.function_name);
    s.bind(4, filter.limit);
    std::vector<FunctionHistoryRow> rows;
    while (s.executeStep()) {
      FunctionHistoryRow r;
      r.id = text_col(s.getColumn(0));
      r.file_path = text_col(s.getColumn(1));
      r.function_name = text_col(s.getColumn(2));
      r.function_kind = text_col(s.getColumn(3));
      r.content_hash = text_col(s.getColumn(4));
      if (!s.getColumn(5).isNull()) r.intent = text_col(s.getColumn(5));
      r.username = text_col(s.getColumn(6));
      r.pushed_at = text_col(s.getColumn(7));
      // Left unset when bodies were not asked for, so an unset body does not mean an empty
      // function.
      if (!s.getColumn(8).isNull()) r.body = text_col(s.getColumn(8));
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

// Gives the complete current state of a branch, including the bodies a user pushed personally,
// with no starting time and no page limit. File and function name are unique together within a
// branch, so the order is the same from call to call.
Result<std::vector<FunctionRow>> pull_all_functions_on_branch(Connection& c, const std::string& repo_id,
                                                              const std::string& branch) {
  return guarded([&]() -> Result<std::vector<FunctionRow>> {
    SQLite::Statement s(db(c),
                        "SELECT fb.id, fb.file_path, fb.function_name, fb.function_kind, fb.content_hash, fb.body, "
                        "u.username, fb.pushed_at FROM function_bodies fb JOIN users u ON u.id = fb.pushed_by "
                        "WHERE fb.repo_id = ?1 AND fb.branch = ?2 ORDER BY fb.file_path, fb.function_name");
    s.bind(1, repo_id);
    s.bind(2, branch);
    std::vector<FunctionRow> rows;
    // Filled by position here, while pull_functions fills the same struct by name; a reordered
    // FunctionRow would need this list changed.
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5)),
                      text_col(s.getColumn(6)), text_col(s.getColumn(7))});
    return rows;
  });
}

// The scaffold counterpart of pull_all_functions_on_branch: the files of a branch whoever pushed
// them, ordered by path, where pull_scaffolds leaves out the caller's own.
Result<std::vector<ScaffoldRow>> pull_all_scaffolds_on_branch(Connection& c, const std::string& repo_id,
                                                              const std::string& branch) {
  return guarded([&]() -> Result<std::vector<ScaffoldRow>> {
    SQLite::Statement s(db(c),
                        "SELECT s.file_path, s.content_hash, s.content, s.file_type, u.username, s.pushed_at FROM "
                        "file_scaffolds s JOIN users u ON s.pushed_by = u.id WHERE s.repo_id = ?1 AND s.branch = ?2 "
                        "ORDER BY s.file_path");
    s.bind(1, repo_id);
    s.bind(2, branch);
    std::vector<ScaffoldRow> rows;
    while (s.executeStep())
      rows.push_back({text_col(s.getColumn(0)), text_col(s.getColumn(1)), text_col(s.getColumn(2)),
                      text_col(s.getColumn(3)), text_col(s.getColumn(4)), text_col(s.getColumn(5))});
    return rows;
  });
}

}  // namespace zelk::host_db
