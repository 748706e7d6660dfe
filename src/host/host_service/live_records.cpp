// The live routes' records and their readers.

#include "host/host_service/live_records.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "zelk/text.hpp"

namespace zelk::host {

namespace {

using json::Need;
using json::Node;

// Every live record also reads as an array of its values; values past the
// last member are text after the record, a syntax failure.
constexpr json::RecordShape shape(std::string_view name) {
  // In practice `["a","b"]` for the one-member ResolveAlertRequest is answered with 400, while
  // `[5]`, a value of the wrong type, is answered with 422.
  return {.type_name = name, .array_form = true, .surplus_is_trailing = true};
}

// Turns a record into a reader for a list of such records. The lambdas keep a reference, so the
// record must outlive the reader; the callers here pass function-local statics for that reason.
template <class R>
auto list_of(const json::Record<R>& record) {
  return [&record](const Node& n) { return json::as_list(n, [&record](const Node& item) { return record.read(item); }); };
}
// The writing counterpart of list_of, with the same lifetime rule. An empty vector gives an empty
// array, not null.
template <class R>
auto write_list(const json::Record<R>& record) {
  return [&record](const std::vector<R>& values) {
    Json out = Json::array();
    for (const R& v : values) out.push_back(record.write(v));
    return out;
  };
}

// Parameters and letter case do not count: "Application/JSON; charset=utf-8" passes, as does
// "application/problem+json", but "text/json" does not.
bool json_content_type(std::string_view value) {
  auto semi = value.find(';');
  std::string mime(text::trim_ascii(value.substr(0, semi)));
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char may hold.
  std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
  if (mime == "application/json") return true;
  return mime.starts_with("application/") && mime.ends_with("+json");
}

// The result -1 marks a character that is no hex digit; form_decode tests for it before it
// combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' is a space, %XX a byte; a malformed escape stays as it
// stands, and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so "%2B"
      // yields a plus sign and not a space.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      // For a malformed escape such as "%zz" this copies just the percent sign, and the characters
      // after it are handled in their own turns.
      out.push_back(c);
    }
  }
  // The UTF-8 check waits for the whole text because one character can span several escapes, as in
  // "%C3%A9".
  return json::utf8_lossy(out);
}

httpd::Response query_refusal(const std::string& text) {
  return httpd::Response::text(400, "Failed to deserialize query string: " + text);
}

}  // namespace

// The order of the fields is the order of values in the array form, so moving a field changes what
// such a body means. The key names also appear in the stored change lists. The record is built on
// the first call, and later calls return the same object.
const json::Record<FunctionChangeData>& function_change_record() {
  using F = FunctionChangeData;
  static const json::Record<F> r{shape("struct FunctionChangeData"),
                                 {json::field("name", &F::name, json::as_text, Need::required),
                                  json::field("kind", &F::kind, json::as_text, Need::required),
                                  json::field("change_type", &F::change_type, json::as_text, Need::required),
                                  json::nullable("old_hash", &F::old_hash, json::as_text),
                                  json::nullable("new_hash", &F::new_hash, json::as_text),
                                  json::nullable("dependencies", &F::dependencies, json::text_list)}};
  return r;
}

const json::Record<LiveEventData>& live_event_record() {
  using E = LiveEventData;
  // Calling function_change_record inside the initialiser completes the inner record first. It is
  // therefore also destroyed after this one, which keeps the references held by the list reader
  // and writer valid.
  static const json::Record<E> r{
      shape("struct LiveEventData"),
      {json::nullable("event_id", &E::event_id, json::as_text),
       json::field("branch", &E::branch, json::as_text, Need::required),
       json::field("file_path", &E::file_path, json::as_text, Need::required),
       json::field("changes", &E::changes, list_of(function_change_record()), Need::required,
                   write_list(function_change_record()))}};
  return r;
}

