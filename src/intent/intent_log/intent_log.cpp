#include "intent/intent_log/intent_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/repo.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk::intent_log {
namespace {

namespace stdfs = std::filesystem;
using json::Node;

using fs::errno_text;
using fs::flock_retry;
using fs::open_retry;
using Fd = fs::UniqueFd;

const Node* string_member(const Node& obj, std::string_view key) {
  const Node* n = obj.find(key);
  return n && n->kind == Node::Kind::String ? n : nullptr;
}

std::optional<std::string> any_string(const Node& obj, std::string_view key) {
  if (const Node* n = string_member(obj, key)) return n->s;
  return std::nullopt;
}

std::optional<std::string> non_empty_string(const Node& obj, std::string_view key) {
  if (const Node* n = string_member(obj, key); n && !n->s.empty()) return n->s;
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const Node& obj, std::string_view key) {
  const Node* n = obj.find(key);
  if (n && n->kind == Node::Kind::Unsigned) return n->u;
  return std::nullopt;
}

}  // namespace

stdfs::path log_path(const stdfs::path& root) { return repo::Layout(root).intent_log(); }

Json IntentRow::to_json() const {
  Json out = Json::object();
  out["timestamp"] = timestamp;
  out["agent_id"] = agent_id;
  out["intent"] = intent;
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  put("intent_type", intent_type);
  put("signed_block_id", signed_block_id);
  put("key_id", key_id);
  put("source", source);
  put("file", file);
  put("session_id", session_id);
  if (why_stated_at) out["why_stated_at"] = *why_stated_at;
  put("tool", tool);
  put("change", change);
  out["stated_reason"] = is_stated_reason();
  return out;
}

bool IntentRow::is_stated_reason() const {
  std::string norm = text::to_lower_ascii(text::trim(intent));
  std::string_view v = norm;
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  v = text::trim_end(v);
  constexpr std::string_view by_agent = "by the agent";
  while (v.ends_with(by_agent)) v.remove_suffix(by_agent.size());
  v = text::trim_end(v);
  if (v.ends_with("no reason was stated")) return false;
  if (tool && !change) return false;
  if (!change || why_stated_at) return true;
  return text::trim(*change) != text::trim(intent);
}

namespace {

Result<Json> any_value(const Node& node) { return json::to_json(node); }

// A list member left out when empty, as the writers always have.
json::Member<IntentRow> paths_member(std::string_view key, std::vector<std::string> IntentRow::*member) {
  json::Member<IntentRow> m = json::field(key, member, json::text_list);
  m.write = [member, key](const IntentRow& r, Json& j) {
    if (!(r.*member).empty()) j[std::string(key)] = r.*member;
  };
  return m;
}

template <class T, class F>
json::Member<IntentRow> present(std::string_view key, std::optional<T> IntentRow::*member, F read) {
  return json::nullable(key, member, read, json::AsJson{}, json::Absent::omitted);
}

}  // namespace

const json::Record<IntentRow>& row_record() {
  using json::Need;
  static const json::Record<IntentRow> record{
      {.type_name = "struct IntentRow"},
      {
          json::field("agent_id", &IntentRow::agent_id, json::as_text),
          json::field("intent", &IntentRow::intent, json::as_text, Need::required),
          json::field("timestamp", &IntentRow::timestamp, json::as_u64),
          present("source", &IntentRow::source, json::as_text),
          present("kind", &IntentRow::kind, json::as_text),
          present("change", &IntentRow::change, json::as_text),
          present("why_stated_at", &IntentRow::why_stated_at, json::as_u64),
          present("file", &IntentRow::file, json::as_text),
          paths_member("writes_paths", &IntentRow::writes_paths),
          present("tool", &IntentRow::tool, json::as_text),
          present("session_id", &IntentRow::session_id, json::as_text),
          present("imported_from", &IntentRow::imported_from, json::as_text),
          present("branch", &IntentRow::branch, json::as_text),
          present("signed_block_id", &IntentRow::signed_block_id, json::as_text),
          present("key_id", &IntentRow::key_id, json::as_text),
          present("rekor_uuid", &IntentRow::rekor_uuid, json::as_text),
          present("rekor_log_index", &IntentRow::rekor_log_index, json::as_i64),
          present("rekor_url", &IntentRow::rekor_url, json::as_text),
          present("intent_type", &IntentRow::intent_type, json::as_text),
          present("task_id", &IntentRow::task_id, json::as_text),
          present("task_seq", &IntentRow::task_seq, json::as_u64),
          present("subagent_id", &IntentRow::subagent_id, json::as_text),
          present("subagent_type", &IntentRow::subagent_type, json::as_text),
          present("developer", &IntentRow::developer, json::as_text),
          present("developer_handle", &IntentRow::developer_handle, json::as_text),
          present("scope", &IntentRow::scope, any_value),
      }};
  return record;
}

