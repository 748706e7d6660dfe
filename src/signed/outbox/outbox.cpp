/*
 * Keeps a queue of outgoing entries on disk, one JSON file per entry. enqueue() makes room when
 * the queue is full and writes a new file; list() parses the files and returns them oldest first
 * with their paths. Those paths are what ack() takes to delete an entry and bump_attempt() to
 * record another try. The directory is the only shared state, so Entry::to_text() and
 * Entry::parse() must agree on the format, and enqueue() and list() on the file names.
 */
#include "signed/outbox/outbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "zelk/repo.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"

namespace zelk::outbox {
namespace {

namespace stdfs = std::filesystem;

// The order must follow the enumerators of OutboxKind, since kind_name() and kind_from_name()
// convert by index. The names are also written into entries and file names, so changing one
// orphans files already queued under it.
constexpr std::array<std::string_view, 8> kNames = {"event",  "sync_push", "message", "zone",
                                                     "impact", "intent",    "resolve", "pr_comment"};

stdfs::path dir_of(const stdfs::path& base) { return repo::Layout(base).outbox(); }

Result<std::uint64_t> unsigned_of(const json::Node& node, std::string_view field,
                                                      std::uint64_t max) {
  // Negative numbers and fractions arrive as other node kinds and are refused here. The upper
  // bound lets the caller narrow the result without loss.
  if (node.kind != json::Node::Kind::Unsigned || node.u > max) {
    return std::unexpected(fmt::format("invalid value for `{}`", field));
  }
  return node.u;
}

// The byte offset of a parsed position (1-based line and column).
std::size_t offset_of(std::string_view text, json::Position pos) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < pos.line; ++line) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return text.size();
    start = nl + 1;
  }
  return std::min(text.size(), start + (pos.column > 0 ? pos.column - 1 : 0));
}

// A time: a non-negative integer up to 128 bits. The parser gives integers
// beyond 64 bits as floats, so those are read again from their digits.
Result<Millis> millis_of(const json::Node& node, std::string_view text, std::string_view field) {
  auto invalid = [&] { return std::unexpected(fmt::format("invalid value for `{}`", field)); };
  // Values that fit in 64 bits were parsed exactly and need no second reading.
  if (node.kind == json::Node::Kind::Unsigned) return static_cast<Millis>(node.u);
  if (node.kind != json::Node::Kind::Float) return invalid();
  std::size_t at = offset_of(text, node.pos);
  Millis value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const Millis next = value * 10 + static_cast<Millis>(text[at] - '0');
    // An overflow wraps around, after which dividing by ten no longer gives back the previous
    // value.
    if (next / 10 != value) return invalid();  // beyond 128 bits
    value = next;
  }
  // A fraction, an exponent or a sign is no time.
  if (digits == 0 || (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E'))) return invalid();
  return value;
}

// A random version-4 UUID as 32 lower-case hex digits.
std::string uuid_hex() {
  std::string bytes = crypto::random_bytes(16);
  // The upper half of byte 6 becomes the version digit 4, and the top two bits of byte 8 become
  // the variant 10. Two bytes of 0xFF turn into 0x4F and 0xBF.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return crypto::hex_encode(bytes);
}

// Decides which files count as entries. The "*.json.tmp" file that bump_attempt() writes fails the
// suffix test, so a half-written update is not taken for an entry.
bool listed_name(const std::string& name) {
  return name.size() > 4 && !name.starts_with(".tmp-") && name.ends_with(".json") && json::is_valid_utf8(name);
}

}  // namespace

std::string_view kind_name(OutboxKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// An unknown name gives no kind instead of an error; enqueue() relies on that for entries whose
// kind it does not recognise.
std::optional<OutboxKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<OutboxKind>(i);
  }
  return std::nullopt;
}

std::string millis_text(Millis ms) {
  // The loop below runs no round for zero and would return an empty string.
  if (ms == 0) return "0";
  std::string out;
  // Digits come out lowest first and are put in front: 120 yields 0, 2 and 1 and ends as "120".
  for (; ms > 0; ms /= 10) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(ms % 10)));
  return out;
}

std::string Entry::to_text() const {
  // Pretty JSON as the shared writer makes it; the body's own lines are
  // indented one level more (its strings hold no raw line breaks).
  std::string nested = json::dump_pretty(body);
  std::string body_text;
  for (char c : nested) {
    body_text.push_back(c);
    if (c == '\n') body_text += "  ";
  }
  // The times are written as bare digits, also beyond 64 bits, which is the form millis_of() reads
  // back.
  return fmt::format("{{\n  \"kind\": {},\n  \"body\": {},\n  \"created_ms\": {},\n  \"attempts\": {},\n"
                     "  \"last_attempt_ms\": {}\n}}",
                     json::dump(Json(kind)), body_text, millis_text(created_ms), attempts, millis_text(last_attempt_ms));
}

