#include "code/checkpoint/checkpoint_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::checkpoint::text_form {

namespace {

// The indentation the pretty writer gives each level: a record's members
// stand at 2 spaces, a node at 4, its members at 6, their items at 8 and the
// members of a dependency at 10.
constexpr std::string_view kNode = "\n    ";
constexpr std::string_view kNodeEnd = "\n    }";
constexpr std::string_view kItem = "\n        ";
constexpr std::string_view kItemsEnd = "\n      ]";
constexpr std::string_view kDepName = "\n        {\n          \"name\": ";
constexpr std::string_view kDepUri = ",\n          \"uri\": ";
constexpr std::string_view kDepEnd = "\n        }";
constexpr std::string_view kListEnd = "\n  ]";
constexpr std::string_view kMapEnd = "\n  }";

// A 32-bit float in its own shortest form (0.85, not 0.8500000238418579), as
// the record's JSON value holds it.
double widen_shortest(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (res.ec != std::errc{}) return static_cast<double>(value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

// ---- writing -----------------------------------------------------------------

// Text that needs no escape and no replacement goes out as it stands; the
// rest through the shared writer's quoting.
void put_text(std::string& out, std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
      out += json::quote(s);
      return;
    }
  }
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

void put_opt_text(std::string& out, const std::optional<std::string>& s) {
  if (s) put_text(out, *s);
  else out += "null";
}

template <class Int>
void put_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put_float(std::string& out, float f) { out += json::format_float(widen_shortest(f)); }

void put_node(std::string& out, const models::AstNode& n) {
  out += "{\n      \"node_id\": ";
  put_text(out, n.node_id);
  out += ",\n      \"kind\": ";
  put_text(out, n.kind);
  out += ",\n      \"identifier\": ";
  put_opt_text(out, n.identifier);
  out += ",\n      \"content_hash\": ";
  put_text(out, n.content_hash);
  out += ",\n      \"children\": ";
  if (n.children.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (i) out.push_back(',');
      out += kItem;
      put_text(out, n.children[i]);
    }
    out += kItemsEnd;
  }
  out += ",\n      \"dependencies\": ";
  if (n.dependencies.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < n.dependencies.size(); ++i) {
      if (i) out.push_back(',');
      out += kDepName;
      put_text(out, n.dependencies[i].name);
      out += kDepUri;
      put_opt_text(out, n.dependencies[i].uri);
      out += kDepEnd;
    }
    out += kItemsEnd;
  }
  out += ",\n      \"contains_secret\": ";
  put_bool(out, n.contains_secret);
  out += ",\n      \"is_stub\": ";
  put_bool(out, n.is_stub);
  out += ",\n      \"derived_from\": ";
  put_opt_text(out, n.derived_from);
  out += ",\n      \"confidence\": ";
  put_float(out, n.confidence);
  out += ",\n      \"file_path\": ";
  put_opt_text(out, n.file_path);
  out += ",\n      \"start_line\": ";
  if (n.start_line) put_int(out, *n.start_line);
  else out += "null";
  out += ",\n      \"end_line\": ";
  if (n.end_line) put_int(out, *n.end_line);
  else out += "null";
  out += ",\n      \"signature\": ";
  put_opt_text(out, n.signature);
  out += ",\n      \"doc_comment\": ";
  put_opt_text(out, n.doc_comment);
  out += ",\n      \"top_level\": ";
  put_bool(out, n.top_level);
  out += kNodeEnd;
}

