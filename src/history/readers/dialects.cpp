/*
 * Makes the ordered list of history readers and presents the same readers to why through its own
 * interface. dialects builds all of them, installed keeps those with a root, and find_session asks
 * one after the other until a reader knows the id. WhyHistories wraps what these return in a
 * WhyReader, which keeps a map from session id to the full session. The readers are built anew on
 * every call, so that map lives only as long as its one adapter.
 */
#include "history/readers/dialects.hpp"

#include "history/readers/manifest.hpp"

#include <map>
#include <mutex>

namespace zelk::history {

namespace {

// One reader as `why` sees it. `why` hands back the sessions it was given
// without their files, so the adapter remembers the file of each session it
// listed and asks the reader for any other by id.
class WhyReader final : public why::history::History {
 public:
  explicit WhyReader(std::unique_ptr<history::History> reader) : reader_(std::move(reader)) {}

  std::string id() const override { return reader_->id(); }

  std::vector<why::history::Session> index(const why::history::Scope& scope) const override {
    std::vector<why::history::Session> out;
    // Held for the whole listing, so a prompt_before on another thread waits until the map is
    // filled.
    std::lock_guard lock(mu_);
    for (Session& s : reader_->index(scope)) {
      // The full session is kept before the copy below is cut down to the base type, which has no
      // file.
      files_[s.id] = s;
      out.push_back(static_cast<const why::history::Session&>(s));
    }
    return out;
  }

  why::history::PromptBefore prompt_before(const why::history::Session& session, std::uint64_t t) const override {
    // A copy, not a pointer into the map: the lock is released before the log is read, and another
    // index may change the map meanwhile.
    std::optional<Session> full;
    {
      std::lock_guard lock(mu_);
      if (auto it = files_.find(session.id); it != files_.end()) full = it->second;
    }
    // The result is not put into the map, so a session that was not listed is looked up again on
    // each call.
    if (!full) full = reader_->session_by_id(session.id);
    if (!full) return {};
    return reader_->prompt_before(*full, t).value_or(why::history::PromptBefore{});
  }

 private:
  std::unique_ptr<history::History> reader_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Session, std::less<>> files_;
};

}  // namespace

// The order matters: where two readers know the same id, find_session takes the earlier one.
// Readers are made whether or not their tool has left any logs.
std::vector<std::unique_ptr<History>> dialects(const repo::Context& ctx) {
  std::vector<std::unique_ptr<History>> out;
  out.push_back(claude(ctx.home));
  out.push_back(codex(ctx.home));
  out.push_back(kimi(ctx.home));
  out.push_back(opencode(ctx.home));
  for (auto& d : manifest::discover(ctx).dialects) out.push_back(std::move(d));
  return out;
}

std::vector<std::unique_ptr<History>> installed(const repo::Context& ctx) {
  std::vector<std::unique_ptr<History>> out;
  for (auto& d : dialects(ctx))
    if (d->root()) out.push_back(std::move(d));
  return out;
}

std::optional<std::pair<std::unique_ptr<History>, Session>> find_session(const repo::Context& ctx,
                                                                          std::string_view id) {
  // The session is found before the reader is moved out of the list, and it does not depend on the
  // reader.
  for (auto& d : dialects(ctx))
    if (auto s = d->session_by_id(id)) return std::make_pair(std::move(d), std::move(*s));
  return std::nullopt;
}

std::optional<std::pair<std::unique_ptr<why::history::History>, why::history::Session>> WhyHistories::find_session(
    std::string_view id) const {
  auto found = history::find_session(ctx_, id);
  if (!found) return std::nullopt;
  // Cut down to the base type. The new adapter's map is empty, so its first prompt_before finds
  // the file through session_by_id.
  why::history::Session plain = found->second;
  return std::make_pair(std::make_unique<WhyReader>(std::move(found->first)), std::move(plain));
}

std::vector<std::unique_ptr<why::history::History>> WhyHistories::installed() const {
  std::vector<std::unique_ptr<why::history::History>> out;
  for (auto& d : history::installed(ctx_)) out.push_back(std::make_unique<WhyReader>(std::move(d)));
  return out;
}

}  // namespace zelk::history
