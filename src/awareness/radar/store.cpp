// The identity that signs events, the local event log and the emitter.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>


#include "awareness/radar/radar.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/uuid.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::radar {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1));
}

// An existing key file is read only when it is the user's own regular file
// that nobody else may read; a link, a checked-out 0644 file or one of another
// owner is left alone and gives no key, so nothing signs with a key that may
// be known to others, and the file is never replaced.
enum class KeyRead { missing, refused };
// The seed is read into the caller's `seed`, which wipes it once used, so that
// no other copy of it is left.
std::optional<KeyRead> read_own_seed(const stdfs::path& path, zelk_attestation::Seed& seed) {
  const int raw = fs::open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::refused;
  fs::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != 32) {
    return KeyRead::refused;
  }
  std::size_t got = 0;
  while (got < seed.size()) {
    const ssize_t n = ::read(fd.get(), seed.data() + got, seed.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != seed.size()) return KeyRead::refused;
  return std::nullopt;
}

// What `make` builds from the seed of a key that is there already; the seed
// is wiped whatever the read gave.
template <typename Make>
auto from_own_seed(const stdfs::path& path, Make make)
    -> std::expected<std::invoke_result_t<Make&, const zelk_attestation::Seed&>, KeyRead> {
  zelk_attestation::Seed seed{};
  const auto failed = read_own_seed(path, seed);
  std::optional<std::invoke_result_t<Make&, const zelk_attestation::Seed&>> made;
  if (!failed) made.emplace(make(seed));
  crypto::wipe(seed.data(), seed.size());
  if (failed) return std::unexpected(*failed);
  return std::move(*made);
}

std::expected<zelk_attestation::SigningKey, KeyRead> read_own_key(const stdfs::path& path) {
  return from_own_seed(path, [](const zelk_attestation::Seed& seed) { return zelk_attestation::SigningKey::from_seed(seed); });
}

// The signer of a key that is there already, its public half derived once.
std::expected<EventSigner, KeyRead> read_own_signer(const stdfs::path& path) {
  return from_own_seed(path, [](const zelk_attestation::Seed& seed) { return EventSigner(seed); });
}

const zelk_redact::Redactor& ident_redactor() {
  static const zelk_redact::Redactor r;
  return r;
}

const zelk_redact::Redactor& prose_redactor() {
  static const zelk_redact::Redactor r = [] {
    zelk_redact::config::RedactionConfig c;
    c.entropy_threshold = 3.5;
    c.entropy_min_len = 12;
    c.entropy_enabled = true;
    c.entropy_require_mix = false;
    c.redact_ips = true;
    c.redact_private_ips = false;
    c.redact_pii = true;
    return zelk_redact::Redactor::with_config(std::move(c));
  }();
  return r;
}

// The redactor is asked for only when there is a field to scrub: building
// one compiles every pattern, and most events carry no prose.
void scrub(std::optional<std::string>& field, const zelk_redact::Redactor& (*redactor)()) {
  if (field) field = redactor().run(*field);
}

fs::LineLog event_log(const repo::Context& ctx) {
  const stdfs::path path = events_path(ctx);
  return fs::LineLog(path, fs::side_lock_file(path));
}

}  // namespace

stdfs::path awareness_dir(const repo::Context& ctx) { return worktree_paths::shared_zelk_path(ctx.cwd, "awareness"); }
stdfs::path identity_path(const repo::Context& ctx) { return awareness_dir(ctx) / "identity.key"; }
stdfs::path events_path(const repo::Context& ctx) { return awareness_dir(ctx) / "events.jsonl"; }

std::optional<zelk_attestation::SigningKey> load_identity(const repo::Context& ctx) {
  const stdfs::path path = identity_path(ctx);
  auto own = read_own_key(path);
  if (own) return std::move(*own);
  if (own.error() == KeyRead::refused) return std::nullopt;
  if (auto made = fs::create_directories(path.parent_path()); !made) return std::nullopt;
  auto created = zelk_attestation::keyfile::load_or_create(path);
  if (!created) return std::nullopt;
  return std::move(*created);
}

