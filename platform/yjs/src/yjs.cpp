// Yjs text documents. The struct store keeps, per client, its structs in
// clock order (items and garbage-collected ranges); each root text is a
// doubly linked list of items, threaded through indices into one vector.
// Remote items are placed by Yjs's ordering rule (YATA): among items
// inserted at the same place, the origin and right origin decide, then the
// client id, so every replica ends with the same order.

#include "zelk/yjs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "zelk/json.hpp"

namespace zelk::yjs {

namespace {

// JavaScript numbers hold integers exactly up to 2^53, which bounds the clocks a Yjs peer can
// count with.
constexpr std::uint64_t kMaxClock = std::uint64_t{1} << 53;

// A String carries text. A Deleted item has lost its text but keeps its place and its origins in
// the list. A GC range keeps nothing but its clocks and is in no list.
enum class Kind : std::uint8_t { String, Deleted, GC };

// Names one UTF-16 unit, not a whole struct: a struct with clock 5 and length 3 holds the ids 5, 6
// and 7 of its client.
struct Id {
  std::uint64_t client = 0;
  std::uint64_t clock = 0;
  bool operator==(const Id&) const = default;
};

// Two absent ids count as equal, so two items that were both inserted at the start share an
// origin.
bool same(const std::optional<Id>& a, const std::optional<Id>& b) { return a == b; }

// ---- lib0 encoding --------------------------------------------------------------

void put_varuint(std::string& out, std::uint64_t v) {
  while (v > 0x7F) {
    out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as a TextEncoder writes it.
std::string to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp < 0x80) {  // most source text: one byte each
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins the pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The second half is then skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    json::append_utf8(out, cp);
  }
  return out;
}

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD as a TextDecoder reads them.
std::u16string to_utf16(std::string_view bytes) {
  // `text` may come to view this string, so it has to live as long as the loop below.
  std::string repaired;
  std::string_view text = bytes;
  if (!json::is_valid_utf8(bytes)) text = repaired = json::utf8_lossy(bytes);
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    // The text is valid UTF-8 by now, repaired if need be, so the lead byte can be relied on and
    // its continuation bytes lie inside the text.
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The length written first counts UTF-8 bytes, although clocks and item lengths count UTF-16
// units.
void put_string(std::string& out, std::u16string_view s) {
  const std::string utf8 = to_utf8(s);
  put_varuint(out, utf8.size());
  out += utf8;
}

// Reads an update from front to back. `at_` never passes the end of the data, so left() cannot
// wrap round. The data is viewed and not copied, so it must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::size_t left() const { return data_.size() - at_; }
  bool done() const { return at_ == data_.size(); }

  Result<std::uint8_t> byte() {
    if (at_ >= data_.size()) return fail("unexpected end of update", Reason::invalid_data);
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  Result<std::uint64_t> varuint() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      // Stops before a ninth byte. Eight bytes carry at most 56 bits, so the shift stays inside
      // the 64-bit value; the check against kMaxClock then narrows the range.
      if (shift > 49) return fail("integer out of range", Reason::invalid_data);
      auto b = byte();
      if (!b) return std::unexpected(b.error());
      value |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
      if (!(*b & 0x80)) break;
    }
    if (value >= kMaxClock) return fail("integer out of range", Reason::invalid_data);
    return value;
  }
  // A count of things that take at least one byte each.
  Result<std::uint64_t> count() {
    auto n = varuint();
    // Bounds the loops that run on this count: a few bytes cannot announce billions of entries.
    if (n && *n > left()) return fail("count larger than the update", Reason::invalid_data);
    return n;
  }
  Result<std::u16string> string() {
    auto n = varuint();
    if (!n) return std::unexpected(n.error());
    // Checked before the cut, since substr would quietly give a shorter string and `at_` would
    // move past the end.
    if (*n > left()) return fail("string longer than the update", Reason::invalid_data);
    std::string_view bytes = data_.substr(at_, *n);
    at_ += *n;
    return to_utf16(bytes);
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// ---- the struct store ------------------------------------------------------------

struct Item {
  Id id;
  std::uint64_t length = 0;  // UTF-16 units of a string; the count of a deleted or GC range
  Kind kind = Kind::String;
  std::u16string str;
  // The unit just before the item when it was typed, and below it the one just after. They never
  // follow later inserts, so they can differ from the present neighbours.
  std::optional<Id> origin;
  std::optional<Id> right_origin;
  std::int32_t root = -1;  // -1 for a GC range
  std::int32_t left = -1;
  std::int32_t right = -1;
  bool deleted = false;
};

// A struct as decoded, waiting to be integrated.
struct Ref {
  Id id;
  std::uint64_t length = 0;
  Kind kind = Kind::String;
  // Set together with Kind::GC for a range that the sender lacks itself. It fills clocks in the
  // encoding but is never integrated.
  bool skip = false;
  std::u16string str;
  std::optional<Id> origin;
  std::optional<Id> right_origin;
  std::optional<std::string> root_name;  // the parent when no neighbour gives it
};

struct Range {
  std::uint64_t client, clock, length;
};

struct Decoded {
  std::map<std::uint64_t, std::vector<Ref>> refs;
  std::vector<Range> deletes;
  std::size_t structs = 0;
};

Result<Id> read_id(Reader& r) {
  Id id;
  ZELK_TAKE(id.client, r.varuint());
  ZELK_TAKE(id.clock, r.varuint());
  return id;
}

// Decodes the whole update into a value of its own and touches no document, so a failure at any
// byte leaves nothing half applied. The structs come first, per client with a first clock from
// which the others follow by adding lengths, and then the delete set.
Result<Decoded> decode_update(std::string_view bytes) {
  Reader r(bytes);
  Decoded d;
  std::uint64_t clients = 0;
  ZELK_TAKE(clients, r.count());
  for (std::uint64_t c = 0; c < clients; ++c) {
    std::uint64_t structs = 0, client = 0, clock = 0;
    ZELK_TAKE(structs, r.count());
    ZELK_TAKE(client, r.varuint());
    ZELK_TAKE(clock, r.varuint());
    // A client named twice adds to the same list; apply_update sorts by clock afterwards.
    auto& list = d.refs[client];
    for (std::uint64_t s = 0; s < structs; ++s) {
      std::uint8_t info = 0;
      ZELK_TAKE(info, r.byte());
      Ref ref;
      ref.id = {client, clock};
      // The low five bits give the content kind and the high bits are flags: 0x84 is a string (4)
      // with an origin (0x80).
      const std::uint8_t content = info & 0x1F;
      if (content == 0 || content == 10) {
        ref.kind = Kind::GC;
        ref.skip = content == 10;
        ZELK_TAKE(ref.length, r.varuint());
      } else {
        if (info & 0x80) ZELK_TAKE(ref.origin, read_id(r));
        if (info & 0x40) ZELK_TAKE(ref.right_origin, read_id(r));
        // The parent is written out just when there is no neighbour to take it from.
        if ((info & 0xC0) == 0) {
          std::uint64_t parent_is_key = 0;
          ZELK_TAKE(parent_is_key, r.varuint());
          if (parent_is_key != 1) return fail("nested types are not supported", Reason::invalid_data);
          std::u16string name;
          ZELK_TAKE(name, r.string());
          ref.root_name = to_utf8(name);
          if (info & 0x20) return fail("map entries are not supported", Reason::invalid_data);
        }
        if (content == 1) {
          ref.kind = Kind::Deleted;
          ZELK_TAKE(ref.length, r.varuint());
        } else if (content == 4) {
          ref.kind = Kind::String;
          ZELK_TAKE(ref.str, r.string());
          // Counted after conversion, in UTF-16 units, because that is what the clocks advance by.
          ref.length = ref.str.size();
        } else {
          return fail(fmt::format("unsupported content kind {}", content), Reason::invalid_data);
        }
      }
      // The id of a struct's last unit is computed as clock + length - 1, which makes no sense for
      // an empty one.
      if (ref.length == 0) return fail("a struct of length 0", Reason::invalid_data);
      // Written as a subtraction so that a huge length cannot overflow. The clock is at most
      // kMaxClock here, so the difference cannot wrap either.
      if (ref.length > kMaxClock - clock) return fail("clock out of range", Reason::invalid_data);
      clock += ref.length;
      list.push_back(std::move(ref));
      ++d.structs;
    }
  }
  std::uint64_t ds_clients = 0;
  ZELK_TAKE(ds_clients, r.count());
  for (std::uint64_t c = 0; c < ds_clients; ++c) {
    std::uint64_t client = 0, n = 0;
    ZELK_TAKE(client, r.varuint());
    ZELK_TAKE(n, r.count());
    for (std::uint64_t i = 0; i < n; ++i) {
      Range range{client, 0, 0};
      ZELK_TAKE(range.clock, r.varuint());
      ZELK_TAKE(range.length, r.varuint());
      if (range.length > kMaxClock - range.clock) return fail("clock out of range", Reason::invalid_data);
      if (range.length > 0) d.deletes.push_back(range);
    }
  }
  return d;
}

}  // namespace

// The state behind a Doc. The structs of a client cover its clocks from 0 up to state(client)
// without a gap or overlap, and the lookups by id rely on it. Nothing is taken out of `items` or
// `roots`, so an index into them stays valid for the life of the document.
struct Doc::Impl {
  std::uint64_t client = 0;
  Limits limits;
  std::vector<Item> items;
  std::map<std::uint64_t, std::vector<std::int32_t>> clients;  // clock order
  struct Root {
    std::string name;
    std::int32_t start = -1;
  };
  std::vector<Root> roots;
  std::map<std::uint64_t, std::deque<Ref>> pending;
  // Equals the sum of the queue lengths in `pending`; whoever adds to or pops from a queue has to
  // keep it in step.
  std::size_t pending_structs = 0;
  std::vector<Range> pending_deletes;

