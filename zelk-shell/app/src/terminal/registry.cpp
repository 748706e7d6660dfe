/*
 * Turns terminal records into JSON for the page and keeps two things per terminal id: a ring of
 * recent output and a short list of finished commands. pump_plain fills both from each batch of
 * output, replay_bytes and recent_commands_for hand out copies, and forget drops both. Each store
 * has its own mutex, and the two are taken one after the other, not nested, so there is no lock
 * order to keep.
 */
#include "terminal/registry.hpp"

#include "terminal/pty_io.hpp"

namespace zelk_shell::terminal {

namespace {
zelk::Json opt(const std::optional<std::string>& v) { return v ? zelk::Json(*v) : zelk::Json(nullptr); }
}  // namespace

zelk::Json to_json(const RecentCommand& c) {
  zelk::Json out = zelk::Json::object();
  out["text"] = c.text;
  out["exit_code"] = c.exit_code ? zelk::Json(*c.exit_code) : zelk::Json(nullptr);
  out["ts_ms"] = c.ts_ms;
  return out;
}

zelk::Json to_json(const CommandMark& m) {
  zelk::Json out = zelk::Json::object();
  out["kind"] = std::string(mark_kind_name(m.kind));
  out["exit_code"] = m.exit_code ? zelk::Json(*m.exit_code) : zelk::Json(nullptr);
  out["seq"] = m.seq;
  return out;
}

zelk::Json to_json(const PtyHandle& h) {
  zelk::Json out = zelk::Json::object();
  out["id"] = h.id;
  out["reconnected"] = h.reconnected;
  return out;
}

zelk::Json to_json(const LivePlainPtySession& s) {
  zelk::Json out = zelk::Json::object();
  out["session_id"] = s.session_id;
  out["cwd"] = opt(s.cwd);
  out["label"] = opt(s.label);
  out["idle_ms"] = s.idle_ms ? zelk::Json(*s.idle_ms) : zelk::Json(nullptr);
  return out;
}

zelk::Json bytes_json(const std::uint8_t* data, std::size_t size) {
  zelk::Json out = zelk::Json::array();
  out.get_ref<zelk::Json::array_t&>().reserve(size);
  // One number per byte: {0x1b, 0x5b} reaches the page as [27, 91].
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint64_t>(data[i]));
  return out;
}

void PtyRegistry::kill_all() {
  std::lock_guard lock(sessions_mutex);
  auto taken = std::move(sessions);
  // A moved-from map is left in an unspecified state, so it is emptied explicitly.
  sessions.clear();
  for (auto& [id, session] : taken) {
    // Stopped before the hang-up, so what the program prints while it dies is dropped by
    // pump_plain.
    if (session.stop_reader) session.stop_reader();
    zelk::pty::hangup_and_reap(session.child);
  }
}

void PtyRegistry::forget(const std::string& id) {
  {
    std::lock_guard lock(replay->mutex);
    replay->buffers.erase(id);
  }
  std::lock_guard lock(recent->mutex);
  recent->lists.erase(id);
}

std::vector<RecentCommand> PtyRegistry::recent_commands_for(const std::string& id) const {
  std::lock_guard lock(recent->mutex);
  auto it = recent->lists.find(id);
  if (it == recent->lists.end()) return {};
  // Copied while the lock is held, oldest command first, so the caller's list is unaffected by
  // later batches.
  return {it->second.begin(), it->second.end()};
}

std::vector<std::uint8_t> PtyRegistry::replay_bytes(const std::string& id) const {
  std::lock_guard lock(replay->mutex);
  auto it = replay->buffers.find(id);
  if (it == replay->buffers.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void pump_plain(PumpState& st, const std::vector<std::uint8_t>& batch) {
  if (st.closed->load()) return;
  // With no page listening the event has nobody to reach.
  if (st.events) (void)st.events->emit("pty:" + st.id, bytes_json(batch));
  {
    std::lock_guard lock(st.replay->mutex);
    // Looked at again under the lock that forget takes after the close.
    if (st.closed->load()) return;
    auto& ring = st.replay->buffers[st.id];
    // A batch this large would push out everything older, so its last 4 MiB simply replace the
    // ring.
    if (batch.size() >= kReplayCap) {
      ring.assign(batch.end() - static_cast<std::ptrdiff_t>(kReplayCap), batch.end());
    } else {
      ring.insert(ring.end(), batch.begin(), batch.end());
      // The oldest bytes go first: a ring 100 bytes short of the cap that takes a batch of 300
      // loses 200 from its front.
      if (ring.size() > kReplayCap) ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() - kReplayCap));
    }
  }
  const std::uint64_t now = st.now_ms ? st.now_ms() : 0;
  if (st.last_output_ms) st.last_output_ms->store(now);
  st.scanner.feed(st.marks, std::span<const std::uint8_t>(batch));
  for (ParsedMark& mark : st.marks.take_marks()) {
    // Counts marks of every kind, starting at 1 for a new PumpState, while only command ends that
    // carry text enter the recent list below.
    ++st.seq;
    if (mark.kind == MarkKind::command_end && mark.text) {
      const std::uint64_t ts = st.now_ms ? st.now_ms() : 0;
      std::lock_guard lock(st.recent->mutex);
      auto& list = st.recent->lists[st.id];
      list.push_back({*mark.text, mark.exit_code, ts});
      while (list.size() > kRecentCap) list.pop_front();
    }
    // With no page listening the event has nobody to reach.
    if (st.events) (void)st.events->emit("pty-command:" + st.id, to_json(CommandMark{mark.kind, mark.exit_code, st.seq}));
  }
}

}  // namespace zelk_shell::terminal