// Accepts an object or an array whose elements follow the order of kFields. The first three fields
// are required; the other two keep the defaults of Entry when absent. Unknown members of an object
// are ignored.
Result<Entry> Entry::parse(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error().message);
  static constexpr std::array<std::string_view, 5> kFields = {"kind", "body", "created_ms", "attempts",
                                                              "last_attempt_ms"};
  // These pointers refer into node, which must stay alive and unchanged until the entry is filled.
  std::array<const json::Node*, 5> values{};
  if (node->kind == json::Node::Kind::Object) {
    for (const auto& [key, value] : node->members) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key != kFields[i]) continue;
        if (values[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
        values[i] = &value;
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (!values[i]) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
    }
  } else if (node->kind == json::Node::Kind::Array) {
    if (node->items.size() < 3 || node->items.size() > 5) {
      return std::unexpected(fmt::format("invalid length {}, expected 3 to 5 elements", node->items.size()));
    }
    // Elements are matched by position, so an array of four sets attempts and leaves
    // last_attempt_ms at its default.
    for (std::size_t i = 0; i < node->items.size(); ++i) values[i] = &node->items[i];
  } else {
    return std::unexpected(std::string("invalid type: expected an entry"));
  }
  Entry entry;
  if (values[0]->kind != json::Node::Kind::String) return std::unexpected(std::string("invalid value for `kind`"));
  // The name is not checked against kNames, so an entry with an unknown kind still loads and is
  // listed.
  entry.kind = values[0]->s;
  entry.body = json::to_json(*values[1]);
  auto created = millis_of(*values[2], text, "created_ms");
  if (!created) return std::unexpected(created.error());
  entry.created_ms = *created;
  if (values[3]) {
    auto attempts = unsigned_of(*values[3], "attempts", std::numeric_limits<std::uint32_t>::max());
    if (!attempts) return std::unexpected(attempts.error());
    entry.attempts = static_cast<std::uint32_t>(*attempts);
  }
  if (values[4]) {
    auto last = millis_of(*values[4], text, "last_attempt_ms");
    if (!last) return std::unexpected(last.error());
    entry.last_attempt_ms = *last;
  }
  return entry;
}

std::vector<LoadedEntry> list(const stdfs::path& base, std::optional<OutboxKind> kind) {
  std::vector<LoadedEntry> out;
  std::error_code ec;
  // The filter looks at the file name, not at the content, and depends on the "time-kind-id.json"
  // pattern of enqueue(). The hyphens on both sides make it match the whole kind name.
  const std::string infix = kind ? fmt::format("-{}-", kind_name(*kind)) : std::string();
  // A missing directory sets the error code and yields an empty list. An error midway ends the
  // loop with the entries found so far.
  for (stdfs::directory_iterator it(dir_of(base), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!listed_name(name) || (kind && name.find(infix) == std::string::npos)) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file needs the second test to be left
    // out.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    auto text = fs::read_file(it->path());
    // A file that cannot be read stays where it is, unlike one that is read but does not parse.
    if (!text) continue;
    auto entry = Entry::parse(*text);
    if (!entry) {
      // Ignored: an entry that does not parse can never be sent; one that
      // cannot be removed is skipped again by the next listing.
      (void)fs::remove_file(it->path());
      continue;
    }
    out.push_back({std::move(*entry), it->path()});
  }
  // Oldest first, which enqueue() needs to pick its victim. Equal times keep the order in which
  // the directory gave them.
  std::stable_sort(out.begin(), out.end(), [](const LoadedEntry& a, const LoadedEntry& b) {
    return a.entry.created_ms < b.entry.created_ms;
  });
  return out;
}

Result<stdfs::path> enqueue(const stdfs::path& base, OutboxKind kind, const Json& payload,
                                                std::uint64_t now_ms) {
  auto queued = list(base);
  if (queued.size() >= kCapacity) {
    // The queue is sorted, so this finds the oldest entry that may be dropped. sync_push, intent,
    // resolve and unknown kinds are passed over; if nothing else is queued, the oldest entry goes
    // whatever its kind.
    auto droppable = std::find_if(queued.begin(), queued.end(), [](const LoadedEntry& e) {
      auto k = kind_from_name(e.entry.kind);
      return k && *k != OutboxKind::sync_push && *k != OutboxKind::intent && *k != OutboxKind::resolve;
    });
    const stdfs::path victim = droppable != queued.end() ? droppable->path : queued.front().path;
    // Ignored: the queue's bound holds from the next enqueue, which tries the
    // oldest entry again; the new entry is never refused for it.
    (void)fs::remove_file(victim);
  }
  Entry entry;
  entry.kind = std::string(kind_name(kind));
  entry.body = payload;
  entry.created_ms = now_ms;
  // The random part keeps two entries of the same kind and millisecond apart, and the kind between
  // hyphens is what list() filters on.
  const stdfs::path path = dir_of(base) / fmt::format("{}-{}-{}.json", now_ms, entry.kind, uuid_hex());
  if (auto written = fs::write_bytes(path, entry.to_text()); !written) {
    return std::unexpected(written.error().message);
  }
  return path;
}

Result<void> ack(const stdfs::path& entry_path) {
  auto removed = fs::remove_file(entry_path);
  if (!removed) return std::unexpected(removed.error().message);
  return {};
}

Result<std::uint32_t> bump_attempt(const stdfs::path& entry_path, std::uint64_t now_ms) {
  auto text = fs::read_file(entry_path);
  if (!text) return std::unexpected(text.error().message);
  auto entry = Entry::parse(*text);
  if (!entry) return std::unexpected(entry.error());
  // The counter stops at its maximum, since wrapping to 0 would make a much-tried entry look new.
  if (entry->attempts < std::numeric_limits<std::uint32_t>::max()) ++entry->attempts;
  entry->last_attempt_ms = now_ms;
  stdfs::path temp = entry_path;
  // Only the last extension is replaced, so "5-event-x.json" becomes "5-event-x.json.tmp" in the
  // same directory.
  temp.replace_extension("json.tmp");
  if (auto written = fs::write_bytes(temp, entry->to_text()); !written) return std::unexpected(written.error().message);
  std::error_code ec;
  // The entry is replaced only after the new text is written in full, so a failed write leaves the
  // old entry as it was.
  stdfs::rename(temp, entry_path, ec);
  if (ec) {
    (void)fs::remove_file(temp);  // ignored: the listing never reads "*.json.tmp"
    return std::unexpected(fmt::format("cannot replace {}: {}", entry_path.string(), ec.message()));
  }
  return entry->attempts;
}

}  // namespace zelk::outbox