IdentityView identity_view(const repo::Context& ctx) {
  IdentityView v;
  v.key_path = identity_path(ctx);
  if (auto key = load_identity(ctx)) {
    v.key_id = key->key_id();
    v.pubkey = pubkey_text(*key);
    v.exists = true;
  }
  return v;
}

std::uint64_t now_ms(const repo::Context& ctx) {
  const auto since = ctx.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t age_ms(std::uint64_t now, std::uint64_t ts) { return now > ts ? now - ts : 0; }

std::vector<Event> read_all(const repo::Context& ctx) {
  std::vector<Event> out;
  auto lines = fs::read_lines(events_path(ctx));
  if (!lines) return out;
  for (const auto& line : *lines) {
    const std::string t = trim(line);
    if (t.empty()) continue;
    if (auto e = parse_event_line(t)) out.push_back(std::move(*e));
  }
  return out;
}

namespace {

// What the log file is now, as far as a rewrite or an append changes it: its
// device, inode, size and times. None when it cannot be examined.
std::optional<std::string> log_identity(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fmt::format("{} {} {} {}.{} {}.{}", static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                     static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
}

constexpr std::string_view kCheckedVersion = "checked-v1 ";

// Beside the log, written under its lock after each write of it whose lines
// are all known to read as events and to be stored as their own trimmed
// text: the log's identity just after that write and its number of lines. A
// log still of that identity needs no line read to know it is clean and how
// long it is; any other write of it (or a copy, an edit, a removal) changes
// the identity and the log is read line by line again.
stdfs::path checked_path(const stdfs::path& log) {
  stdfs::path p = log;
  p += ".checked";
  return p;
}

std::optional<std::size_t> checked_count(const stdfs::path& log) {
  auto text = fs::read_file(checked_path(log));
  if (!text || !text->starts_with(kCheckedVersion)) return std::nullopt;
  const std::string_view body = std::string_view(*text).substr(kCheckedVersion.size());
  const auto nl = body.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  const auto now = log_identity(log);
  if (!now || body.substr(0, nl) != *now) return std::nullopt;
  const std::string count = trim(body.substr(nl + 1));
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (ec != std::errc() || end != count.data() + count.size()) return std::nullopt;
  return n;
}

void forget_checked(const stdfs::path& log) {
  std::error_code ec;
  stdfs::remove(checked_path(log), ec);
}

void note_checked(const stdfs::path& log, std::size_t count) {
  const auto now = log_identity(log);
  if (!now) return forget_checked(log);
  fs::WriteOptions options;
  options.durable = false;  // a lost note only costs the next writer a full read
  if (!fs::write_bytes(checked_path(log), fmt::format("{}{}\n{}\n", kCheckedVersion, *now, count), options))
    forget_checked(log);
}

// A line kept as it is: not empty, its own trimmed text, read as an event.
bool clean_line(const std::string& line) {
  return !line.empty() && trim(line) == line && parse_event_line(line).has_value();
}

// The newest lines a log at its cap keeps.
void keep_newest(std::vector<std::string>& lines) {
  if (lines.size() > kLogCap) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kLogCap));
}

}  // namespace