  // The next clock expected from a client, 0 for one not seen yet. An id has been integrated when
  // its clock lies below this.
  std::uint64_t state(std::uint64_t c) const {
    auto it = clients.find(c);
    if (it == clients.end() || it->second.empty()) return 0;
    const Item& last = items[static_cast<std::size_t>(it->second.back())];
    return last.id.clock + last.length;
  }

  // Adds the root when the name is new. Readers use find_root instead, so that asking for a text
  // does not create it.
  std::int32_t root_of(std::string_view name) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots[i].name == name) return static_cast<std::int32_t>(i);
    }
    roots.push_back({std::string(name), -1});
    return static_cast<std::int32_t>(roots.size() - 1);
  }
  std::int32_t find_root(std::string_view name) const {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots[i].name == name) return static_cast<std::int32_t>(i);
    }
    return -1;
  }

  // Position in the client's list of the struct holding `id`.
  std::size_t position(const Id& id) const {
    const auto& list = clients.at(id.client);
    auto it = std::upper_bound(list.begin(), list.end(), id.clock, [this](std::uint64_t clock, std::int32_t idx) {
      return clock < items[static_cast<std::size_t>(idx)].id.clock;
    });
    return static_cast<std::size_t>(it - list.begin()) - 1;
  }
  std::int32_t find(const Id& id) const { return clients.at(id.client)[position(id)]; }

  // Splits the struct at `idx` after `diff` units; gives the right part.
  std::int32_t split(std::int32_t idx, std::uint64_t diff) {
    Item right;
    {
      Item& l = items[static_cast<std::size_t>(idx)];
      right.id = {l.id.client, l.id.clock + diff};
      right.length = l.length - diff;
      right.kind = l.kind;
      right.root = l.root;
      right.deleted = l.deleted;
      right.right_origin = l.right_origin;
      right.origin = Id{l.id.client, l.id.clock + diff - 1};
      if (l.kind == Kind::String) {
        right.str = l.str.substr(diff);
        l.str.resize(diff);
        // A surrogate pair cut in two is no text: both halves become U+FFFD, as in Yjs.
        if (!l.str.empty() && l.str.back() >= 0xD800 && l.str.back() <= 0xDBFF) {
          // Each half is replaced by one unit, so both lengths and the clocks stay as they were.
          l.str.back() = u'\uFFFD';
          if (!right.str.empty()) right.str.front() = u'\uFFFD';
        }
      }
      l.length = diff;
      right.left = idx;
      right.right = l.right;
    }
    const std::size_t pos = position(right.id);  // the left part, still the holder of the clock
    // May move the vector's storage, so references taken before are dead; this is why `l` is
    // fetched again below.
    items.push_back(std::move(right));
    const auto ridx = static_cast<std::int32_t>(items.size() - 1);
    Item& l = items[static_cast<std::size_t>(idx)];
    // GC ranges belong to no list, so a split one has no neighbours to mend.
    if (l.kind != Kind::GC) {
      if (l.right >= 0) items[static_cast<std::size_t>(l.right)].left = ridx;
      l.right = ridx;
    } else {
      items[static_cast<std::size_t>(ridx)].left = items[static_cast<std::size_t>(ridx)].right = -1;
    }
    auto& list = clients[l.id.client];
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos + 1), ridx);
    return ridx;
  }

  // Gives the struct that starts exactly at the id, splitting the one that holds it when the id
  // lies inside.
  std::int32_t clean_start(const Id& id) {
    const std::int32_t idx = find(id);
    const Item& it = items[static_cast<std::size_t>(idx)];
    if (it.id.clock == id.clock) return idx;
    return split(idx, id.clock - it.id.clock);
  }
  // Gives the struct that ends exactly with the id. For clocks 10 to 14 and id 12 it splits after
  // 12 - 10 + 1 = 3 units and returns the left part.
  std::int32_t clean_end(const Id& id) {
    const std::int32_t idx = find(id);
    const Item& it = items[static_cast<std::size_t>(idx)];
    if (id.clock + 1 != it.id.clock + it.length) split(idx, id.clock - it.id.clock + 1);
    return idx;
  }

  // Appends to the client's list without sorting, so the item's clock has to be state(client) at
  // the time of the call.
  void push_struct(Item item) {
    items.push_back(std::move(item));
    const auto idx = static_cast<std::int32_t>(items.size() - 1);
    clients[items.back().id.client].push_back(idx);
  }

  // Puts an item after `left`, or at the head of its root when `left` is -1. The item must be in
  // `items` with its root set. The right neighbour is whatever followed before, not necessarily
  // the right origin.
  void link(std::int32_t idx, std::int32_t left) {
    Item& it = items[static_cast<std::size_t>(idx)];
    std::int32_t right;
    if (left >= 0) {
      right = items[static_cast<std::size_t>(left)].right;
      items[static_cast<std::size_t>(left)].right = idx;
    } else {
      right = roots[static_cast<std::size_t>(it.root)].start;
      roots[static_cast<std::size_t>(it.root)].start = idx;
    }
    it.left = left;
    it.right = right;
    if (right >= 0) items[static_cast<std::size_t>(right)].left = idx;
  }

  // Whether `ref` waits for structs of another client.
  bool missing(const Ref& ref) const {
    if (ref.skip || ref.kind == Kind::GC) return false;
    // Origins of the same client need no check, because the queue hands over that client's clocks
    // in order.
    if (ref.origin && ref.origin->client != ref.id.client && ref.origin->clock >= state(ref.origin->client)) return true;
    if (ref.right_origin && ref.right_origin->client != ref.id.client &&
        ref.right_origin->clock >= state(ref.right_origin->client)) {
      return true;
    }
    return false;
  }

  // Adds one struct at the end of its client's clocks and finds its place in the text. The first
  // `offset` units are already held and are cut off: clock 10, length 5 and offset 2 leave clock
  // 12, length 3 and origin 11. The caller has made sure that nothing is missing.
  void integrate(Ref ref, std::uint64_t offset) {
    if (offset > 0) {
      ref.id.clock += offset;
      ref.length -= offset;
      if (ref.kind != Kind::GC) {
        ref.origin = Id{ref.id.client, ref.id.clock - 1};
        if (ref.kind == Kind::String) {
          ref.str = ref.str.substr(offset);
          if (ref.str.front() >= 0xDC00 && ref.str.front() <= 0xDFFF) ref.str.front() = u'\uFFFD';
        }
      }
    }
    if (ref.kind == Kind::GC) {
      Item gc;
      gc.id = ref.id;
      gc.length = ref.length;
      gc.kind = Kind::GC;
      gc.deleted = true;
      push_struct(std::move(gc));
      return;
    }
    // The origins may lie inside larger items. Splitting there puts a boundary at each, so that
    // the new item can go between them.
    std::int32_t left = ref.origin ? clean_end(*ref.origin) : -1;
    std::int32_t right = ref.right_origin ? clean_start(*ref.right_origin) : -1;
    const bool left_gc = left >= 0 && items[static_cast<std::size_t>(left)].kind == Kind::GC;
    const bool right_gc = right >= 0 && items[static_cast<std::size_t>(right)].kind == Kind::GC;
    std::int32_t root = -1;
    if (!left_gc && !right_gc) {
      if (ref.root_name) root = root_of(*ref.root_name);
      else if (left >= 0) root = items[static_cast<std::size_t>(left)].root;
      else if (right >= 0) root = items[static_cast<std::size_t>(right)].root;
    }
    if (root < 0) {
      // Its neighbours were collected: the item is garbage from the start.
      ref.kind = Kind::GC;
      ref.origin.reset();
      // The offset has been applied already, so it is 0 here; with the kind now GC, the call takes
      // the short branch above and goes no deeper. The clocks still count as received.
      integrate(std::move(ref), 0);
      return;
    }
    const auto at = [this](std::int32_t i) -> const Item& { return items[static_cast<std::size_t>(i)]; };
    // If left and right are direct neighbours, nothing competes for the place. Otherwise other
    // items lie between them, and the scan moves `left` past those that belong before the new one.
    if ((left < 0 && (right < 0 || at(right).left >= 0)) || (left >= 0 && at(left).right != right)) {
      std::int32_t o = left >= 0 ? at(left).right : roots[static_cast<std::size_t>(root)].start;
      // `before_origin` gathers each item passed so far; `conflicting` holds those passed since
      // `left` last moved.
      std::set<std::int32_t> conflicting, before_origin;
      while (o >= 0 && o != right) {
        before_origin.insert(o);
        conflicting.insert(o);
        const Item& oi = at(o);
        if (same(ref.origin, oi.origin)) {
          // The lower client id goes first. If clients 1 and 2 both type into an empty text, 2
          // arriving second moves past 1, while 1 arriving second stops before 2; both replicas
          // end with 1, then 2.
          if (oi.id.client < ref.id.client) {
            left = o;
            conflicting.clear();
          } else if (same(ref.right_origin, oi.right_origin)) {
            break;
          }
        } else if (oi.origin && before_origin.count(find(*oi.origin))) {
          // This item was typed after one already passed, so it goes where that one goes. If that
          // one lies before the new item, so does this one; if it is still undecided, the scan
          // just continues.
          if (!conflicting.count(find(*oi.origin))) {
            left = o;
            conflicting.clear();
          }
        } else {
          // An origin further left than the ones passed means that the group of competing items
          // has ended.
          break;
        }
        o = oi.right;
      }
    }
    Item item;
    item.id = ref.id;
    item.length = ref.length;
    item.kind = ref.kind;
    item.str = std::move(ref.str);
    item.origin = ref.origin;
    item.right_origin = ref.right_origin;
    item.root = root;
    item.deleted = ref.kind == Kind::Deleted;
    push_struct(std::move(item));
    link(static_cast<std::int32_t>(items.size() - 1), left);
  }

  // Frees the text but keeps the item linked, because other items may still name its units as
  // origins. Deleting twice changes nothing.
  void mark_deleted(std::int32_t idx) {
    Item& it = items[static_cast<std::size_t>(idx)];
    if (it.kind == Kind::GC || it.deleted) return;
    it.deleted = true;
    // The text of a deleted item is never shown again; only its length stays.
    it.kind = Kind::Deleted;
    it.str.clear();
    it.str.shrink_to_fit();
  }

  // Deletes [clock, end) of a client whose structs reach at least `end`.
  void delete_range(std::uint64_t client, std::uint64_t clock, std::uint64_t end) {
    std::int32_t idx = clean_start({client, clock});
    while (true) {
      const Item& it = items[static_cast<std::size_t>(idx)];
      if (it.id.clock >= end) break;
      // Keeps units from `end` on out of the deletion. The split may move the storage, so `it`
      // must not be used after it.
      if (it.id.clock + it.length > end) split(idx, end - it.id.clock);
      mark_deleted(idx);
      const auto& list = clients[client];
      const std::size_t pos = position(items[static_cast<std::size_t>(idx)].id);
      // The position is looked up after the split, so the next struct is the one that follows the
      // shortened item.
      if (pos + 1 >= list.size()) break;
      idx = list[pos + 1];
    }
  }

  // Deletes what has arrived and keeps the rest waiting. A range over clocks 3 to 9 with 6 clocks
  // held deletes 3 to 5 and waits for 4 units from clock 6.
  void apply_deletes() {
    std::vector<Range> waiting;
    for (const Range& range : pending_deletes) {
      const std::uint64_t have = state(range.client);
      const std::uint64_t end = range.clock + range.length;
      if (range.clock < have) delete_range(range.client, range.clock, std::min(end, have));
      if (end > have) {
        const std::uint64_t from = std::max(range.clock, have);
        waiting.push_back({range.client, from, end - from});
      }
    }
    pending_deletes = std::move(waiting);
  }

  void integrate_pending() {
    bool progress = true;
    // Goes round again after progress, since a struct of one client can free one of another client
    // whose queue was visited earlier.
    while (progress) {
      progress = false;
      for (auto& [c, queue] : pending) {
        while (!queue.empty()) {
          Ref& front = queue.front();
          const std::uint64_t have = state(c);
          // Received before in full, so it is dropped; this makes applying the same update twice
          // harmless.
          if (front.id.clock + front.length <= have) {
            queue.pop_front();
            --pending_structs;
            continue;
          }
          // Either a gap in the client's own clocks or a missing neighbour. Later structs of this
          // client have to wait as well, so the queue is left.
          if (front.id.clock > have || missing(front)) break;
          const std::uint64_t offset = have - front.id.clock;
          // Moved out first, because pop_front destroys what `front` refers to.
          Ref ref = std::move(front);
          queue.pop_front();
          --pending_structs;
          // A skip is dropped without advancing the client's clock, so what follows it still waits
          // for the real structs. client_run writes such a gap anew from the clocks.
          if (!ref.skip) integrate(std::move(ref), offset);
          progress = true;
        }
      }
    }
    for (auto it = pending.begin(); it != pending.end();) it = it->second.empty() ? pending.erase(it) : std::next(it);
  }

  // The visible items of a root in order, with a callback per item.
  template <class F>
  void walk(std::int32_t root, F&& f) const {
    if (root < 0) return;
    // Deleted items are passed to the callback as well; text() leaves them out itself.
    for (std::int32_t o = roots[static_cast<std::size_t>(root)].start; o >= 0; o = items[static_cast<std::size_t>(o)].right) {
      f(o);
    }
  }

  // Writes the form that decode_update reads, without the first `offset` units, which the peer
  // already has. The unit before the cut becomes the origin, just as integrate sets it for a
  // struct received in part.
  void write_struct(std::string& out, const Item& it, std::uint64_t offset) const {
    if (it.kind == Kind::GC) {
      out.push_back(0);
      put_varuint(out, it.length - offset);
      return;
    }
    const std::optional<Id> origin = offset > 0 ? std::optional<Id>(Id{it.id.client, it.id.clock + offset - 1}) : it.origin;
    std::uint8_t info = it.kind == Kind::String ? 4 : 1;
    if (origin) info |= 0x80;
    if (it.right_origin) info |= 0x40;
    out.push_back(static_cast<char>(info));
    if (origin) {
      put_varuint(out, origin->client);
      put_varuint(out, origin->clock);
    }
    if (it.right_origin) {
      put_varuint(out, it.right_origin->client);
      put_varuint(out, it.right_origin->clock);
    }
    // Without a neighbour the reader cannot tell the parent, so a 1 and the name of the root
    // follow.
    if (!origin && !it.right_origin) {
      put_varuint(out, 1);
      put_string(out, to_utf16(roots[static_cast<std::size_t>(it.root)].name));
    }
    if (it.kind == Kind::String) {
      // If the cut falls inside a surrogate pair, to_utf8 writes the lone half as U+FFFD, which is
      // one unit too, so the length still agrees with the clocks.
      put_string(out, std::u16string_view(it.str).substr(offset));
    } else {
      put_varuint(out, it.length - offset);
    }
  }

  // A struct still waiting, from `offset` units in, as it arrived: a range
  // nobody here has seen stays a skip, so a peer waits for it too.
  static void write_ref(std::string& out, const Ref& ref, std::uint64_t offset) {
    if (ref.kind == Kind::GC) {
      out.push_back(static_cast<char>(ref.skip ? 10 : 0));
      put_varuint(out, ref.length - offset);
      return;
    }
    const std::optional<Id> origin = offset > 0 ? std::optional<Id>(Id{ref.id.client, ref.id.clock + offset - 1}) : ref.origin;
    std::uint8_t info = ref.kind == Kind::String ? 4 : 1;
    if (origin) info |= 0x80;
    if (ref.right_origin) info |= 0x40;
    out.push_back(static_cast<char>(info));
    if (origin) {
      put_varuint(out, origin->client);
      put_varuint(out, origin->clock);
    }
    if (ref.right_origin) {
      put_varuint(out, ref.right_origin->client);
      put_varuint(out, ref.right_origin->clock);
    }
    if (!origin && !ref.right_origin) {
      // Decoding gave a struct without neighbours its root's name.
      put_varuint(out, 1);
      put_string(out, to_utf16(ref.root_name.value_or("")));
    }
    if (ref.kind == Kind::String) {
      std::u16string str = ref.str.substr(offset);
      // Half a surrogate pair left at the cut is no text, as in Yjs.
      if (offset > 0 && !str.empty() && str.front() >= 0xDC00 && str.front() <= 0xDFFF) str.front() = u'\uFFFD';
      put_string(out, str);
    } else {
      put_varuint(out, ref.length - offset);
    }
  }

  // One client's structs a peer at `from` lacks: the integrated ones, then
  // those still waiting (overlaps dropped, gaps written as skips). The first
  // clock and the struct count; nothing when there is none.
  struct Run {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::string body;
  };
  // Builds the body in one pass, integrated structs first. `from` may lie inside a struct: with
  // structs at 0 to 4 and 5 to 9 and `from` 7, it starts at the second with an offset of 2.
  Run client_run(std::uint64_t c, std::uint64_t from) const {
    Run run;
    const std::uint64_t have = state(c);
    if (from < have) {
      const auto& list = clients.at(c);
      const std::size_t first = position({c, from});
      run.start = from;
      for (std::size_t i = first; i < list.size(); ++i, ++run.count) {
        const Item& it = items[static_cast<std::size_t>(list[i])];
        write_struct(run.body, it, i == first ? from - it.id.clock : 0);
      }
    }
    auto waiting = pending.find(c);
    if (waiting == pending.end()) return run;
    // The next clock not yet written. Each step below moves it on to the end of the struct just
    // added.
    std::uint64_t cursor = std::max(from, have);
    for (const Ref& ref : waiting->second) {  // in clock order
      const std::uint64_t end = ref.id.clock + ref.length;
      if (end <= cursor) continue;  // already written, or held by the peer
      if (ref.skip && run.count == 0) continue;  // nothing known before it: the run starts later
      if (ref.id.clock > cursor) {
        if (run.count == 0) {
          // The run's own start clock can express a gap at the front, so no skip is needed there.
          cursor = ref.id.clock;
        } else {
          run.body.push_back(10);  // skip the gap
          // With clocks written up to 5 and a struct waiting at 8, this is a skip of 3. Without it
          // the reader would give the struct clock 5.
          put_varuint(run.body, ref.id.clock - cursor);
          ++run.count;
          cursor = ref.id.clock;
        }
      }
      if (run.count == 0) run.start = cursor;
      // The offset is the overlap with what has been written, and 0 after a gap, since the cursor
      // was then set to the struct's clock.
      write_ref(run.body, ref, cursor - ref.id.clock);
      ++run.count;
      cursor = end;
    }
    return run;
  }
};

