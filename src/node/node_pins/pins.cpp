#include "node/node_pins/pins.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::node_pins {

namespace stdfs = std::filesystem;

namespace {

const json::Record<ReflogPin>& pin_shape() {
  using P = ReflogPin;
  static const json::Record<ReflogPin> record{
      {.type_name = "struct ReflogPin"},
      {json::field("repo_id", &P::repo_id, json::as_text, json::Need::required),
       json::field("seq", &P::seq, json::as_u64, json::Need::required),
       json::field("head_hash", &P::head_hash, json::as_text, json::Need::required),
       json::field("count", &P::count, json::as_u64, json::Need::required),
       json::field("source", &P::source, json::as_text, json::Need::required),
       json::field("first_seen", &P::first_seen, json::as_i64, json::Need::required),
       json::field("last_seen", &P::last_seen, json::as_i64, json::Need::required)}};
  return record;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string short_hash(const std::string& h, std::size_t n) { return h.size() <= n ? h : h.substr(0, n); }

std::string entries_word(std::uint64_t n) { return n == 1 ? "1 entry" : std::to_string(n) + " entries"; }

std::uint64_t head_seq(const std::vector<node_reflog::SignedRefEntry>& entries) {
  std::uint64_t best = 0;
  for (const auto& e : entries) best = std::max(best, e.seq);
  return best;
}

}  // namespace

stdfs::path default_pins_path(const std::optional<std::string>& home) {
  stdfs::path base = home ? stdfs::path(*home) : stdfs::path();
  return base / ".zelk" / "reflog-pins.json";
}

Result<std::vector<ReflogPin>> load(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) {
    if (text.error().reason == Reason::not_found) return std::vector<ReflogPin>{};
    return fail("read pin store " + path.string() + ": " + text.error().message);
  }
  if (::zelk::text::trim_ascii(*text).empty()) return std::vector<ReflogPin>{};
  auto node = json::parse_node(*text);
  if (!node) return fail("parse pin store " + path.string() + ": " + node.error().message);
  auto pins = json::as_list(*node, [](const json::Node& n) { return pin_shape().read(n); });
  if (!pins) return fail("parse pin store " + path.string() + ": " + pins.error().message);
  return pins;
}

Result<void> save(const stdfs::path& path, const std::vector<ReflogPin>& pins) {
  Json array = Json::array();
  for (const auto& p : pins) array.push_back(pin_shape().write(p));
  if (auto w = fs::write_json_pretty(path, array); !w) return fail("write " + path.string() + ": " + w.error().message);
  return {};
}

std::optional<ReflogPin> find(const std::vector<ReflogPin>& pins, std::string_view repo_id) {
  for (const auto& p : pins)
    if (p.repo_id == repo_id) return p;
  return std::nullopt;
}

void upsert(std::vector<ReflogPin>& pins, ReflogPin pin) {
  for (auto& p : pins) {
    if (p.repo_id == pin.repo_id) {
      p = std::move(pin);
      return;
    }
  }
  pins.push_back(std::move(pin));
}

std::optional<ReflogPin> build_pin(const std::optional<ReflogPin>& stored,
                                   const std::vector<node_reflog::SignedRefEntry>& entries, std::string source,
                                   std::int64_t now) {
  if (entries.empty()) return std::nullopt;
  const node_reflog::SignedRefEntry* head = &entries.front();
  for (const auto& e : entries)
    if (e.seq >= head->seq) head = &e;
  ReflogPin p;
  p.repo_id = head->repo_id;
  p.seq = head->seq;
  p.head_hash = head->entry_hash();
  p.count = entries.size();
  p.source = std::move(source);
  p.first_seen = stored ? stored->first_seen : now;
  p.last_seen = now;
  return p;
}