bool append_all(const repo::Context& ctx, const std::vector<Event>& events) {
  if (events.empty()) return true;
  const fs::LineLog log = event_log(ctx);
  auto locked = log.lock();
  if (!locked) return false;
  const stdfs::path& path = log.path();
  std::vector<std::string> added;
  added.reserve(events.size());
  bool added_clean = true;
  for (const Event& e : events) {
    added.push_back(event_line(e));
    added_clean = added_clean && clean_line(added.back());
  }
  // The log as this code last left it: every line clean, so it is appended
  // to while there is room and else rewritten with its newest lines, as the
  // line-by-line reading below decides for a clean log.
  if (const auto known = checked_count(path)) {
    if (*known + added.size() <= kLogCap) {
      forget_checked(path);
      if (!locked->append(added)) return false;
      if (added_clean) note_checked(path, *known + added.size());
      return true;
    }
    if (auto lines = locked->lines(); lines && lines->size() == *known) {
      std::vector<std::string> kept = std::move(*lines);
      kept.insert(kept.end(), added.begin(), added.end());
      keep_newest(kept);
      forget_checked(path);
      if (!locked->replace(kept)) return false;
      if (added_clean) note_checked(path, kept.size());
      return true;
    }
  }
  forget_checked(path);
  auto lines = locked->lines();
  if (!lines) return false;
  // Under the lock: a clean log with room takes the appended lines; a log
  // at the cap, or with lines that do not read, is rewritten with the newest
  // events that do.
  std::vector<std::string> kept;
  kept.reserve(lines->size() + events.size());
  bool damaged = false;
  bool exact = true;      // every line kept is the line as stored
  std::size_t bytes = 0;  // the lines with their newlines
  for (const auto& line : *lines) {
    std::string t = trim(line);
    bytes += line.size() + 1;
    if (t.size() != line.size()) exact = false;
    if (!t.empty() && parse_event_line(t)) kept.push_back(std::move(t));
    else damaged = true;
  }
  if (!damaged && kept.size() + added.size() <= kLogCap) {
    // Exactly those lines, each ended, before the append: then the log is
    // known line for line after it.
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    const bool whole = present ? S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes
                               : lines->empty();
    if (!locked->append(added)) return false;
    if (added_clean && exact && whole) note_checked(path, kept.size() + added.size());
    return true;
  }
  kept.insert(kept.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  keep_newest(kept);
  if (!locked->replace(kept)) return false;
  if (added_clean) note_checked(path, kept.size());
  return true;
}

bool append(const repo::Context& ctx, const Event& event) { return append_all(ctx, {event}); }

bool has_recent(const std::vector<Event>& log, std::string_view actor, Kind kind, const std::optional<std::string>& file,
                const std::optional<std::string>& symbol, std::uint64_t window, std::uint64_t now) {
  const std::optional<std::string>& target = symbol ? symbol : file;
  if (!target) return false;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->kind != kind || age_ms(now, it->ts) > window || !same_ignoring_case(it->actor, actor)) continue;
    const std::optional<std::string>& own = it->symbol ? it->symbol : it->file;
    if (own && same_ignoring_case(*own, *target)) return true;
  }
  return false;
}

std::size_t count_recent_by_actor(const std::vector<Event>& log, std::string_view actor, std::uint64_t window,
                                  std::uint64_t now) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Event& e) {
    return age_ms(now, e.ts) <= window && same_ignoring_case(e.actor, actor);
  }));
}

std::string git_user(const repo::Context& ctx) {
  if (auto repo = git::open(ctx.cwd, git::Search::upwards_cross)) {
    if (auto name = git::config_string(repo->get(), "user.name"); name && !name->empty()) return *name;
  }
  if (auto user = ctx.var("USER"); user && !user->empty()) return *user;
  return "unknown";
}

namespace {

// Each signature costs a scalar multiplication, and a commit announces up to
// 25 symbols at once: a batch is shared between a few threads, after the
// first event is signed here (so whatever the key keeps for later uses is set
// up before it is shared). A thread that cannot be had leaves its share to
// this one. The signatures are those one thread would make. The threads are
// started when the batch is made and joined by `finish`, so that this thread
// may do other work meanwhile; it takes a share itself only in `finish`.
class BatchSigning {
 public:
  BatchSigning(std::vector<Event>& events, const EventSigner& signer, bool busy_meanwhile)
      : events_(events), signer_(signer) {
    if (events_.empty()) return;
    signer_.sign(events_.front());
    constexpr std::size_t kPerThread = 6;
    const std::size_t rest = events_.size() - 1;
    std::size_t threads = std::min<std::size_t>(
        {(rest + kPerThread - 1) / kPerThread, std::max(1u, std::thread::hardware_concurrency()), 4});
    // This thread is one of them unless it has other work to do first.
    if (!busy_meanwhile && threads > 0) --threads;
    try {
      for (std::size_t t = 0; t < threads; ++t) pool_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those started and this one share the rest.
    }
  }
  BatchSigning(const BatchSigning&) = delete;
  BatchSigning& operator=(const BatchSigning&) = delete;
  ~BatchSigning() { finish(); }
  void finish() {
    work();
    for (std::thread& t : pool_)
      if (t.joinable()) t.join();
  }

