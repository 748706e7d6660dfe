#pragma once
// The statements of the host's live routes: live sessions, events and the
// impact alerts drawn from them, presence and team messages. Every value is
// bound; times are stored in the form of format_time, so a window is a text
// comparison against a bound written the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_db/host_db.hpp"
#include "zelk/error.hpp"

namespace zelk::host_db {

// ---- live sessions ----
// Inserts the user's session for the repository, or refreshes its branch,
// active functions and last heartbeat (id, organisation and start stay).
Result<void> upsert_live_session(Connection& c, const std::string& user_id, const std::string& org_id,
                                 const std::string& repo_id, const std::string& branch,
                                 const std::string& active_functions);

struct PresenceRow {
  std::string user_id;
  std::string username;
  std::string branch;
  std::string repo;
  std::string active_functions;
  std::string last_seen;
  std::string started_at;
};
// Sessions of the organisation heard from within two minutes, newest first.
Result<std::vector<PresenceRow>> get_presence(Connection& c, const std::string& org_id,
                                              const std::optional<std::string>& repo_full_name);

// ---- events and impact alerts ----
Result<void> insert_live_event(Connection& c, const std::string& user_id, const std::string& repo_id,
                               const std::string& branch, const std::string& file_path, const std::string& changes);
struct FoundEvent {
  std::string user_id;
  std::string branch;
  std::string file_path;
  std::string changes;
};
// Other users' events of the last 24 hours on other branches whose stored
// changes mention the name (a coarse filter; the caller tests exactly).
Result<std::vector<FoundEvent>> find_impacted_events(Connection& c, const std::string& repo_id,
                                                     const std::string& user_id, const std::string& branch,
                                                     const std::string& function_name);
// Open alerts for this repository, pair of users and source function.
Result<std::int64_t> count_existing_alerts(Connection& c, const std::string& repo_id,
                                           const std::string& source_user_id, const std::string& affected_user_id,
                                           const std::string& source_function);
Result<void> insert_impact_alert(Connection& c, const std::string& repo_id, const std::string& source_user_id,
                                 const std::string& source_branch, const std::string& source_function,
                                 const std::string& affected_user_id, const std::string& affected_branch,
                                 const std::string& affected_functions, const std::string& impact_type);
struct ImpactRow {
  std::string id;
  std::string source_user;
  std::string source_branch;
  std::string source_function;
  std::string affected_functions;
  std::string impact_type;
  std::string created_at;
};
// The user's open alerts on repositories of the organisation, newest
// first, at most 50. An alert belongs to its repository's organisation: a
// token of another one, though the same user holds it, neither shows,
// counts nor resolves it.
Result<std::vector<ImpactRow>> get_impacts(Connection& c, const std::string& user_id, const std::string& org_id,
                                           const std::optional<std::string>& repo_full_name);
// Marks the alert resolved when it is addressed to the user and lies in the
// organisation; the rows changed.
Result<std::int64_t> resolve_impact(Connection& c, const std::string& alert_id, const std::string& user_id,
                                    const std::string& org_id);
Result<std::int64_t> count_pending_impacts(Connection& c, const std::string& user_id, const std::string& org_id);
struct ActivityRow {
  std::string id;
  std::string user;
  std::string branch;
  std::string file_path;
  std::string changes;
  std::string created_at;
};
// The organisation's newest 100 events.
Result<std::vector<ActivityRow>> get_activity(Connection& c, const std::string& org_id);

// ---- team messages ----
Result<std::string> send_message(Connection& c, const std::string& repo_id, const std::string& org_id,
                                 const std::string& from_user_id, const std::optional<std::string>& to_user_id,
                                 const std::string& branch, const std::string& message, bool is_agent);
struct MessageRow {
  std::string id;
  std::string from;
  std::optional<std::string> to;
  std::string branch;
  std::string message;
  bool is_agent = false;
  std::string created_at;
};
// What the reader may see (to everyone, to the reader, from the reader),
// newest first; the limit is capped at 100 (a negative one means none).
Result<std::vector<MessageRow>> get_messages(Connection& c, const std::string& org_id, const std::string& user_id,
                                             const std::optional<std::string>& repo_full_name, std::int64_t limit);
// Adds the reader to each message's `read_by` once; failures are skipped.
void mark_messages_read(Connection& c, const std::vector<std::string>& ids, const std::string& user_id);
// Messages of the last 24 hours in the repository, from others, to everyone
// or to the user, that the user has not listed.
Result<std::int64_t> count_unread_messages(Connection& c, const std::string& user_id, const std::string& repo_id);

// ---- function bodies ----
// Stores the pushed bodies of one branch in order, each in the history and
// as the branch's current body of that function; the count stored. Each gets
// a push time later than every stored push of the branch, so a pull cursor
// at one push time never hides another body pushed at the same instant.
struct PushedBody {
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::string body;
};
std::int64_t push_function_bodies(Connection& c, const std::string& repo_id, const std::string& branch,
                                  const std::vector<PushedBody>& bodies, const std::string& user_id);
struct FunctionRow {
  std::string id;
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::string body;
  std::string pushed_by;  // the pusher's username
  std::string pushed_at;
};
constexpr std::size_t kPullPage = 200;
// Others' current bodies of the branch pushed after `since`, oldest first,
// at most kPullPage.
Result<std::vector<FunctionRow>> pull_functions(Connection& c, const std::string& repo_id, const std::string& branch,
                                                const std::string& user_id, const std::string& since);
// Every current body of the branch, by path and name (the merge view).
Result<std::vector<FunctionRow>> pull_all_functions_on_branch(Connection& c, const std::string& repo_id,
                                                              const std::string& branch);
Result<std::optional<std::string>> get_sync_cursor(Connection& c, const std::string& user_id,
                                                   const std::string& repo_id, const std::string& branch);
Result<void> upsert_sync_cursor(Connection& c, const std::string& user_id, const std::string& repo_id,
                                const std::string& branch, const std::string& last_pulled_at);
Result<std::int64_t> count_pending_sync(Connection& c, const std::string& repo_id, const std::string& branch,
                                        const std::string& user_id, const std::string& since);
Result<std::int64_t> count_total_functions(Connection& c, const std::string& repo_id, const std::string& branch);
// Distinct pushers of the branch within the last five minutes.
Result<std::int64_t> count_active_pushers(Connection& c, const std::string& repo_id, const std::string& branch);
// Bodies others pushed to the branch since the user's last pull.
Result<std::int64_t> count_sync_pending_for_heartbeat(Connection& c, const std::string& repo_id,
                                                      const std::string& branch, const std::string& user_id);

struct FunctionHistoryRow {
  std::string id;
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::optional<std::string> intent;
  std::string username;
  std::string pushed_at;
  std::optional<std::string> body;  // only when asked for
};
struct HistoryFilter {
  std::optional<std::string> file_path;
  std::optional<std::string> function_name;
  std::int64_t limit = 50;  // 0 gives none, a negative one all
  bool with_bodies = false;
};
// The repository's pushes, newest first, across branches.
Result<std::vector<FunctionHistoryRow>> query_function_history(Connection& c, const std::string& repo_id,
                                                               const HistoryFilter& filter);

// ---- team knowledge ----
Result<std::string> store_knowledge(Connection& c, const std::string& org_id, const std::optional<std::string>& repo_id,
                                    const std::string& user_id, const std::string& category,
                                    const std::string& question, const std::string& answer, const std::string& source,
                                    const std::string& tags_json);
struct KnowledgeRow {
  std::string id;
  std::string org_id;
  std::optional<std::string> repo_id;
  std::string user_id;
  std::string username;
  std::string category;
  std::string question;
  std::string answer;
  std::string source;
  std::string tags;  // the stored JSON text
  std::int64_t upvotes = 0;
  std::string created_at;
};
struct KnowledgeFilter {
  std::optional<std::string> search;
  std::optional<std::string> category;
  std::optional<std::string> repo_id;  // that repository's entries and the organisation-wide ones
  std::int64_t limit = 20;
};
// The organisation's entries that pass the filter, most upvoted first.
Result<std::vector<KnowledgeRow>> query_knowledge(Connection& c, const std::string& org_id,
                                                  const KnowledgeFilter& filter);
// Raises the entry of the organisation by one; the rows raised.
Result<std::int64_t> upvote_knowledge(Connection& c, const std::string& id, const std::string& org_id);

// ---- file scaffolds ----
// Inserts the scaffold, or replaces the one of the same repository, branch
// and path (the last push wins, the row keeps its first id).
Result<void> upsert_scaffold(Connection& c, const std::string& repo_id, const std::string& branch,
                             const std::string& file_path, const std::string& content_hash, const std::string& content,
                             const std::string& file_type, const std::string& user_id);
struct ScaffoldRow {
  std::string file_path;
  std::string content_hash;
  std::string content;
  std::string file_type;
  std::string pushed_by;  // the last pusher's username
  std::string pushed_at;
};
// The branch's scaffolds whose last pusher is someone else, newest first.
Result<std::vector<ScaffoldRow>> pull_scaffolds(Connection& c, const std::string& repo_id, const std::string& branch,
                                                const std::string& user_id);

// Every scaffold of the branch, by path (the merge view).
Result<std::vector<ScaffoldRow>> pull_all_scaffolds_on_branch(Connection& c, const std::string& repo_id,
                                                              const std::string& branch);

}  // namespace zelk::host_db