Json stored_json(const IntentRow& row) { return row_record().write(row); }

Result<void> append(const stdfs::path& root, const IntentRow& row) { return append(root, stored_json(row)); }

Result<void> append(const stdfs::path& root, const Json& row) { return zelk_intent_log::append(root, row); }

namespace {

// text::trim, without decoding the line: white space at either end is mostly
// ASCII, and only a line that ends (or starts) in a non-ASCII byte after the
// ASCII white space is handed to the Unicode-aware trim.
std::string_view trim_line(std::string_view line) {
  const std::string_view t = text::trim_ascii(line);
  if (t.empty()) return t;
  if (static_cast<unsigned char>(t.front()) < 0x80 && static_cast<unsigned char>(t.back()) < 0x80) return t;
  return text::trim(t);
}

// The log opened for reading: a regular file only, reached through no link
// from `.zelk` down (a cloned `.zelk` may itself be a link).
Fd open_log_for_reading(const stdfs::path& path) {
  auto fd = fs::open_for_reading(path);
  return fd ? std::move(*fd) : Fd();
}

}  // namespace

std::optional<IntentRow> parse_intent_line_generic(std::string_view line) {
  const std::string_view body = trim_line(line);
  if (body.empty()) return std::nullopt;
  auto parsed = json::parse_node(body);
  if (!parsed || parsed->kind != Node::Kind::Object) return std::nullopt;
  const Node& obj = *parsed;
  const Node* intent = string_member(obj, "intent");
  if (!intent) return std::nullopt;

  IntentRow row;
  row.intent = intent->s;
  row.timestamp = non_negative_integer(obj, "timestamp").value_or(0);
  row.agent_id = any_string(obj, "agent_id").value_or("unknown");
  row.intent_type = any_string(obj, "intent_type");
  row.signed_block_id = any_string(obj, "signed_block_id");
  row.key_id = any_string(obj, "key_id");
  const Node* changeset = obj.find("changeset");
  const Node* cs_source =
      changeset && changeset->kind == Node::Kind::Object ? changeset->find("source") : nullptr;
  const Node* source = cs_source ? cs_source : obj.find("source");
  if (source && source->kind == Node::Kind::String) row.source = source->s;
  row.file = non_empty_string(obj, "file");
  row.session_id = non_empty_string(obj, "session_id");
  row.change = non_empty_string(obj, "change");
  row.tool = non_empty_string(obj, "tool");
  row.why_stated_at = non_negative_integer(obj, "why_stated_at");
  return row;
}

namespace {

// A reader of the rows as the writers leave them. It checks the whole line
// against the JSON grammar and keeps only the members a row needs; anything
// outside the plain form it knows (a \u escape, an escape in a key, a
// control character, a fraction or exponent, an integer beyond 64 bits, deep
// nesting) is left to the general parser, which then decides.
class PlainRow {
 public:
  enum class Outcome { row, not_a_row, undecided };

  explicit PlainRow(std::string_view text) : t_(text), quotes_(quote_buffer()) { index_quotes(); }