 private:
  void work() {
    for (std::size_t i = next_++; i < events_.size(); i = next_++) signer_.sign(events_[i]);
  }
  std::vector<Event>& events_;
  const EventSigner& signer_;
  std::atomic<std::size_t> next_{1};
  std::vector<std::thread> pool_;
};

void sign_all(std::vector<Event>& events, const EventSigner& signer) {
  BatchSigning batch(events, signer, false);
  batch.finish();
}

}  // namespace

Emitter::Emitter(const repo::Context& ctx, bool with_user) : ctx_(ctx) {
  // The identifier redactor compiles its patterns on first use: on a thread
  // of its own while the rest is looked up, so that `make` finds them ready;
  // a process that made one before has them.
  static std::atomic<bool> compiled{false};
  std::jthread patterns;
  if (!compiled.load(std::memory_order_acquire)) {
    try {
      patterns = std::jthread([] { (void)ident_redactor(); });
    } catch (const std::system_error&) {
      // Compiled below, on this thread.
    }
  }
  user_ = with_user ? git_user(ctx) : std::string();
  repo_name_ = live_sync::repo_name(ctx);
  branch_ = live_sync::current_branch(ctx);
  worktree_ = worktree_paths::current_worktree(ctx.cwd);
  // Only a key that is there already: one still to be made waits for `send`.
  auto own = read_own_signer(identity_path(ctx));
  if (own) signer_.emplace(std::move(*own));
  key_missing_ = !own && own.error() == KeyRead::missing;
  if (patterns.joinable()) patterns.join();
  else (void)ident_redactor();
  compiled.store(true, std::memory_order_release);
}
Emitter::~Emitter() = default;
Emitter::Emitter(Emitter&&) noexcept = default;
Emitter& Emitter::operator=(Emitter&&) noexcept = default;

std::vector<Event> Emitter::unsigned_events(std::vector<EmitInput> inputs) const {
  std::vector<Event> out;
  if (inputs.empty()) return out;
  out.reserve(inputs.size());
  const bool any_human = std::any_of(inputs.begin(), inputs.end(), [](const EmitInput& i) { return !i.actor; });
  const std::string user = !any_human ? std::string() : user_.empty() ? git_user(ctx_) : user_;
  const std::uint64_t ts = now_ms(ctx_);
  for (EmitInput& input : inputs) {
    Event e;
    e.is_agent = input.actor.has_value();
    e.actor = input.actor ? std::move(*input.actor) : user;
    e.id = uuid::v4();
    e.repo = repo_name_;
    e.branch = branch_;
    e.file = std::move(input.file);
    e.symbol = std::move(input.symbol);
    e.intent = std::move(input.intent);
    e.impact = std::move(input.impact);
    scrub(e.file, ident_redactor);
    scrub(e.symbol, ident_redactor);
    scrub(e.intent, prose_redactor);
    scrub(e.impact, prose_redactor);
    e.ts = ts;
    e.worktree = worktree_;
    e.kind = input.kind;
    out.push_back(std::move(e));
  }
  return out;
}

const EventSigner* Emitter::signer(std::optional<EventSigner>& late) const {
  if (signer_) return &*signer_;
  if (key_missing_)
    if (auto own = read_own_signer(identity_path(ctx_))) return &late.emplace(std::move(*own));
  return nullptr;
}

std::vector<Event> Emitter::make(std::vector<EmitInput> inputs) const {
  std::vector<Event> out = unsigned_events(std::move(inputs));
  if (out.empty()) return out;
  std::optional<EventSigner> late;
  if (const EventSigner* with = signer(late)) sign_all(out, *with);
  return out;
}