const json::Record<LiveEventsRequest>& live_events_request_record() {
  using L = LiveEventsRequest;
  // The nesting goes from request to events to changes, each level read by the record of the level
  // below.
  static const json::Record<L> r{
      shape("struct LiveEventsRequest"),
      {json::field("repo_full_name", &L::repo_full_name, json::as_text, Need::required),
       json::field("events", &L::events, list_of(live_event_record()), Need::required,
                   write_list(live_event_record()))}};
  return r;
}

const json::Record<ResolveAlertRequest>& resolve_alert_record() {
  static const json::Record<ResolveAlertRequest> r{
      shape("struct ResolveAlertRequest"),
      {json::field("alert_id", &ResolveAlertRequest::alert_id, json::as_text, Need::required)}};
  return r;
}

// Here change_type may be absent or null, whereas FunctionChangeData requires it, so the two
// records cannot stand in for each other.
const json::Record<ActiveFunctionData>& active_function_record() {
  using A = ActiveFunctionData;
  static const json::Record<A> r{shape("struct ActiveFunctionData"),
                                 {json::field("name", &A::name, json::as_text, Need::required),
                                  json::field("kind", &A::kind, json::as_text, Need::required),
                                  json::field("file_path", &A::file_path, json::as_text, Need::required),
                                  json::nullable("change_type", &A::change_type, json::as_text)}};
  return r;
}

const json::Record<HeartbeatRequest>& heartbeat_record() {
  using H = HeartbeatRequest;
  // A heartbeat without active_functions leaves the optional empty, which stays distinct from a
  // list that was sent with no entries.
  static const json::Record<H> r{
      shape("struct HeartbeatRequest"),
      {json::field("repo_full_name", &H::repo_full_name, json::as_text, Need::required),
       json::field("branch", &H::branch, json::as_text, Need::required),
       json::nullable("active_functions", &H::active_functions, list_of(active_function_record()),
                      write_list(active_function_record()))}};
  return r;
}

const json::Record<SendMessageRequest>& send_message_record() {
  using S = SendMessageRequest;
  // Without `to` the message still reads, and the optional is left empty for the route to
  // interpret.
  static const json::Record<S> r{shape("struct SendMessageRequest"),
                                 {json::field("repo_full_name", &S::repo_full_name, json::as_text, Need::required),
                                  json::field("branch", &S::branch, json::as_text, Need::required),
                                  json::field("message", &S::message, json::as_text, Need::required),
                                  json::nullable("to", &S::to, json::as_text)}};
  return r;
}

const json::Record<SyncPushRequest>& sync_push_record() {
  using B = SyncFunctionBody;
  // This record must be static although it serves just this function: the reader and writer stored
  // in `r` refer to it on later calls.
  static const json::Record<B> body{shape("struct SyncFunctionBody"),
                                    {json::field("file_path", &B::file_path, json::as_text, Need::required),
                                     json::field("function_name", &B::function_name, json::as_text, Need::required),
                                     json::field("function_kind", &B::function_kind, json::as_text, Need::required),
                                     json::field("content_hash", &B::content_hash, json::as_text, Need::required),
                                     json::field("body", &B::body, json::as_text, Need::required)}};
  using P = SyncPushRequest;
  static const json::Record<P> r{shape("struct SyncPushRequest"),
                                 {json::field("repo_full_name", &P::repo_full_name, json::as_text, Need::required),
                                  json::field("branch", &P::branch, json::as_text, Need::required),
                                  json::field("functions", &P::functions, list_of(body), Need::required,
                                              write_list(body))}};
  return r;
}