// A value written at the first level of the record: the pretty text of the
// value alone with two more spaces after each of its line breaks. The
// writer escapes every line feed inside a string, so each one in its output
// is a line break of the layout.
std::string nested_pretty(const Json& value) {
  const std::string flat = json::dump_pretty(value);
  std::string out;
  out.reserve(flat.size() + flat.size() / 8);
  for (char c : flat) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

// ---- reading -----------------------------------------------------------------

// A text read in pieces: what has come and not been read yet, with the
// source of the rest.
struct Window {
  const Pieces* more = nullptr;
  std::size_t size_hint = 0;  // the whole text's length, as far as it is known
  std::string buf;
  std::size_t dropped = 0;    // bytes of the text read and dropped before buf
  std::size_t searched = 0;   // buf holds no sought mark from the cursor up to here
  bool ended = false;
};

struct Cursor {
  std::string_view t;
  std::size_t p = 0;
  Window* w = nullptr;  // set when the text comes in pieces

  // Where the cursor stands in the whole text.
  std::size_t at() const { return (w ? w->dropped : 0) + p; }

  // With the text in pieces: makes sure it holds, from the cursor on, `mark`
  // and `after` bytes past it, or else all that is left of the text. A line
  // break is always the writer's own (a string's breaks are escaped), so a
  // mark that opens with one is found only where the layout put it.
  void need(std::string_view mark, std::size_t after) {
    if (!w) return;
    for (;;) {
      const std::size_t found = t.find(mark, std::max(p, w->searched));
      if (found != std::string_view::npos && found + mark.size() + after <= t.size()) return;
      if (w->ended) return;
      w->searched = found != std::string_view::npos ? found
                    : t.size() >= mark.size()        ? std::max(p, t.size() - mark.size() + 1)
                                                     : p;
      refill();
    }
  }
  // The rest of the text, whole.
  void need_all() {
    if (!w) return;
    while (!w->ended) refill();
  }

 private:
  // Drops what was read and takes the next piece.
  void refill() {
    w->buf.erase(0, p);
    w->dropped += p;
    w->searched -= std::min(w->searched, p);
    p = 0;
    if (!(*w->more)(w->buf)) w->ended = true;
    t = w->buf;
  }

 public:

  bool lit(std::string_view s) {
    if (t.substr(p, s.size()) != s) return false;
    p += s.size();
    return true;
  }

  // A string exactly as the writer escapes it: raw UTF-8 from U+0020 on, the
  // quote and backslash escaped, the five short control escapes, every other
  // control character as \u00xx in lower-case hex.
  bool text(std::string& out) {
    if (!lit("\"")) return false;
    out.clear();
    for (;;) {
      const std::size_t start = p;
      // Eight bytes at a time while they are plain ASCII text: no quote, no
      // backslash, no control character, no byte of a longer sequence.
      while (p + 8 <= t.size()) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + p, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
        const std::uint64_t special = ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
                                      has_zero(w ^ (kOnes * '\\')) | (w & kHigh);
        if (special) break;
        p += 8;
      }
      while (p < t.size()) {
        const auto c = static_cast<unsigned char>(t[p]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++p;
          continue;
        }
        const std::size_t len = json::utf8_sequence_length(t.substr(p));
        if (len == 0) return false;
        p += len;
      }
      out.append(t.data() + start, p - start);
      if (p >= t.size()) return false;
      const char c = t[p++];
      if (c == '"') return true;
      if (c != '\\' || p >= t.size()) return false;
      switch (t[p++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (!lit("00") || p + 2 > t.size()) return false;
          auto hex = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
          const int hi = hex(t[p]), lo = hex(t[p + 1]);
          if (hi < 0 || lo < 0 || hi > 1) return false;
          const char ctl = static_cast<char>(hi * 16 + lo);
          if (ctl == '\b' || ctl == '\f' || ctl == '\n' || ctl == '\r' || ctl == '\t') return false;
          out.push_back(ctl);
          p += 2;
          break;
        }
        default: return false;
      }
    }
  }

  bool opt_text(std::optional<std::string>& out) {
    if (lit("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return text(*out);
  }

  // Decimal digits without a leading zero (but "0"), in range of T.
  template <class T>
  bool integer(T& out) {
    const char* b = t.data() + p;
    const char* e = t.data() + t.size();
    auto [end, ec] = std::from_chars(b, e, out);
    if (ec != std::errc{} || end == b || *b == '-' || (*b == '0' && end - b > 1)) return false;
    p += static_cast<std::size_t>(end - b);
    return true;
  }

  template <class T>
  bool opt_integer(std::optional<T>& out) {
    if (lit("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return integer(*out);
  }

  bool boolean(bool& out) {
    if (lit("true")) out = true;
    else if (lit("false")) out = false;
    else return false;
    return true;
  }

  // A 32-bit float whose text is the one the writer gives it.
  bool f32(float& out) {
    // Parser nodes all hold a confidence of 1.0, which is its own shortest form.
    if (t.compare(p, 3, "1.0") == 0 &&
        (p + 3 == t.size() || !(std::isdigit(static_cast<unsigned char>(t[p + 3])) || t[p + 3] == 'e' ||
                                t[p + 3] == 'E' || t[p + 3] == '.' || t[p + 3] == '-' || t[p + 3] == '+'))) {
      out = 1.0f;
      p += 3;
      return true;
    }
    std::size_t e = p;
    while (e < t.size() && (std::isdigit(static_cast<unsigned char>(t[e])) || t[e] == '-' || t[e] == '+' ||
                            t[e] == '.' || t[e] == 'e' || t[e] == 'E'))
      ++e;
    double d = 0.0;
    auto [end, ec] = std::from_chars(t.data() + p, t.data() + e, d);
    if (ec != std::errc{} || end != t.data() + e) return false;
    out = static_cast<float>(d);
    if (json::format_float(widen_shortest(out)) != t.substr(p, e - p)) return false;
    p = e;
    return true;
  }
};

bool read_node(Cursor& c, models::AstNode& n) {
  if (!c.lit("{\n      \"node_id\": ") || !c.text(n.node_id)) return false;
  if (!c.lit(",\n      \"kind\": ") || !c.text(n.kind)) return false;
  if (!c.lit(",\n      \"identifier\": ") || !c.opt_text(n.identifier)) return false;
  if (!c.lit(",\n      \"content_hash\": ") || !c.text(n.content_hash)) return false;
  if (!c.lit(",\n      \"children\": ")) return false;
  if (!c.lit("[]")) {
    if (!c.lit("[")) return false;
    do {
      if (!c.lit(kItem) || !c.text(n.children.emplace_back())) return false;
    } while (c.lit(","));
    if (!c.lit(kItemsEnd)) return false;
  }
  if (!c.lit(",\n      \"dependencies\": ")) return false;
  if (!c.lit("[]")) {
    if (!c.lit("[")) return false;
    do {
      auto& d = n.dependencies.emplace_back();
      if (!c.lit(kDepName) || !c.text(d.name) || !c.lit(kDepUri) || !c.opt_text(d.uri) || !c.lit(kDepEnd))
        return false;
    } while (c.lit(","));
    if (!c.lit(kItemsEnd)) return false;
  }
  return c.lit(",\n      \"contains_secret\": ") && c.boolean(n.contains_secret) &&
         c.lit(",\n      \"is_stub\": ") && c.boolean(n.is_stub) &&
         c.lit(",\n      \"derived_from\": ") && c.opt_text(n.derived_from) &&
         c.lit(",\n      \"confidence\": ") && c.f32(n.confidence) &&
         c.lit(",\n      \"file_path\": ") && c.opt_text(n.file_path) &&
         c.lit(",\n      \"start_line\": ") && c.opt_integer(n.start_line) &&
         c.lit(",\n      \"end_line\": ") && c.opt_integer(n.end_line) &&
         c.lit(",\n      \"signature\": ") && c.opt_text(n.signature) &&
         c.lit(",\n      \"doc_comment\": ") && c.opt_text(n.doc_comment) &&
         c.lit(",\n      \"top_level\": ") && c.boolean(n.top_level) && c.lit(kNodeEnd);
}

// Empties a node read before, keeping the room its texts and lists took, so
// a scan that keeps few nodes allocates for few.
void clear_node(models::AstNode& n) {
  n.children.clear();
  n.dependencies.clear();
  n.identifier.reset();
  n.derived_from.reset();
  n.file_path.reset();
  n.start_line.reset();
  n.end_line.reset();
  n.signature.reset();
  n.doc_comment.reset();
}

// How many nodes the node list from `from` on opens, a few more rather than
// fewer: a line break of the text is always the writer's own (a string's
// breaks are escaped), so each node's opening line stands only at its start.
// The list is made room for in one allocation: grown as it is read, its last
// growth holds half again the list's final size beside it.
std::size_t nodes_opened(std::string_view t, std::size_t from) {
  static constexpr std::string_view kOpening = "\n    {\n      \"node_id\": ";
  static const std::boyer_moore_horspool_searcher find(kOpening.begin(), kOpening.end());
  std::size_t n = 0;
  for (auto at = t.begin() + static_cast<std::ptrdiff_t>(from);;) {
    at = std::search(at, t.end(), find);
    if (at == t.end()) return n;
    ++n;
    at += static_cast<std::ptrdiff_t>(kOpening.size());
  }
}

bool read_body(Cursor& c, CheckpointData& cp, std::size_t* node_count, const NodeFilter* keep) {
  c.need(",\n  \"ast_nodes\": ", 2);
  if (!c.lit("{\n  \"id\": ") || !c.text(cp.id)) return false;
  if (!c.lit(",\n  \"agent_id\": ") || !c.text(cp.agent_id)) return false;
  if (!c.lit(",\n  \"intent\": ") || !c.text(cp.intent)) return false;
  if (!c.lit(",\n  \"ast_nodes\": ")) return false;
  if (!c.lit("[]")) {
    if (!c.lit("[")) return false;
    models::AstNode scratch;
    const bool all = !node_count && !keep;
    // A text in pieces is not there to count its nodes in: their number is
    // judged from the length of the first ones, a fourth more rather than
    // less (room not written to takes no memory).
    constexpr std::size_t kJudgedAfter = 256;
    const std::size_t list_start = c.at();
    if (all && !c.w) cp.ast_nodes.reserve(nodes_opened(c.t, c.p));
    do {
      // The node and what follows it: a comma or the list's end.
      c.need(kNodeEnd, kListEnd.size());
      if (all && c.w && cp.ast_nodes.size() == kJudgedAfter && c.w->size_hint > list_start) {
        const std::size_t per_node = std::max<std::size_t>(1, (c.at() - list_start) / kJudgedAfter);
        cp.ast_nodes.reserve((c.w->size_hint - list_start) / per_node / 4 * 5 + kJudgedAfter);
      }
      if (all) {
        if (!c.lit(kNode) || !read_node(c, cp.ast_nodes.emplace_back())) return false;
        continue;
      }
      clear_node(scratch);
      if (!c.lit(kNode) || !read_node(c, scratch)) return false;
      if (node_count) ++*node_count;
      if (keep && (*keep)(scratch)) cp.ast_nodes.push_back(scratch);
    } while (c.lit(","));
    if (!c.lit(kListEnd)) return false;
  }
  // The rest is a small part of a large record: read whole.
  c.need_all();
  if (!c.lit(",\n  \"timestamp\": ") || !c.integer(cp.timestamp)) return false;
  if (!c.lit(",\n  \"intent_vector\": ")) return false;
  if (c.lit("[]")) {
    cp.intent_vector.emplace();
  } else if (!c.lit("null")) {
    if (!c.lit("[")) return false;
    auto& vec = cp.intent_vector.emplace();
    do {
      if (!c.lit("\n    ") || !c.f32(vec.emplace_back())) return false;
    } while (c.lit(","));
    if (!c.lit(kListEnd)) return false;
  }
  if (!c.lit(",\n  \"intent_vector_model\": ") || !c.opt_text(cp.intent_vector_model)) return false;
  if (!c.lit(",\n  \"env_fingerprint\": ") || !c.opt_text(cp.env_fingerprint)) return false;
  if (!c.lit(",\n  \"file_oids\": ")) return false;
  if (!c.lit("{}")) {
    if (!c.lit("{")) return false;
    std::string key, value;
    do {
      // Strictly ascending, as a map writes them: no key twice.
      if (!c.lit("\n    ") || !c.text(key) || !c.lit(": ") || !c.text(value)) return false;
      if (!cp.file_oids.empty() && !(cp.file_oids.rbegin()->first < key)) return false;
      cp.file_oids.emplace_hint(cp.file_oids.end(), std::move(key), std::move(value));
    } while (c.lit(","));
    if (!c.lit(kMapEnd)) return false;
  }
  if (!c.lit(",\n  \"scope\": ")) return false;
  // The scope is the last member: everything up to the record's closing brace.
  if (!c.t.ends_with("\n}") || c.p + 2 > c.t.size()) return false;
  const std::string_view scope = c.t.substr(c.p, c.t.size() - 2 - c.p);
  if (scope != "null") {
    // One level is spent on the record around it.
    json::ParseOptions options;
    options.max_depth -= 1;
    auto value = json::parse(scope, options);
    if (!value || nested_pretty(*value) != scope) return false;
    cp.scope = std::move(*value);
  }
  return true;
}

// The record's members before its node list, up to the list's key.
void put_head(std::string& out, const CheckpointData& cp) {
  out += "{\n  \"id\": ";
  put_text(out, cp.id);
  out += ",\n  \"agent_id\": ";
  put_text(out, cp.agent_id);
  out += ",\n  \"intent\": ";
  put_text(out, cp.intent);
  out += ",\n  \"ast_nodes\": ";
}

// The node list; `flush`, when given, may take what `out` holds between
// nodes (it empties `out` and says whether that went well).
bool put_nodes(std::string& out, std::span<const models::AstNode> nodes,
               const std::function<bool(std::string&)>* flush) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (nodes.empty()) {
    out += "[]";
    return true;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out.push_back(',');
    out += kNode;
    put_node(out, nodes[i]);
    if (flush && out.size() >= kPiece && !(*flush)(out)) return false;
  }
  out += kListEnd;
  return true;
}

// The record's members after its node list, and its end.
void put_tail(std::string& out, const CheckpointData& cp) {
  out += ",\n  \"timestamp\": ";
  put_int(out, cp.timestamp);
  out += ",\n  \"intent_vector\": ";
  if (!cp.intent_vector) {
    out += "null";
  } else if (cp.intent_vector->empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < cp.intent_vector->size(); ++i) {
      if (i) out.push_back(',');
      out += "\n    ";
      put_float(out, (*cp.intent_vector)[i]);
    }
    out += kListEnd;
  }
  out += ",\n  \"intent_vector_model\": ";
  put_opt_text(out, cp.intent_vector_model);
  out += ",\n  \"env_fingerprint\": ";
  put_opt_text(out, cp.env_fingerprint);
  out += ",\n  \"file_oids\": ";
  if (cp.file_oids.empty()) {
    out += "{}";
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [path, oid] : cp.file_oids) {
      if (!first) out.push_back(',');
      first = false;
      out += "\n    ";
      put_text(out, path);
      out += ": ";
      put_text(out, oid);
    }
    out += kMapEnd;
  }
  out += ",\n  \"scope\": ";
  if (cp.scope) out += nested_pretty(*cp.scope);
  else out += "null";
  out += "\n}";
}

// The text into `out`; `flush`, when given, may take what `out` holds
// between nodes (it empties `out` and says whether that went well).
bool put_record(std::string& out, const CheckpointData& cp, const std::function<bool(std::string&)>* flush) {
  put_head(out, cp);
  if (!put_nodes(out, cp.ast_nodes, flush)) return false;
  put_tail(out, cp);
  return !flush || (*flush)(out);
}

// The stored length of a text, a little more rather than less.
std::size_t text_hint(const std::string& s) { return s.size() + s.size() / 16 + 2; }
std::size_t opt_hint(const std::optional<std::string>& s) { return s ? text_hint(*s) : std::size_t{4}; }

std::size_t nodes_hint(std::span<const models::AstNode> nodes) {
  // The layout of a node without its texts is some 370 bytes, that of a
  // dependency some 60; every text may carry quotes and a few escapes.
  std::size_t n = 16;
  for (const auto& node : nodes) {
    n += 400 + text_hint(node.node_id) + text_hint(node.kind) + opt_hint(node.identifier) +
         text_hint(node.content_hash) + opt_hint(node.derived_from) + opt_hint(node.file_path) +
         opt_hint(node.signature) + opt_hint(node.doc_comment);
    for (const auto& child : node.children) n += 12 + text_hint(child);
    for (const auto& dep : node.dependencies) n += 64 + text_hint(dep.name) + opt_hint(dep.uri);
  }
  return n;
}

std::size_t rest_hint(const CheckpointData& cp) {
  std::size_t n = 512 + text_hint(cp.id) + text_hint(cp.agent_id) + text_hint(cp.intent) +
                  opt_hint(cp.intent_vector_model) + opt_hint(cp.env_fingerprint);
  if (cp.intent_vector) n += 32 * cp.intent_vector->size();
  for (const auto& [path, oid] : cp.file_oids) n += 10 + text_hint(path) + text_hint(oid);
  return n;
}

}  // namespace

