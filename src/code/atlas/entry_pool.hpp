#pragma once
// The pool behind the atlas's entry lists, private to the atlas: the lists
// read it, and the atlas fills and orders it while it is built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/atlas/atlas.hpp"
#include "code/atlas/interner.hpp"

namespace zelk::atlas {

class EntryList::Pool {
 public:
  // Makes whole, from a number of its own, an entry the pool does not store:
  // the atlas of a large tree keeps what it made its entries from, far
  // smaller than the entries, and makes each one again when it is read.
  class Maker {
   public:
    virtual ~Maker() = default;
    virtual AtlasEntry make(std::uint32_t no) const = 0;
  };
  // The place of the maker's entry `no`; places of stored entries stay below.
  static constexpr std::uint32_t kMade = 0x8000'0000u;

  Pool() = default;
  explicit Pool(std::shared_ptr<const Maker> maker) : maker_(std::move(maker)) {}

  std::uint32_t add(const AtlasEntry& e) {
    recs_.push_back(record(e));
    return static_cast<std::uint32_t>(recs_.size() - 1);
  }
  AtlasEntry get(std::uint32_t at) const {
    if (at & kMade) return maker_->make(at & ~kMade);
    const Rec& r = recs_[at];
    AtlasEntry e;
    e.key = text(r.key);
    e.name = text(r.name);
    e.title = text(r.title);
    e.role = text(r.role);
    e.kind = text(r.kind);
    e.layer = text(r.layer);
    e.file = opt(r.file);
    if (r.has_line) e.line = r.line;
    e.signature = opt(r.signature);
    e.summary = text(r.summary);
    e.summarySource = text(r.summary_source);
    e.feature = opt(r.feature);
    e.entryKind = opt(r.entry_kind);
    e.fanIn = r.fan_in;
    e.confidentCallers = r.confident_callers;
    e.fanOut = r.fan_out;
    e.callers = list(r.lists, r.callers);
    e.calls = list(r.lists + r.callers, r.calls);
    e.tags = list(r.lists + r.callers + r.calls, r.tags);
    e.doc = opt(r.doc);
    return e;
  }

  std::size_t size() const { return recs_.size(); }

 private:
  // Every text by its number in `texts_`; 0 for an absent optional one.
  struct Rec {
    std::uint32_t key = 0, name = 0, title = 0, role = 0, kind = 0, layer = 0, file = 0, signature = 0, summary = 0,
                  summary_source = 0, feature = 0, entry_kind = 0, doc = 0;
    std::uint32_t line = 0;
    bool has_line = false;
    std::uint64_t fan_in = 0, confident_callers = 0, fan_out = 0;
    // The callers, the calls and the tags, one after another in `lists_`.
    std::uint32_t lists = 0, callers = 0, calls = 0, tags = 0;
  };

  Rec record(const AtlasEntry& e) {
    Rec r;
    r.key = texts_.add(e.key);
    r.name = texts_.add(e.name);
    r.title = texts_.add(e.title);
    r.role = texts_.add(e.role);
    r.kind = texts_.add(e.kind);
    r.layer = texts_.add(e.layer);
    r.file = add(e.file);
    r.has_line = e.line.has_value();
    r.line = e.line.value_or(0);
    r.signature = add(e.signature);
    r.summary = texts_.add(e.summary);
    r.summary_source = texts_.add(e.summarySource);
    r.feature = add(e.feature);
    r.entry_kind = add(e.entryKind);
    r.fan_in = e.fanIn;
    r.confident_callers = e.confidentCallers;
    r.fan_out = e.fanOut;
    r.lists = static_cast<std::uint32_t>(lists_.size());
    for (const auto* from : {&e.callers, &e.calls, &e.tags})
      for (const std::string& t : *from) lists_.push_back(texts_.add(t));
    r.callers = static_cast<std::uint32_t>(e.callers.size());
    r.calls = static_cast<std::uint32_t>(e.calls.size());
    r.tags = static_cast<std::uint32_t>(e.tags.size());
    r.doc = add(e.doc);
    return r;
  }
  std::uint32_t add(const std::optional<std::string>& t) { return t ? texts_.add(*t) : 0; }
  std::string text(std::uint32_t no) const { return std::string(texts_.text(no)); }
  std::optional<std::string> opt(std::uint32_t no) const {
    if (no == 0) return std::nullopt;
    return text(no);
  }
  std::vector<std::string> list(std::uint32_t from, std::uint32_t count) const {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(text(lists_[from + i]));
    return out;
  }

  std::shared_ptr<const Maker> maker_;
  Interner texts_;
  std::vector<Rec> recs_;
  std::vector<std::uint32_t> lists_;
};

}  // namespace zelk::atlas