  // What read would answer, without building the row.
  Outcome check(std::uint64_t& timestamp) {
    const Outcome outcome = scan(nullptr);
    timestamp = timestamp_.kind == Kind::unsigned_number ? timestamp_.number : 0;
    return outcome;
  }
  Outcome read(IntentRow& row) { return scan(&row); }
  // What read would answer, with the members a filter tests.
  Outcome keys(RowKeys& keys) {
    const Outcome outcome = scan(nullptr);
    if (outcome != Outcome::row) return outcome;
    keys.timestamp = timestamp_.kind == Kind::unsigned_number ? timestamp_.number : 0;
    keys.has_intent_type = intent_type_.kind == Kind::string;
    keys.intent_type = keys.has_intent_type ? view(intent_type_, keys.buffers[0]) : std::string_view();
    keys.has_file = file_.kind == Kind::string && !file_.text.empty();
    keys.file = keys.has_file ? view(file_, keys.buffers[1]) : std::string_view();
    keys.has_session_id = session_id_.kind == Kind::string && !session_id_.text.empty();
    keys.session_id = keys.has_session_id ? view(session_id_, keys.buffers[2]) : std::string_view();
    keys.intent = keys.with_intent ? view(intent_, keys.buffers[3]) : std::string_view();
    return outcome;
  }

 private:
  Outcome scan(IntentRow* out) {
    ws();
    if (!peek('{')) {
      // A plain value that is not an object is no row; anything else undecided.
      Value v;
      if (!value(v, 1) || (ws(), at_ != t_.size())) return Outcome::undecided;
      return Outcome::not_a_row;
    }
    if (!(plain_ ? plain_object() : object(1, true)) || (ws(), at_ != t_.size())) return Outcome::undecided;
    if (intent_.kind != Kind::string) return Outcome::not_a_row;
    if (out == nullptr) return Outcome::row;
    IntentRow& row = *out;
    row.intent = decoded(intent_);
    row.timestamp = timestamp_.kind == Kind::unsigned_number ? timestamp_.number : 0;
    row.agent_id = agent_id_.kind == Kind::string ? decoded(agent_id_) : "unknown";
    row.intent_type = any(intent_type_);
    row.signed_block_id = any(signed_block_id_);
    row.key_id = any(key_id_);
    const Value& source = changeset_source_.kind != Kind::none ? changeset_source_ : source_;
    row.source = any(source);
    row.file = non_empty(file_);
    row.session_id = non_empty(session_id_);
    row.change = non_empty(change_);
    row.tool = non_empty(tool_);
    if (why_stated_at_.kind == Kind::unsigned_number) row.why_stated_at = why_stated_at_.number;
    return Outcome::row;
  }

  enum class Kind { none, string, unsigned_number, object, other };
  struct Value {
    Kind kind = Kind::none;
    std::string_view text;  // of a string, as written between its quotes
    bool escaped = false;
    std::uint64_t number = 0;
  };

  // The string's text: the line's own bytes when it has no escape, else
  // decoded into `buffer`.
  static std::string_view view(const Value& v, std::string& buffer) {
    if (!v.escaped) return v.text;
    decode_into(v, buffer);
    return buffer;
  }

  static std::string decoded(const Value& v) {
    std::string out;
    decode_into(v, out);
    return out;
  }
  // The string's text, its escapes read, in place of what `out` held.
  static void decode_into(const Value& v, std::string& out) {
    if (!v.escaped) {
      out.assign(v.text);
      return;
    }
    out.clear();
    out.reserve(v.text.size());
    for (std::size_t i = 0; i < v.text.size(); ++i) {
      if (v.text[i] != '\\') {
        out.push_back(v.text[i]);
        continue;
      }
      switch (v.text[++i]) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(v.text[i]);  // " \ /
      }
    }
  }
  static constexpr std::size_t kMaxDepth = 64;  // the general parser allows more: deeper is undecided

  static std::optional<std::string> any(const Value& v) {
    if (v.kind == Kind::string) return decoded(v);
    return std::nullopt;
  }
  static std::optional<std::string> non_empty(const Value& v) {
    if (v.kind == Kind::string && !v.text.empty()) return decoded(v);  // an escape is never empty
    return std::nullopt;
  }

  bool peek(char c) const { return at_ < t_.size() && t_[at_] == c; }

  // Reused by every reader of a thread: a row is read without allocating.
  static std::vector<std::uint32_t>& quote_buffer() {
    thread_local std::vector<std::uint32_t> buffer;
    return buffer;
  }

