// The identity that signs events, the local event log and the emitter.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>


#include "awareness/radar/radar.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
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
std::expected<zelk_attestation::SigningKey, KeyRead> read_own_key(const stdfs::path& path) {
  const int raw = fs::open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) return std::unexpected(errno == ENOENT ? KeyRead::missing : KeyRead::refused);
  fs::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != 32) {
    return std::unexpected(KeyRead::refused);
  }
  zelk_attestation::Seed seed{};
  std::size_t got = 0;
  while (got < seed.size()) {
    const ssize_t n = ::read(fd.get(), seed.data() + got, seed.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != seed.size()) return std::unexpected(KeyRead::refused);
  auto key = zelk_attestation::SigningKey::from_seed(seed);
  seed.fill(0);
  return key;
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

void scrub(std::optional<std::string>& field, const zelk_redact::Redactor& redactor) {
  if (field) field = redactor.run(*field);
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

bool append_all(const repo::Context& ctx, const std::vector<Event>& events) {
  if (events.empty()) return true;
  auto locked = event_log(ctx).lock();
  if (!locked) return false;
  auto lines = locked->lines();
  if (!lines) return false;
  // Under the lock: a clean log with room takes the appended lines; a log
  // at the cap, or with lines that do not read, is rewritten with the newest
  // events that do.
  std::vector<std::string> kept;
  kept.reserve(lines->size() + events.size());
  bool damaged = false;
  for (const auto& line : *lines) {
    const std::string t = trim(line);
    if (!t.empty() && parse_event_line(t)) kept.push_back(t);
    else damaged = true;
  }
  std::vector<std::string> added;
  added.reserve(events.size());
  for (const Event& e : events) added.push_back(event_line(e));
  if (!damaged && kept.size() + added.size() <= kLogCap) return locked->append(added).has_value();
  kept.insert(kept.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  if (kept.size() > kLogCap) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kLogCap));
  return locked->replace(kept).has_value();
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

std::vector<Event> emit_all(const repo::Context& ctx, std::vector<EmitInput> inputs, const SyncLauncher& launcher) {
  std::vector<Event> out;
  if (inputs.empty()) return out;
  out.reserve(inputs.size());
  // What the events share is looked up once: the repository, the branch, the
  // checkout, the key and, for events without an agent, the git user.
  const bool any_human = std::any_of(inputs.begin(), inputs.end(), [](const EmitInput& i) { return !i.actor; });
  const std::string user = any_human ? git_user(ctx) : std::string();
  const std::string repo_name = live_sync::repo_name(ctx);
  const std::string branch = live_sync::current_branch(ctx);
  const auto worktree = worktree_paths::current_worktree(ctx.cwd);
  const auto key = load_identity(ctx);
  const std::uint64_t ts = now_ms(ctx);
  for (EmitInput& input : inputs) {
    Event e;
    e.is_agent = input.actor.has_value();
    e.actor = input.actor ? std::move(*input.actor) : user;
    e.id = uuid::v4();
    e.repo = repo_name;
    e.branch = branch;
    e.file = std::move(input.file);
    e.symbol = std::move(input.symbol);
    e.intent = std::move(input.intent);
    e.impact = std::move(input.impact);
    scrub(e.file, ident_redactor());
    scrub(e.symbol, ident_redactor());
    scrub(e.intent, prose_redactor());
    scrub(e.impact, prose_redactor());
    e.ts = ts;
    e.worktree = worktree;
    e.kind = input.kind;
    if (key) sign_event(e, *key);
    out.push_back(std::move(e));
  }
  // A lost append only costs the log its lines; the caller still gets the events.
  [[maybe_unused]] const bool stored = append_all(ctx, out);
  maybe_spawn_sync(ctx, launcher);
  return out;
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