Check check(const std::optional<ReflogPin>& stored, const std::vector<node_reflog::SignedRefEntry>& entries) {
  if (!stored) return NoPin{};
  if (entries.empty())
    return Rollback{"log is now empty, but a head at seq " + std::to_string(stored->seq) + " was pinned (" +
                    entries_word(stored->count) + " seen before)"};
  std::uint64_t served = head_seq(entries);
  if (served < stored->seq)
    return Rollback{"served head is at seq " + std::to_string(served) + ", but seq " + std::to_string(stored->seq) +
                    " was pinned — history shrank by " + entries_word(stored->seq - served)};
  const node_reflog::SignedRefEntry* at = nullptr;
  for (const auto& e : entries) {
    if (e.seq == stored->seq) {
      at = &e;
      break;
    }
  }
  if (!at) return Rollback{"pinned entry at seq " + std::to_string(stored->seq) + " is missing from the served log"};
  std::string hash = at->entry_hash();
  if (hash != stored->head_hash)
    return Rollback{"entry at seq " + std::to_string(stored->seq) + " was rewritten (now " + short_hash(hash, 12) +
                    "…, pinned " + short_hash(stored->head_hash, 12) + "…) — the branch history diverged"};
  return Grown{served - stored->seq};
}

Result<std::string> resolve_url(std::string_view url, const std::optional<std::string>& insecure_var) {
  if (url.starts_with("zelk://")) {
    std::string v = insecure_var ? lower(::zelk::text::trim_ascii(*insecure_var)) : "";
    bool insecure = v == "1" || v == "on" || v == "yes" || v == "true";
    std::string_view rest = url.substr(7);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (authority.empty()) return fail("zelk:// URL has no host: " + std::string(url));
    std::string_view user, hostport = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      user = authority.substr(0, at + 1);
      hostport = authority.substr(at + 1);
    }
    std::string_view host = hostport;
    bool has_port = false;
    auto close = hostport.find(']');
    if (hostport.starts_with("[") && close != std::string_view::npos) {
      host = hostport.substr(1, close - 1);
      has_port = close + 1 < hostport.size() && hostport[close + 1] == ':';
    } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos && colon + 1 < hostport.size() &&
                                                  std::all_of(hostport.begin() + colon + 1, hostport.end(),
                                                              [](char c) { return c >= '0' && c <= '9'; })) {
      host = hostport.substr(0, colon);
      has_port = true;
    }
    std::string h = lower(host);
    bool local = h == "localhost" || h == "127.0.0.1" || h == "::1";
    if (insecure || local) {
      return "http://" + std::string(user) + std::string(hostport) + (has_port ? "" : ":9419") + std::string(path);
    }
    return "https://" + std::string(user) + std::string(hostport) + std::string(path);
  }
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  return fail("unsupported node URL '" + std::string(url) + "' — use zelk://, http://, or https://");
}

Result<std::string> http_fetch(const std::string& url) {
  http::Request request;
  request.url = url;
  auto answer = http::send(request);
  if (!answer) return fail(answer.error().message);
  if (answer->status >= 400) return fail("HTTP " + http::status_text(answer->status));
  if (!json::is_valid_utf8(answer->body)) return fail("the body is not UTF-8 text");
  return answer->body;
}