  // Bytes that keep a line off the quick path: a backslash (an escape may
  // hide a quote), a control character (tabs and line ends between tokens
  // included), DEL and every byte beyond ASCII (UTF-8 to check).
  static bool special_byte(unsigned char c) { return c == '\\' || c < 0x20 || c >= 0x7f; }

  // A line made only of printable ASCII without a backslash is the common
  // one: each of its quotes opens or closes a string, so the strings are the
  // pairs of quotes in order and need no scan. Their places are taken once
  // for the whole line, sixteen bytes at a time where the processor can.
  void index_quotes() {
    plain_ = false;
    quote_count_ = 0;
    if (t_.size() > std::numeric_limits<std::uint32_t>::max()) return;
    const char* const data = t_.data();
    const std::size_t size = t_.size();
    // Room for a quote at every byte, so that no write checks it; the
    // buffer only grows, and only for a line longer than any before.
    if (quotes_.size() < size) quotes_.resize(size);
    std::uint32_t* const out = quotes_.data();
    std::size_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7f),
                  space = _mm_set1_epi8(0x20);
    for (; at + 16 <= size; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      // Signed compare: bytes from 0x80 up read as negative, so below ' ' too.
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, del)), _mm_cmplt_epi8(v, space));
      if (_mm_movemask_epi8(special) != 0) return;
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))); mask != 0;
           mask &= mask - 1)
        out[count++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; at < size; ++at) {
      const auto c = static_cast<unsigned char>(data[at]);
      if (special_byte(c)) return;
      if (c == '"') out[count++] = static_cast<std::uint32_t>(at);
    }
    quote_count_ = count;
    plain_ = true;
  }
  [[gnu::always_inline]] void ws() {
    if (at_ < t_.size() && static_cast<unsigned char>(t_[at_]) > ' ') return;  // compact lines have none
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\r' || t_[at_] == '\n')) ++at_;
  }

  // The end of the run of printable ASCII from `at` that holds no quote and
  // no backslash, taken eight bytes at a time: most of a line is such text,
  // and the byte loop below judges whatever ends the run.
  std::size_t plain_run_end(std::size_t at) const {
#if defined(__SSE2__)
    // Sixteen at a time where the processor has the instructions for it.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7f),
                  space = _mm_set1_epi8(0x20);
    while (at + 16 <= t_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + at));
      // Signed compare: bytes from 0x80 up read as negative, so below ' ' too.
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmplt_epi8(v, space)));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      at += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & high; };
    while (at + 8 <= t_.size()) {
      std::uint64_t v;
      std::memcpy(&v, t_.data() + at, 8);
      const std::uint64_t special = (v & high) | ((v - ones * 0x20) & ~v & high) | has_zero(v ^ (ones * '"')) |
                                    has_zero(v ^ (ones * '\\')) | has_zero(v ^ (ones * 0x7f));
      if (special != 0) break;
      at += 8;
    }
    return at;
  }

  // A string with the eight one-letter escapes and well-formed UTF-8; a
  // \u escape, a control character or DEL is undecided.
  [[gnu::always_inline]] bool string(std::string_view& out, bool* escaped = nullptr) {
    if (!peek('"')) return false;
    if (plain_) {
      // Every quote before this one was consumed as a string's, so this is
      // the next of the list and its pair closes the string.
      if (next_quote_ + 1 >= quote_count_ || quotes_[next_quote_] != at_) return false;
      const std::size_t close = quotes_[next_quote_ + 1];
      next_quote_ += 2;
      out = std::string_view(t_.data() + at_ + 1, close - at_ - 1);
      at_ = close + 1;
      if (escaped) *escaped = false;
      return true;
    }
    return scanned_string(out, escaped);
  }

  // A string of a line off the quick path, read a byte run at a time.
  [[gnu::noinline]] bool scanned_string(std::string_view& out, bool* escaped) {
    const std::size_t start = ++at_;
    bool any_escape = false;
    while (at_ < t_.size()) {
      at_ = plain_run_end(at_);
      if (at_ >= t_.size()) break;
      const auto c = static_cast<unsigned char>(t_[at_]);
      if (c == '"') {
        out = t_.substr(start, at_ - start);
        ++at_;
        if (any_escape && !escaped) return false;  // a key with an escape
        if (escaped) *escaped = any_escape;
        return true;
      }
      if (c == '\\') {
        if (at_ + 1 >= t_.size() || std::string_view("\"\\/bfnrt").find(t_[at_ + 1]) == std::string_view::npos)
          return false;
        any_escape = true;
        at_ += 2;
        continue;
      }
      if (c < 0x20 || c == 0x7f) return false;
      if (c >= 0x80) {
        const std::size_t len = json::utf8_sequence_length(t_.substr(at_));
        if (len == 0) return false;
        at_ += len;
        continue;
      }
      ++at_;
    }
    return false;
  }

  bool number(Value& v) {
    const std::size_t start = at_;
    bool negative = false, integer = true;
    if (peek('-')) {
      negative = true;
      ++at_;
    }
    auto digit = [&] { return at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9'; };
    if (!digit()) return false;
    if (t_[at_] == '0') {
      ++at_;
      if (digit()) return false;
    } else {
      while (digit()) ++at_;
    }
    if (peek('.')) {
      integer = false;
      ++at_;
      if (!digit()) return false;
      while (digit()) ++at_;
    }
    if (peek('e') || peek('E')) {
      integer = false;
      ++at_;
      if (peek('+') || peek('-')) ++at_;
      if (!digit()) return false;
      while (digit()) ++at_;
    }
    // Fractions, exponents and integers beyond 64 bits are the general
    // parser's to judge (it refuses what a double cannot hold).
    if (!integer) return false;
    v.kind = Kind::other;
    if (negative) return at_ - start <= 19;  // at most 18 digits: a signed integer
    std::uint64_t n = 0;
    if (at_ - start <= 19) {
      // Nineteen digits or fewer always fit 64 bits.
      for (std::size_t i = start; i < at_; ++i) n = n * 10 + static_cast<std::uint64_t>(t_[i] - '0');
    } else {
      for (std::size_t i = start; i < at_; ++i) {
        const auto d = static_cast<std::uint64_t>(t_[i] - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
      }
    }
    v.kind = Kind::unsigned_number;
    v.number = n;
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value(Value& v, std::size_t depth) {
    if (at_ >= t_.size()) return false;
    switch (t_[at_]) {
      case '"':
        v.kind = Kind::string;
        return string(v.text, &v.escaped);
      case '{':
        v.kind = Kind::object;
        return object(depth + 1, false);
      case '[':
        v.kind = Kind::other;
        return array(depth + 1);
      case 't':
        v.kind = Kind::other;
        return literal("true");
      case 'f':
        v.kind = Kind::other;
        return literal("false");
      case 'n':
        v.kind = Kind::other;
        return literal("null");
      default:
        return number(v);
    }
  }

  bool array(std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++at_;  // '['
    ws();
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      Value v;
      ws();
      if (!value(v, depth)) return false;
      ws();
      if (peek(',')) {
        ++at_;
        continue;
      }
      if (peek(']')) {
        ++at_;
        return true;
      }
      return false;
    }
  }

  // The row's own object (top) keeps its members; the object of a top-level
  // "changeset" keeps its "source".
  bool object(std::size_t depth, bool top, bool changeset = false) {
    if (depth > kMaxDepth) return false;
    ++at_;  // '{'
    ws();
    if (peek('}')) {
      ++at_;
      return true;
    }
    for (;;) {
      ws();
      std::string_view key;
      if (!string(key)) return false;
      ws();
      if (!peek(':')) return false;
      ++at_;
      ws();
      Value v;
      if (top && key.size() == 9 && is(key, "changeset") && peek('{')) {
        v.kind = Kind::object;
        changeset_source_ = Value{};  // a later changeset replaces an earlier one
        if (!object(depth + 1, false, true)) return false;
      } else if (!value(v, depth)) {
        return false;
      }
      if (top) keep(key, v);
      if (changeset && key.size() == 6 && is(key, "source")) changeset_source_ = v;
      ws();
      if (peek(',')) {
        ++at_;
        continue;
      }
      if (peek('}')) {
        ++at_;
        return true;
      }
      return false;
    }
  }

  // A key of the literal's length is that literal: compared with a length
  // known to the compiler, which does it in a load or two.
  template <std::size_t N>
  static bool is(std::string_view key, const char (&literal)[N]) {
    return std::memcmp(key.data(), literal, N - 1) == 0;
  }

  // The row's object on a plain line, walked in one loop rather than a call
  // a value: it takes what `object(1, true)` takes and keeps the same
  // members. Its only white space is the space; each string is the next
  // pair of quotes. A value that is an object or an array is kept (as not a
  // string) when it opens: what it holds never changes a top member, and the
  // changeset's source is cleared before the changeset's members are read.
  bool plain_object() {
    const char* const p = t_.data();
    const std::size_t n = t_.size();
    std::size_t i = at_ + 1;  // past '{'
    std::size_t depth = 1;
    std::uint64_t arrays = 0;       // bit d - 1: the container at depth d is an array
    std::size_t changeset = 0;      // the depth of the top changeset's object while open
    std::string_view key;           // the last key read
    auto spaces = [&] {
      while (i < n && p[i] == ' ') ++i;
    };
    auto take_string = [&](std::string_view& out) {
      if (next_quote_ + 1 >= quote_count_ || quotes_[next_quote_] != i) return false;
      const std::size_t close = quotes_[next_quote_ + 1];
      next_quote_ += 2;
      out = std::string_view(p + i + 1, close - i - 1);
      i = close + 1;
      return true;
    };
    auto open = [&](bool array) {
      if (depth + 1 > kMaxDepth) return false;
      ++depth;
      if (array) arrays |= std::uint64_t{1} << (depth - 1);
      else arrays &= ~(std::uint64_t{1} << (depth - 1));
      ++i;
      return true;
    };
    spaces();
    if (i < n && p[i] == '}') {
      at_ = i + 1;
      return true;
    }
    for (;;) {
      // A member's key, or an array's next value, then the value.
      const bool in_array = (arrays >> (depth - 1)) & 1;
      if (!in_array) {
        spaces();
        if (i >= n || p[i] != '"' || !take_string(key)) return false;
        spaces();
        if (i >= n || p[i] != ':') return false;
        ++i;
      }
      spaces();
      if (i >= n) return false;
      Value v;
      const char c = p[i];
      if (c == '{' || c == '[') {
        const bool array = c == '[';
        if (depth == 1) {
          v.kind = array ? Kind::other : Kind::object;
          if (!array && key.size() == 9 && is(key, "changeset")) {
            changeset_source_ = Value{};  // a later changeset replaces an earlier one
            changeset = 2;
          }
          keep(key, v);
        }
        if (!open(array)) return false;
        spaces();
        if (i < n && p[i] == (array ? ']' : '}')) {
          ++i;
        } else {
          continue;  // its first member or value
        }
        // An empty container closes at once.
        if (depth == changeset) changeset = 0;
        --depth;
      } else {
        // A member of the row's own object is read straight into its slot
        // (what keep would copy there), so that no copy reads back a value
        // just written.
        Value* const slot = depth == 1 ? slot_of(key) : nullptr;
        Value& into = slot ? (*slot = Value{}) : v;
        if (c == '"') {
          into.kind = Kind::string;
          if (!take_string(into.text)) return false;
        } else {
          at_ = i;
          const bool ok = c == 't' ? (into.kind = Kind::other, literal("true"))
                          : c == 'f' ? (into.kind = Kind::other, literal("false"))
                          : c == 'n' ? (into.kind = Kind::other, literal("null"))
                                     : number(into);
          if (!ok) return false;
          i = at_;
        }
        if (depth == 1) {
          if (key.size() == 9 && is(key, "changeset")) changeset_source_ = Value{};  // not an object
        } else if (depth == changeset && !in_array && key.size() == 6 && is(key, "source")) {
          changeset_source_ = v;
        }
      }
      // After a value: the next one, or the ends of the containers it closes.
      for (;;) {
        spaces();
        if (i >= n) return false;
        const bool array_here = (arrays >> (depth - 1)) & 1;
        if (p[i] == ',') {
          ++i;
          break;
        }
        if (p[i] != (array_here ? ']' : '}')) return false;
        ++i;
        if (depth == 1) {
          at_ = i;
          return true;
        }
        if (depth == changeset) changeset = 0;
        --depth;
      }
    }
  }

  // Later members win, as with the general parser.
  [[gnu::always_inline]] void keep(std::string_view key, const Value& v) {
    if (key.size() == 9 && is(key, "changeset") && v.kind != Kind::object) changeset_source_ = Value{};
    if (Value* slot = slot_of(key)) put(*slot, v);
  }

  // Where the row keeps a top-level member of this key; nullptr for a member
  // it does not keep.
  [[gnu::always_inline]] Value* slot_of(std::string_view key) {
    // By length first: most members of a line are none of these.
    Value* slot = nullptr;
    switch (key.size()) {
      case 4:
        if (is(key, "file")) slot = &file_;
        else if (is(key, "tool")) slot = &tool_;
        break;
      case 6:
        if (is(key, "intent")) slot = &intent_;
        else if (is(key, "key_id")) slot = &key_id_;
        else if (is(key, "source")) slot = &source_;
        else if (is(key, "change")) slot = &change_;
        break;
      case 8:
        if (is(key, "agent_id")) slot = &agent_id_;
        break;
      case 9:
        if (is(key, "timestamp")) slot = &timestamp_;
        break;
      case 10:
        if (is(key, "session_id")) slot = &session_id_;
        break;
      case 11:
        if (is(key, "intent_type")) slot = &intent_type_;
        break;
      case 13:
        if (is(key, "why_stated_at")) slot = &why_stated_at_;
        break;
      case 15:
        if (is(key, "signed_block_id")) slot = &signed_block_id_;
        break;
      default:
        break;
    }
    return slot;
  }

  // A member copied one field at a time: each load then reads what one store
  // of the value wrote. A whole copy reads the value in wider loads than the
  // stores that had just written it, which the processor cannot forward from
  // them (on plain lines that wait was a fifth of reading a row).
  [[gnu::always_inline]] static void put(Value& to, const Value& from) {
    to.kind = from.kind;
    to.text = from.text;
    to.escaped = from.escaped;
    to.number = from.number;
  }

  std::string_view t_;
  std::size_t at_ = 0;
  std::vector<std::uint32_t>& quotes_;  // where the quotes of a plain line stand
  std::size_t quote_count_ = 0;
  std::size_t next_quote_ = 0;          // the first of them not consumed
  bool plain_ = false;
  Value intent_, timestamp_, agent_id_, intent_type_, signed_block_id_, key_id_, source_, file_, session_id_,
      change_, tool_, why_stated_at_, changeset_source_;
};

}  // namespace