std::vector<Event> send(const repo::Context& ctx, std::vector<Event> events, const SyncLauncher& launcher) {
  if (events.empty()) return events;
  if (std::any_of(events.begin(), events.end(), [](const Event& e) { return !e.sig; })) {
    if (auto key = load_identity(ctx)) {
      const EventSigner signer(*key);
      if (std::none_of(events.begin(), events.end(), [](const Event& e) { return e.sig.has_value(); })) {
        sign_all(events, signer);
      } else {
        for (Event& e : events)
          if (!e.sig) signer.sign(e);
      }
    }
  }
  // A lost append only costs the log its lines; the caller still gets the events.
  [[maybe_unused]] const bool stored = append_all(ctx, events);
  maybe_spawn_sync(ctx, launcher);
  return events;
}

// ---- a send readied ahead ----------------------------------------------------

namespace {

stdfs::path next_path(const stdfs::path& log) {
  stdfs::path next = log;
  next.replace_filename(".events.jsonl.next");
  return next;
}

}  // namespace

// The log rewritten ahead: the identities of the log it was made from and of
// the file it was written to, and its number of lines.
struct ReadySend::Ready {
  stdfs::path log;
  stdfs::path next;
  std::string log_identity;
  std::string next_identity;
  std::size_t count = 0;
  bool clean = false;  // every line added reads as an event
};

ReadySend::ReadySend(const repo::Context& ctx, std::vector<Event> events) : ctx_(ctx), events_(std::move(events)) {
  // Unsigned events are signed by `send`, with a key it may have to make.
  if (events_.empty() || std::any_of(events_.begin(), events_.end(), [](const Event& e) { return !e.sig; })) return;
  ready_beside([] {});
}

ReadySend::ReadySend(const repo::Context& ctx, const Emitter& emitter, std::vector<EmitInput> inputs)
    : ctx_(ctx), events_(emitter.unsigned_events(std::move(inputs))) {
  if (events_.empty()) return;
  std::optional<EventSigner> late;
  const EventSigner* signer = emitter.signer(late);
  // Without a key yet the events stay unsigned: `send` makes the key and signs them.
  if (signer == nullptr) return;
  // The signing threads change the events' fields only; until they are
  // joined this one looks at nothing of the events but their number.
  BatchSigning signing(events_, *signer, true);
  ready_beside([&signing] { signing.finish(); });
}

void ReadySend::ready_beside(const std::function<void()>& finish_signing) {
  const fs::LineLog log = event_log(ctx_);
  auto locked = log.lock();
  if (!locked) return;
  const stdfs::path& path = log.path();
  // Only a rewrite is worth readying: below the cap a send is one append.
  const auto known = checked_count(path);
  const std::size_t count = events_.size();
  if (!known || *known + count <= kLogCap) return;
  const auto before = log_identity(path);
  // The log as it stands: exactly its known number of whole lines.
  auto text = fs::read_file(path);
  if (!before || !text) return;
  const auto lines = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
  if (lines != *known || (!text->empty() && text->back() != '\n')) return;
  // The lines the log keeps, as keep_newest leaves the log's lines and the
  // events after them: the newest, with room for the events.
  const std::size_t drop = lines + count - kLogCap;
  const std::size_t dropped_lines = std::min(drop, lines);
  const std::size_t dropped_events = drop - dropped_lines;
  const std::size_t kept = lines - dropped_lines;
  std::size_t from = 0;
  for (std::size_t i = 0; i < dropped_lines; ++i) from = text->find('\n', from) + 1;
  std::string body = std::move(*text);
  body.erase(0, from);
  // The kept lines are written while the events are signed, and the events
  // added once signed. A file not made whole is not left behind, and `send`
  // then sends plainly.
  const stdfs::path next = next_path(path);
  fs::WriteOptions options;
  options.create_dirs = false;
  bool clean = true;
  const auto written = fs::write_pieces(
      next,
      [&](const fs::PieceWriter& put) {
        if (!put(body)) return false;
        finish_signing();
        std::string added;
        for (std::size_t i = 0; i < count; ++i) {
          if (!events_[i].sig) return false;
          std::string line = event_line(events_[i]);
          clean = clean && clean_line(line);
          if (line.find('\n') != std::string::npos) return false;
          if (i >= dropped_events) added.append(line).push_back('\n');
        }
        return put(added);
      },
      options);
  if (!written) return;
  const auto identity = log_identity(next);
  if (!identity) {
    [[maybe_unused]] const auto gone = fs::remove_file(next);
    return;
  }
  auto ready = std::make_unique<Ready>();
  ready->log = path;
  ready->next = next;
  ready->log_identity = std::move(*before);
  ready->next_identity = std::move(*identity);
  ready->count = kept + count - dropped_events;
  ready->clean = clean;
  ready_ = std::move(ready);
}

