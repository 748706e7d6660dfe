#pragma once
// The request and query records of the host's live routes, the stored JSON
// forms of change lists and active-function lists, and the readers that
// turn a body or a query string into a record or into the refusal to send.
//
// Bodies: 415 without a JSON content type; 400 "Failed to parse the request
// body as JSON: ..." for text that is not one JSON value (nesting past 127
// levels included) or an array form with values past its last member; 422
// "Failed to deserialize the JSON body into the target type: ..." for a
// value that does not fit. The failure names where it lies:
// "events[0].changes[2].kind: invalid type: ... at line 1 column 90".
// Query strings: 400 "Failed to deserialize query string: ...".

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/httpd.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::host {

struct FunctionChangeData {
  std::string name;
  std::string kind;
  std::string change_type;
  std::optional<std::string> old_hash;
  std::optional<std::string> new_hash;
  std::optional<std::vector<std::string>> dependencies;
};
struct LiveEventData {
  std::optional<std::string> event_id;
  std::string branch;
  std::string file_path;
  std::vector<FunctionChangeData> changes;
};
struct LiveEventsRequest {
  std::string repo_full_name;
  std::vector<LiveEventData> events;
};
struct ResolveAlertRequest {
  std::string alert_id;
};
struct ActiveFunctionData {
  std::string name;
  std::string kind;
  std::string file_path;
  std::optional<std::string> change_type;
};
struct HeartbeatRequest {
  std::string repo_full_name;
  std::string branch;
  std::optional<std::vector<ActiveFunctionData>> active_functions;
};
struct SendMessageRequest {
  std::string repo_full_name;
  std::string branch;
  std::string message;
  std::optional<std::string> to;
};

struct SyncFunctionBody {
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::string body;
};
struct SyncPushRequest {
  std::string repo_full_name;
  std::string branch;
  std::vector<SyncFunctionBody> functions;
};

struct ScaffoldPayload {
  std::string file_path;
  std::string content_hash;
  std::string content;
  std::string file_type;
};
struct ScaffoldPushRequest {
  std::string repo_full_name;
  std::string branch;
  std::vector<ScaffoldPayload> scaffolds;
};

struct StoreKnowledgeRequest {
  std::optional<std::string> repo_full_name;
  std::optional<std::string> category;
  std::string question;
  std::string answer;
  std::string source = "agent";
  std::vector<std::string> tags;
};

struct CreateZoneRequest {
  std::string repo_full_name;
  std::vector<std::string> patterns;
  std::string mode = "warn";
  std::optional<std::string> label;
};

const json::Record<ScaffoldPushRequest>& scaffold_push_record();
const json::Record<StoreKnowledgeRequest>& store_knowledge_record();
const json::Record<FunctionChangeData>& function_change_record();
const json::Record<SyncPushRequest>& sync_push_record();
const json::Record<LiveEventData>& live_event_record();
const json::Record<LiveEventsRequest>& live_events_request_record();
const json::Record<ResolveAlertRequest>& resolve_alert_record();
const json::Record<ActiveFunctionData>& active_function_record();
const json::Record<HeartbeatRequest>& heartbeat_record();
const json::Record<SendMessageRequest>& send_message_record();
const json::Record<CreateZoneRequest>& create_zone_record();
// A zone body: its array form of two or three values, the defaulted `mode`
// given or not, is short of the label and reads "invalid length 3".
std::expected<CreateZoneRequest, httpd::Response> read_create_zone(const httpd::Request& request);

// The stored forms: compact arrays, every key present, absent values null.
std::string write_changes(const std::vector<FunctionChangeData>& changes);
std::string write_active_functions(const std::vector<ActiveFunctionData>& functions);
// A stored change list; text that does not read gives an empty list.
std::vector<FunctionChangeData> read_stored_changes(std::string_view text);

// ---- readers ----

// The body as one JSON value (content type, syntax, depth).
std::expected<json::Node, httpd::Response> live_body_node(const httpd::Request& request);
// The failure of a record read, as the refusal to send.
httpd::Response record_refusal(const Error& error);

template <class R>
std::expected<R, httpd::Response> read_live_body(const httpd::Request& request, const json::Record<R>& record) {
  auto node = live_body_node(request);
  if (!node) return std::unexpected(std::move(node.error()));
  json::KeyPath path;
  auto value = record.read(*node);
  if (!value) return std::unexpected(record_refusal(path.prefixed(std::move(value.error()))));
  return std::move(*value);
}

// A query string read against the names a record knows: unknown names are
// skipped, a name given twice is refused. Absent names stay absent; a name
// with an empty value is present and empty.
using QueryValues = std::map<std::string, std::string, std::less<>>;
std::expected<QueryValues, httpd::Response> read_query(const httpd::Request& request,
                                                       std::initializer_list<std::string_view> names);
std::optional<std::string> query_text(const QueryValues& values, std::string_view name);
// A signed 64-bit decimal value, or the refusal naming the key.
std::expected<std::optional<std::int64_t>, httpd::Response> query_i64(const QueryValues& values,
                                                                      std::string_view name);
// A yes/no value written "true" or "false".
std::expected<std::optional<bool>, httpd::Response> query_bool(const QueryValues& values, std::string_view name);
// Parses like a decimal i64 field of a query string; the error is the
// parser's message ("invalid digit found in string").
Result<std::int64_t> parse_query_i64(std::string_view text);

}  // namespace zelk::host