Result<void> run_verify_log(const VerifyOptions& options, const VerifyContext& context, std::ostream& out,
                            bool c) {
  std::string resolved;
  ZELK_TAKE(resolved, resolve_url(options.url, context.insecure_var));
  std::string base = resolved;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string last = base.substr(base.rfind('/') + 1);
  if (last.ends_with(".git")) last.resize(last.size() - 4);
  std::optional<std::string> url_repo;
  // The authority alone ("http://host:port") names no repository.
  if (!last.empty() && base.find('/', base.find("//") + 2) != std::string::npos) url_repo = last;
  std::string address = base + "/zelk/reflog";
  out << term::styled(c, "36", "◆") << " fetching ref-log from " << term::styled(c, "2", address) << "\n";
  auto body = context.fetch(address);
  if (!body) return fail("fetch " + address + ": " + body.error().message);
  std::vector<node_reflog::SignedRefEntry> entries;
  ZELK_TAKE(entries, node_reflog::parse_ndjson(*body));
  node_reflog::ChainSummary summary;
  ZELK_TAKE(summary, node_reflog::verify_chain(entries, url_repo));
  if (options.expect_key && !(summary.signers.size() == 1 && summary.signers[0] == *options.expect_key)) {
    std::string list = "[";
    for (std::size_t i = 0; i < summary.signers.size(); ++i)
      list += (i ? ", \"" : "\"") + summary.signers[i] + "\"";
    list += "]";
    return fail("signer pin failed: ref-log is signed by " + list + ", expected only " + *options.expect_key);
  }
  std::string dot = term::styled(c, "2", "•");
  out << "\n  " << term::styled(c, "1;32", "✓") << " ref-log VERIFIED — every entry signed, chain intact\n";
  if (url_repo) out << "  " << dot << " repo " << *url_repo << "\n";
  out << "  " << dot << " " << summary.count << " signed update(s)\n";
  std::string signers;
  for (const auto& s : summary.signers) signers += (signers.empty() ? "" : ", ") + s;
  out << "  " << dot << " signed by " << signers << "\n";
  if (!entries.empty())
    out << "  " << dot << " head hash " << short_hash(summary.head, 10)
        << term::styled(c, "2", " · pass --pin to detect a later rollback") << "\n";
  out << "  " << dot << " current branch state:\n";
  for (const auto& [ref, id] : summary.refs) out << "      " << ref << " " << short_hash(id, 10) << "\n";

  if (!options.pin && !options.pin_check) return {};
  std::optional<std::string> pin_repo = entries.empty() ? url_repo : std::optional<std::string>(entries[0].repo_id);
  if (!pin_repo) return {};
  stdfs::path store = options.pins_file ? *options.pins_file : default_pins_path(context.home);
  // Held from the read to the rename, so two pinning runs never lose one another's pin.
  std::optional<fs::FileLock> held;
  if (options.pin) {
    auto lock = fs::FileLock::acquire(fs::side_lock_file(store), fs::FileLock::Mode::exclusive, true);
    if (!lock) return fail("lock " + fs::side_lock_file(store).string() + ": " + lock.error().message);
    held.emplace(std::move(*lock));
  }
  std::vector<ReflogPin> pins;
  ZELK_TAKE(pins, load(store));
  auto stored = find(pins, *pin_repo);
  if (options.pin_check) {
    Check verdict = check(stored, entries);
    if (auto* r = std::get_if<Rollback>(&verdict))
      return fail("ROLLBACK DETECTED — " + r->message +
                  ". The node is serving a history that diverges from what you previously verified. Do not trust it. "
                  "(Override with --no-pin-check only if you know the pin is stale.)");
    if (auto* g = std::get_if<Grown>(&verdict)) {
      if (g->entries == 0) out << "  " << term::styled(c, "32", "✓") << " rollback pin OK — head unchanged since last verify\n";
      else
        out << "  " << term::styled(c, "32", "✓") << " rollback pin OK — history is append-only (" << g->entries
            << (g->entries == 1 ? " new entry" : " new entries") << " since pin)\n";
    } else if (!entries.empty()) {
      out << "  " << dot << " no rollback pin yet for this repo "
          << term::styled(c, "2", options.pin ? "· recording one now (trust-on-first-use)" : "· pass --pin to start tracking rollbacks")
          << "\n";
    }
  }
  if (options.pin) {
    auto pin = build_pin(stored, entries, base, context.now());
    if (!pin) return {};
    upsert(pins, *pin);
    if (auto s = save(store, pins); !s) return s;
    out << "  " << term::styled(c, "1;32", "✓") << " pinned head seq " << pin->seq << " (" << short_hash(pin->head_hash, 12)
        << "…) to " << term::styled(c, "2", store.string()) << "\n";
  }
  return {};
}

}  // namespace zelk::node_pins