void for_each_row_since(std::string_view log_text, std::uint64_t since,
                        const std::function<void(std::string_view line, const IntentRow& row)>& on_row) {
  std::size_t start = 0;
  while (start < log_text.size()) {
    const std::size_t nl = log_text.find('\n', start);
    const std::string_view line =
        log_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? log_text.size() : nl + 1;
    const auto row = parse_intent_line(line);
    if (row && row->timestamp >= since) on_row(line, *row);
  }
}

std::optional<IntentRow> parse_intent_line(std::string_view line) {
  const std::string_view body = trim_line(line);
  if (body.empty()) return std::nullopt;
  IntentRow row;
  switch (PlainRow(body).read(row)) {
    case PlainRow::Outcome::row:
      return row;
    case PlainRow::Outcome::not_a_row:
      return std::nullopt;
    case PlainRow::Outcome::undecided:
      break;
  }
  return parse_intent_line_generic(line);
}

std::optional<std::uint64_t> row_timestamp(std::string_view line) {
  const std::string_view body = trim_line(line);
  if (body.empty()) return std::nullopt;
  std::uint64_t timestamp = 0;
  switch (PlainRow(body).check(timestamp)) {
    case PlainRow::Outcome::row:
      return timestamp;
    case PlainRow::Outcome::not_a_row:
      return std::nullopt;
    case PlainRow::Outcome::undecided:
      break;
  }
  if (auto row = parse_intent_line_generic(line)) return row->timestamp;
  return std::nullopt;
}