void append_pretty(std::string& out, const CheckpointData& cp) { put_record(out, cp, nullptr); }

bool write_pretty(const CheckpointData& cp, const std::function<bool(std::string_view)>& sink) {
  std::string piece;
  piece.reserve((std::size_t{1} << 20) + (std::size_t{1} << 16));
  const std::function<bool(std::string&)> flush = [&](std::string& out) {
    const bool ok = sink(out);
    out.clear();
    return ok;
  };
  return put_record(piece, cp, &flush);
}

std::optional<CheckpointData> read_pretty(std::string_view text, std::size_t* node_count) {
  Cursor c{text};
  CheckpointData cp;
  if (node_count) *node_count = 0;
  if (!read_body(c, cp, node_count, nullptr)) return std::nullopt;
  return cp;
}

std::optional<CheckpointData> read_pretty(std::string_view text, const NodeFilter& keep) {
  Cursor c{text};
  CheckpointData cp;
  if (!read_body(c, cp, nullptr, &keep)) return std::nullopt;
  return cp;
}

std::optional<CheckpointData> read_pretty_pieces(const Pieces& more, std::size_t size_hint, const NodeFilter* keep) {
  Window w;
  w.more = &more;
  w.size_hint = size_hint;
  Cursor c{std::string_view{}, 0, &w};
  CheckpointData cp;
  if (!read_body(c, cp, nullptr, keep)) return std::nullopt;
  return cp;
}

std::size_t pretty_size_hint(const CheckpointData& cp) { return rest_hint(cp) + nodes_hint(cp.ast_nodes); }

std::string pretty_nodes(std::span<const models::AstNode> nodes) {
  std::string out;
  out.reserve(nodes_hint(nodes));
  put_nodes(out, nodes, nullptr);
  return out;
}

std::size_t pretty_nodes_size_hint(std::span<const models::AstNode> nodes) { return nodes_hint(nodes); }

std::string pretty_with_nodes(const CheckpointData& checkpoint, std::string_view nodes_text) {
  std::string out;
  out.reserve(rest_hint(checkpoint) + nodes_text.size());
  put_head(out, checkpoint);
  out += nodes_text;
  put_tail(out, checkpoint);
  return out;
}

}  // namespace zelk::checkpoint::text_form