const json::Record<ScaffoldPushRequest>& scaffold_push_record() {
  using S = ScaffoldPayload;
  // Static for the same reason as the body record in sync_push_record: `r` keeps references to it.
  static const json::Record<S> one{shape("struct ScaffoldPayload"),
                                   {json::field("file_path", &S::file_path, json::as_text, Need::required),
                                    json::field("content_hash", &S::content_hash, json::as_text, Need::required),
                                    json::field("content", &S::content, json::as_text, Need::required),
                                    json::field("file_type", &S::file_type, json::as_text, Need::required)}};
  using P = ScaffoldPushRequest;
  static const json::Record<P> r{shape("struct ScaffoldPushRequest"),
                                 {json::field("repo_full_name", &P::repo_full_name, json::as_text, Need::required),
                                  json::field("branch", &P::branch, json::as_text, Need::required),
                                  json::field("scaffolds", &P::scaffolds, list_of(one), Need::required,
                                              write_list(one))}};
  return r;
}

const json::Record<StoreKnowledgeRequest>& store_knowledge_record() {
  using K = StoreKnowledgeRequest;
  json::RecordShape sh = shape("struct StoreKnowledgeRequest");
  // `source` and `tags` may be left off the end of the array form.
  sh.min_values = 4;
  // The array `[null,null,"q","a"]` is enough: `source` then keeps its default "agent" and `tags`
  // stays empty. In the object form, leaving those two keys out has the same effect.
  static const json::Record<K> r{sh,
                                 {json::nullable("repo_full_name", &K::repo_full_name, json::as_text),
                                  json::nullable("category", &K::category, json::as_text),
                                  json::field("question", &K::question, json::as_text, Need::required),
                                  json::field("answer", &K::answer, json::as_text, Need::required),
                                  json::field("source", &K::source, json::as_text),
                                  json::field("tags", &K::tags, json::text_list)}};
  return r;
}

// Bodies reach this record through read_create_zone, which first turns away arrays of two or three
// values.
const json::Record<CreateZoneRequest>& create_zone_record() {
  using Z = CreateZoneRequest;
  // `mode` takes "warn" when absent; null is a value of the wrong type.
  static const json::Record<Z> r{shape("struct CreateZoneRequest"),
                                 {json::field("repo_full_name", &Z::repo_full_name, json::as_text, Need::required),
                                  json::field("patterns", &Z::patterns, json::text_list, Need::required),
                                  json::field("mode", &Z::mode, json::as_text),
                                  json::nullable("label", &Z::label, json::as_text)}};
  return r;
}

// Follows the steps of read_live_body with a length check between parsing and reading, so a change
// to one of them usually belongs in the other.
std::expected<CreateZoneRequest, httpd::Response> read_create_zone(const httpd::Request& request) {
  auto node = live_body_node(request);
  if (!node) return std::unexpected(std::move(node.error()));
  if (node->kind == Node::Kind::Array && (node->items.size() == 2 || node->items.size() == 3))
    return std::unexpected(record_refusal(
        json::at(Error{"invalid length 3, expected struct CreateZoneRequest with 4 elements", {}}, node->end)));
  // The path must exist before the read starts; afterwards it puts the location of the failing
  // value in front of the message.
  json::KeyPath path;
  auto value = create_zone_record().read(*node);
  if (!value) return std::unexpected(record_refusal(path.prefixed(std::move(value.error()))));
  return std::move(*value);
}

// Uses the record that read_stored_changes reads with. Renaming a required key there would make
// lists stored under the old name come back empty.
std::string write_changes(const std::vector<FunctionChangeData>& changes) {
  return json::dump(write_list(function_change_record())(changes));
}

// This is the writer that the heartbeat record uses for its active_functions field, so the stored
// text and that field have the same form.
std::string write_active_functions(const std::vector<ActiveFunctionData>& functions) {
  return json::dump(write_list(active_function_record())(functions));
}

// One item that does not fit empties the whole list; no partial result is returned. Callers cannot
// tell a failed read from a list that was stored empty.
std::vector<FunctionChangeData> read_stored_changes(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return {};
  auto list = list_of(function_change_record())(*node);
  if (!list) return {};
  return std::move(*list);
}