bool read_row_keys(std::string_view line, RowKeys& keys) {
  const std::string_view body = trim_line(line);
  if (body.empty()) return false;
  switch (PlainRow(body).keys(keys)) {
    case PlainRow::Outcome::row:
      return true;
    case PlainRow::Outcome::not_a_row:
      return false;
    case PlainRow::Outcome::undecided:
      break;
  }
  const std::optional<IntentRow> row = parse_intent_line_generic(line);
  if (!row) return false;
  keys.timestamp = row->timestamp;
  auto put = [](const std::optional<std::string>& from, bool& has, std::string_view& to, std::string& buffer) {
    has = from.has_value();
    if (has) buffer.assign(*from);
    to = has ? std::string_view(buffer) : std::string_view();
  };
  put(row->intent_type, keys.has_intent_type, keys.intent_type, keys.buffers[0]);
  put(row->file, keys.has_file, keys.file, keys.buffers[1]);
  put(row->session_id, keys.has_session_id, keys.session_id, keys.buffers[2]);
  keys.buffers[3].assign(keys.with_intent ? row->intent : std::string());
  keys.intent = keys.buffers[3];
  return true;
}

bool for_each_lines(const stdfs::path& log_file,
                    const std::function<void(std::string_view, std::uint64_t)>& on_lines) {
  return zelk_intent_log::for_each_lines(log_file, on_lines);
}