ReadySend::~ReadySend() {
  if (!ready_) return;
  // Taken away under the lock, and only while it is still this send's file.
  const fs::LineLog log = event_log(ctx_);
  auto locked = log.lock();
  if (locked && log_identity(ready_->next) == ready_->next_identity) {
    [[maybe_unused]] const auto gone = fs::remove_file(ready_->next);
  }
}

std::vector<Event> ReadySend::send(const SyncLauncher& launcher) {
  if (sent_) return events_;
  sent_ = true;
  std::unique_ptr<Ready> ready = std::move(ready_);
  bool placed = false;
  if (ready) {
    const fs::LineLog log = event_log(ctx_);
    if (auto locked = log.lock()) {
      // Neither the log nor the file written beside it changed meanwhile:
      // the file is the log this send leaves. Else it is taken away, and the
      // events are sent as any others.
      const bool same_log = log_identity(ready->log) == ready->log_identity;
      const bool same_next = log_identity(ready->next) == ready->next_identity;
      if (same_log && same_next) {
        forget_checked(ready->log);
        if (::rename(ready->next.c_str(), ready->log.c_str()) == 0) {
          placed = true;
          // The rename is flushed as the rewrite's own would be; the log is
          // in place either way, so a flush that fails changes nothing here.
          if (const fs::UniqueFd dir(::open(ready->log.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
              dir.get() >= 0) {
            [[maybe_unused]] const int flushed = ::fsync(dir.get());
          }
          if (ready->clean) note_checked(ready->log, ready->count);
        }
      }
      if (!placed && same_next) {
        [[maybe_unused]] const auto gone = fs::remove_file(ready->next);
      }
    }
  }
  if (!placed) return radar::send(ctx_, std::move(events_), launcher);
  maybe_spawn_sync(ctx_, launcher);
  return std::move(events_);
}

std::vector<Event> emit_all(const repo::Context& ctx, std::vector<EmitInput> inputs, const SyncLauncher& launcher) {
  if (inputs.empty()) return {};
  // What the events share is looked up once: the repository, the branch, the
  // checkout, the key and, for events without an agent, the git user.
  const bool any_human = std::any_of(inputs.begin(), inputs.end(), [](const EmitInput& i) { return !i.actor; });
  return send(ctx, Emitter(ctx, any_human).make(std::move(inputs)), launcher);
}

Event emit(const repo::Context& ctx, EmitInput input, const SyncLauncher& launcher) {
  std::vector<EmitInput> one;
  one.push_back(std::move(input));
  return std::move(emit_all(ctx, std::move(one), launcher).front());
}

std::optional<Event> emit_throttled(const repo::Context& ctx, EmitInput input, std::uint64_t window_ms,
                                    const SyncLauncher& launcher) {
  const std::string actor = input.actor ? *input.actor : git_user(ctx);
  const std::uint64_t now = now_ms(ctx);
  const std::vector<Event> log = read_all(ctx);
  if (has_recent(log, actor, input.kind, input.file, input.symbol, window_ms, now)) return std::nullopt;
  if (count_recent_by_actor(log, actor, 60'000, now) >= 20) return std::nullopt;
  return emit(ctx, std::move(input), launcher);
}

}  // namespace zelk::radar