std::expected<json::Node, httpd::Response> live_body_node(const httpd::Request& request) {
  // The content type is settled before the body is parsed, so a missing or different type gives
  // 415 even when the body is also malformed.
  auto type = request.header("content-type");
  if (!type || !json_content_type(*type))
    return std::unexpected(httpd::Response::text(415, "Expected request with `Content-Type: application/json`"));
  auto node = json::parse_node(request.body, {.max_depth = 127});
  if (!node)
    return std::unexpected(
        httpd::Response::text(400, "Failed to parse the request body as JSON: " + node.error().message));
  return std::move(*node);
}

httpd::Response record_refusal(const Error& error) {
  // A body that parsed as JSON can still end here, since surplus array values are reported as a
  // syntax failure.
  if (error.reason == Reason::parse)
    return httpd::Response::text(400, "Failed to parse the request body as JSON: " + error.message);
  return httpd::Response::text(422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

// Splits first and decodes afterwards, so an escaped "%26" or "%3D" inside a value does not act as
// a separator. An empty query gives an empty map.
std::expected<QueryValues, httpd::Response> read_query(const httpd::Request& request,
                                                       std::initializer_list<std::string_view> names) {
  QueryValues values;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Stray separators are harmless: "a=1&&b=2" reads as two pairs.
    if (pair.empty()) continue;
    // The first equals sign divides the pair, so "q=a=b" has the value "a=b". Without one, the
    // whole pair is the key and its value is empty.
    const auto eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // The decoded key is compared, so an escaped spelling of a known name matches. This test comes
    // before the duplicate check, which lets unknown names repeat freely.
    if (std::find(names.begin(), names.end(), key) == names.end()) continue;
    if (values.contains(key)) return std::unexpected(query_refusal("duplicate field `" + key + "`"));
    values.emplace(std::move(key), std::move(value));
  }
  return values;
}

std::optional<std::string> query_text(const QueryValues& values, std::string_view name) {
  // The map's transparent comparison finds a string_view without building a string for the lookup.
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Takes an optional sign and decimal digits, with no spaces. In a query string a plain "+5" has
// already become " 5" and is refused; "%2B5" arrives as "+5" and gives 5.
Result<std::int64_t> parse_query_i64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return fail("invalid digit found in string");
  }
  // Accumulated as a negative number, whose range holds the minimum.
  std::int64_t value = 0;
  // Overflow is noted and the loop goes on, so a bad character later in a long number is still
  // reported as an invalid digit.
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const int d = c - '0';
    if (!overflow) {
      // Tests before multiplying, since signed overflow is undefined. With value
      // -922337203685477580, digit 8 gives the limit -922337203685477580 and passes, reaching the
      // minimum exactly; digit 9 gives -922337203685477579 and overflows.
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
      else value = value * 10 - d;
    }
  }
  if (overflow) return fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  if (!negative) {
    // "9223372036854775808" fits while held as a negative, but its positive form is one past the
    // maximum, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return fail("number too large to fit in target type");
    return -value;
  }
  return value;
}

// Absent gives an empty optional and leaves the default to the caller. A name present with no
// value, as in "limit=", is refused as an empty integer.
std::expected<std::optional<std::int64_t>, httpd::Response> query_i64(const QueryValues& values,
                                                                      std::string_view name) {
  auto text = query_text(values, name);
  if (!text) return std::optional<std::int64_t>{};
  auto n = parse_query_i64(*text);
  if (!n) return std::unexpected(query_refusal(std::string(name) + ": " + n.error().message));
  return std::optional<std::int64_t>{*n};
}

// The match is exact, so "True", "1" and an empty value are refused; an absent name gives an empty
// optional rather than false.
std::expected<std::optional<bool>, httpd::Response> query_bool(const QueryValues& values, std::string_view name) {
  auto text = query_text(values, name);
  if (!text) return std::optional<bool>{};
  if (*text == "true") return std::optional<bool>{true};
  if (*text == "false") return std::optional<bool>{false};
  return std::unexpected(query_refusal(std::string(name) + ": provided string was not `true` or `false`"));
}

}  // namespace zelk::host