std::string encode_state_vector(const StateVector& sv) {
  std::string out;
  put_varuint(out, sv.size());
  // Runs from the highest client id to the lowest, the order encode_state_as_update uses too.
  for (auto it = sv.rbegin(); it != sv.rend(); ++it) {
    put_varuint(out, it->first);
    put_varuint(out, it->second);
  }
  return out;
}

Result<StateVector> decode_state_vector(std::string_view bytes) {
  Reader r(bytes);
  StateVector sv;
  std::uint64_t n = 0;
  ZELK_TAKE(n, r.count());
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t client = 0, clock = 0;
    ZELK_TAKE(client, r.varuint());
    ZELK_TAKE(clock, r.varuint());
    // If a client is named twice, the later entry wins.
    sv[client] = clock;
  }
  return sv;
}

std::size_t utf16_offset(std::string_view utf8, std::size_t byte_offset) {
  const std::string_view head = utf8.substr(0, std::min(byte_offset, utf8.size()));
  // A cut inside a character makes the head ill-formed; it is then counted with its broken end
  // replaced by U+FFFD.
  if (!json::is_valid_utf8(head)) return to_utf16(head).size();
  // Well-formed: one unit per character, two for those past U+FFFF (four-byte sequences).
  std::size_t units = 0;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes add nothing. A two-byte letter followed by a four-byte emoji gives 1 + 2
    // = 3 units, the emoji's lead byte being counted here and once more below.
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

Doc::Doc(std::uint64_t client, Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->client = client;
  impl_->limits = limits;
}
// Defined here, where Impl is complete, as unique_ptr needs for deleting it. A Doc that was moved
// from has no Impl and can only be assigned to or destroyed.
Doc::~Doc() = default;
Doc::Doc(Doc&&) noexcept = default;
Doc& Doc::operator=(Doc&&) noexcept = default;

std::uint64_t Doc::client() const { return impl_->client; }

std::string Doc::text(std::string_view name) const {
  std::u16string out;
  impl_->walk(impl_->find_root(name), [&](std::int32_t o) {
    const Item& it = impl_->items[static_cast<std::size_t>(o)];
    if (!it.deleted && it.kind == Kind::String) out += it.str;
  });
  return to_utf8(out);
}

void Doc::insert(std::string_view name, std::size_t index, std::string_view content) {
  Impl& d = *impl_;
  std::u16string str = to_utf16(content);
  if (str.empty()) return;
  const std::int32_t root = d.root_of(name);
  std::int32_t left = -1;
  std::int32_t o = d.roots[static_cast<std::size_t>(root)].start;
  std::size_t pos = 0;
  while (o >= 0) {
    const Item& it = d.items[static_cast<std::size_t>(o)];
    if (!it.deleted) {
      // Tested at visible items alone, so the new text goes after deleted items at the same
      // position and right before the visible one. An index past the end runs out of items and
      // appends.
      if (index <= pos) break;
      if (index < pos + it.length) {
        // Cuts the item at the index; the left part keeps its place in `items` and the new item
        // goes between the two.
        const std::int32_t right = d.split(o, index - pos);
        left = o;
        o = right;
        break;
      }
      pos += static_cast<std::size_t>(it.length);
    }
    left = o;
    o = d.items[static_cast<std::size_t>(o)].right;
  }
  Item item;
  // Taking this client's next clock keeps its list free of gaps. No conflict scan is needed, since
  // `left` and `o` are direct neighbours.
  item.id = {d.client, d.state(d.client)};
  item.length = str.size();
  item.kind = Kind::String;
  item.str = std::move(str);
  if (left >= 0) {
    const Item& l = d.items[static_cast<std::size_t>(left)];
    item.origin = Id{l.id.client, l.id.clock + l.length - 1};
  }
  if (o >= 0) item.right_origin = d.items[static_cast<std::size_t>(o)].id;
  item.root = root;
  d.push_struct(std::move(item));
  d.link(static_cast<std::int32_t>(d.items.size() - 1), left);
}

// Marks units as deleted without making a struct, so no clock moves and the state vector does not
// change. Asking for more than the text holds stops at its end.
void Doc::remove(std::string_view name, std::size_t index, std::size_t length) {
  Impl& d = *impl_;
  const std::int32_t root = d.find_root(name);
  if (root < 0 || length == 0) return;
  std::size_t pos = 0;
  std::size_t left_to_remove = length;
  for (std::int32_t o = d.roots[static_cast<std::size_t>(root)].start; o >= 0 && left_to_remove > 0;) {
    const Item& it = d.items[static_cast<std::size_t>(o)];
    if (it.deleted) {
      o = it.right;
      continue;
    }
    if (pos + it.length <= index) {
      pos += static_cast<std::size_t>(it.length);
      o = it.right;
      continue;
    }
    if (pos < index) {
      // Continues with the right part, which starts at the index. For "abcdef", index 2 and length
      // 3, this leaves "cdef"; the split below then cuts it to "cde", and "f" stays.
      o = d.split(o, index - pos);
      pos = index;
      continue;
    }
    if (d.items[static_cast<std::size_t>(o)].length > left_to_remove) d.split(o, left_to_remove);
    // Read through the index again, because the split may have moved the items and changed this
    // length.
    const std::size_t n = static_cast<std::size_t>(d.items[static_cast<std::size_t>(o)].length);
    d.mark_deleted(o);
    left_to_remove -= n;
    pos += n;
    o = d.items[static_cast<std::size_t>(o)].right;
  }
}

// Counts integrated structs only; a client whose structs all wait is left out, so a peer using
// this vector sends what is missing.
StateVector Doc::state_vector() const {
  StateVector sv;
  for (const auto& [c, list] : impl_->clients) {
    if (!list.empty()) sv[c] = impl_->state(c);
  }
  return sv;
}

std::string Doc::encode_state_as_update(const StateVector& since) const {
  const Impl& d = *impl_;
  // Structs still waiting for what they build on are part of the state: a
  // stored copy without them would lose them once the missing update came.
  std::set<std::uint64_t> known;
  for (const auto& [c, list] : d.clients)
    if (!list.empty()) known.insert(c);
  for (const auto& [c, queue] : d.pending)
    if (!queue.empty()) known.insert(c);
  std::vector<std::pair<std::uint64_t, Impl::Run>> runs;
  for (auto it = known.rbegin(); it != known.rend(); ++it) {
    auto s = since.find(*it);
    Impl::Run run = d.client_run(*it, s == since.end() ? 0 : s->second);
    // The number of clients comes first in the output, so the runs are gathered and empty ones
    // dropped before anything is written.
    if (run.count > 0) runs.emplace_back(*it, std::move(run));
  }
  std::string out;
  put_varuint(out, runs.size());
  for (const auto& [c, run] : runs) {
    put_varuint(out, run.count);
    put_varuint(out, c);
    put_varuint(out, run.start);
    out += run.body;
  }
  // The delete set: every deleted range and every deletion still waiting for
  // its structs, per client, overlapping and adjacent ranges merged.
  std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> spans;  // client -> (clock, end)
  for (const auto& [c, list] : d.clients) {
    for (std::int32_t idx : list) {
      const Item& s = d.items[static_cast<std::size_t>(idx)];
      // GC ranges are marked deleted too, so they show up here as well as among the structs.
      if (s.deleted) spans[c].emplace_back(s.id.clock, s.id.clock + s.length);
    }
  }
  for (const Range& r : d.pending_deletes) spans[r.client].emplace_back(r.clock, r.clock + r.length);
  std::vector<std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>>> ds;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    auto list = it->second;
    std::sort(list.begin(), list.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // clock, length
    for (const auto& [clock, end] : list) {
      // Works because the list is sorted by clock. Spans 0 to 3, 3 to 5 and 9 to 10, ends
      // excluded, become clock 0 with length 5 and clock 9 with length 1.
      if (!ranges.empty() && ranges.back().first + ranges.back().second >= clock) {
        const std::uint64_t e = std::max(end, ranges.back().first + ranges.back().second);
        ranges.back().second = e - ranges.back().first;
      } else {
        ranges.emplace_back(clock, end - clock);
      }
    }
    if (!ranges.empty()) ds.emplace_back(it->first, std::move(ranges));
  }
  put_varuint(out, ds.size());
  for (const auto& [c, ranges] : ds) {
    put_varuint(out, c);
    put_varuint(out, ranges.size());
    for (const auto& [clock, len] : ranges) {
      put_varuint(out, clock);
      put_varuint(out, len);
    }
  }
  return out;
}

Result<void> Doc::apply_update(std::string_view update) {
  Impl& d = *impl_;
  if (update.size() > d.limits.max_update_bytes) return fail("update too large", Reason::too_large);
  auto decoded = decode_update(update);
  if (!decoded) return std::unexpected(decoded.error());
  // Counts the new structs before any is integrated, so even an update with nothing to wait for
  // must fit under the cap. The check comes before the first change to the document.
  if (d.pending_structs + decoded->structs > d.limits.max_pending_structs ||
      d.pending_deletes.size() + decoded->deletes.size() > d.limits.max_pending_structs) {
    return fail("too many structs waiting", Reason::too_large);
  }
  for (auto& [c, refs] : decoded->refs) {
    auto& queue = d.pending[c];
    for (Ref& ref : refs) queue.push_back(std::move(ref));
    // integrate_pending and client_run both read a queue from its lowest clock on, so new structs
    // must be merged into that order.
    std::stable_sort(queue.begin(), queue.end(), [](const Ref& a, const Ref& b) { return a.id.clock < b.id.clock; });
    d.pending_structs += refs.size();
  }
  d.integrate_pending();
  // Added after the structs are integrated, so deletions in this update can reach text that came
  // with it. Ranges left from earlier updates are tried again in the same pass.
  for (const Range& r : decoded->deletes) d.pending_deletes.push_back(r);
  d.apply_deletes();
  return {};
}

bool Doc::has_pending() const { return impl_->pending_structs > 0 || !impl_->pending_deletes.empty(); }

}  // namespace zelk::yjs