bool for_each_line(const stdfs::path& log_file, const std::function<void(std::string_view)>& on_line) {
  return zelk_intent_log::for_each_line(log_file, on_line);
}

std::vector<IntentRow> read_all_rows(const stdfs::path& log_file) {
  std::vector<IntentRow> rows;
  for_each_line(log_file, [&](std::string_view line) {
    if (auto row = parse_intent_line(line)) rows.push_back(std::move(*row));
  });
  return rows;
}

LatestIntent read_latest_logged_intent(const stdfs::path& root) {
  LatestIntent out;
  Fd fd = open_log_for_reading(log_path(root));
  if (fd.get() < 0) return out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return out;
  // Pieces are read from the end until the last non-blank line lies whole
  // in what was read: its start is the file's start or follows a newline.
  constexpr off_t kChunk = 64 * 1024;
  off_t pos = st.st_size;
  std::string tail;      // the file's bytes [pos, size)
  std::size_t end = 0;   // in tail: the end of the line looked at
  for (;;) {
    // Lines that lie whole in tail, from the end.
    while (true) {
      const std::size_t nl = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
      if (nl == std::string::npos && pos > 0) break;  // its start is not read yet
      const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
      std::string_view line(tail.data() + begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string_view t = trim_line(line);
      if (!t.empty()) {
        auto parsed = json::parse_node(t);
        if (!parsed || parsed->kind != Node::Kind::Object) return out;
        out.intent = any_string(*parsed, "intent");
        if (const Node* paths = parsed->find("writes_paths"); paths && paths->kind == Node::Kind::Array) {
          for (const Node& p : paths->items) {
            if (p.kind == Node::Kind::String) out.paths.push_back(p.s);
          }
        }
        return out;
      }
      if (nl == std::string::npos) return out;  // the first line, and blank
      end = nl;
    }
    const off_t take = std::min(pos, kChunk);
    std::string piece(static_cast<std::size_t>(take), '\0');
    std::size_t got = 0;
    while (got < piece.size()) {
      const ssize_t n = ::pread(fd.get(), piece.data() + got, piece.size() - got, pos - take + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return out;
      got += static_cast<std::size_t>(n);
    }
    pos -= take;
    end += piece.size();
    tail.insert(0, piece);
    // A last line past the cap is no row anyone wrote: nothing to take.
    if (tail.size() > kMaxLineBytes) return out;
  }
}

void sort_newest_first(std::vector<IntentRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const IntentRow& a, const IntentRow& b) { return a.timestamp > b.timestamp; });
}

void sort_oldest_first(std::vector<IntentRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const IntentRow& a, const IntentRow& b) { return a.timestamp < b.timestamp; });
}

Result<bool> rewrite_log(const stdfs::path& log_file, const LineTransform& transform) {
  return zelk_intent_log::rewrite_log(log_file, transform);
}

}  // namespace zelk::intent_log
