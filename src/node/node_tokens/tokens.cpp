/*
 * Keeps the node's issued tokens in one JSON ledger in the data directory, identified by a hash so
 * that the token text itself is not stored. The functions that change an entry take the lock file,
 * load the ledger, edit it and save it whole, in that order; an edit made on a copy loaded before
 * the lock could overwrite another writer's change. load and save take no lock themselves, so
 * whoever pairs them must hold it. Plain reads, such as is_revoked, go without the lock.
 */
#include "node/node_tokens/tokens.hpp"

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::node_tokens {

namespace stdfs = std::filesystem;

namespace {

// One table drives both reading and writing, and its order is the order of the fields in the file.
// Only id, scope and created_at must be present; the others keep their defaults when absent, and
// an empty nullable field is written as null.
const json::Record<TokenRecord>& record_shape() {
  static const json::Record<TokenRecord> record{
      {.type_name = "struct TokenRecord"},
      {json::field("schema_version", &TokenRecord::schema_version, json::as_u32),
       json::field("id", &TokenRecord::id, json::as_text, json::Need::required),
       json::field("label", &TokenRecord::label, json::as_text),
       json::field("scope", &TokenRecord::scope, json::as_text, json::Need::required),
       json::nullable("repo", &TokenRecord::repo, json::as_text),
       json::field("created_at", &TokenRecord::created_at, json::as_i64, json::Need::required),
       json::nullable("expires_at", &TokenRecord::expires_at, json::as_i64),
       json::nullable("last_used_at", &TokenRecord::last_used_at, json::as_i64),
       json::field("revoked", &TokenRecord::revoked, json::as_bool)}};
  return record;
}

// Both fields are required, so a file holding just "{}" is an error and not an empty ledger.
const json::Record<Ledger>& ledger_shape() {
  static const json::Record<Ledger> record{
      {.type_name = "struct Ledger"},
      {json::field("schema_version", &Ledger::schema_version, json::as_u32, json::Need::required),
       json::field("tokens", &Ledger::tokens, json::list_reader(record_shape()), json::Need::required,
                   json::list_writer(record_shape()))}};
  return record;
}

// Locking a file of its own, not the ledger, lets the first writer take the lock before any ledger
// exists.
stdfs::path lock_path(const stdfs::path& data_dir) { return data_dir / ".node-tokens.lock"; }

// The lock lasts as long as the returned object, so callers keep it in a local variable until
// their save is done.
Result<fs::FileLock> hold(const stdfs::path& data_dir) {
  auto lock = fs::FileLock::acquire(lock_path(data_dir));
  if (!lock) return fail("lock " + lock_path(data_dir).string() + ": " + lock.error().message);
  return lock;
}

}  // namespace

std::string token_id(std::string_view token_text) {
  // The label is part of the hashed text and keeps these ids apart from other hashes of the same
  // token. Changing it would change every id, and those already in ledgers would no longer match.
  std::string input = "zelk-node-token-id/v1\n";
  input += ::zelk::text::trim_ascii(token_text);
  auto digest = crypto::sha256(input);
  // The first 8 of the digest's 32 bytes give an id of 16 hex digits.
  return crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

stdfs::path ledger_path(const stdfs::path& data_dir) { return data_dir / ".node-tokens.json"; }

Result<Ledger> load(const stdfs::path& data_dir) {
  stdfs::path path = ledger_path(data_dir);
  auto text = fs::read_file(path);
  if (!text) {
    // Only a missing file counts as an empty ledger. Any other read failure must stay an error, or
    // the next writer would save a nearly empty ledger over the real one.
    if (text.error().reason == Reason::not_found) return Ledger{};
    return fail("read " + path.string() + ": " + text.error().message);
  }
  if (!json::is_valid_utf8(*text)) return fail("read " + path.string() + ": stream did not contain valid UTF-8");
  auto node = json::parse_node(*text);
  if (!node) return fail("parse " + path.string() + ": " + node.error().message);
  auto ledger = ledger_shape().read(*node);
  if (!ledger) return fail("parse " + path.string() + ": " + ledger.error().message);
  return ledger;
}

// Replaces the whole file, so the ledger passed in must have been loaded under the lock that is
// still held.
Result<void> save(const stdfs::path& data_dir, const Ledger& ledger) {
  std::string text = json::dump_pretty(ledger_shape().write(ledger)) + "\n";
  stdfs::path path = ledger_path(data_dir);
  if (auto w = fs::write_bytes(path, text); !w) return fail("write " + path.string() + ": " + w.error().message);
  return {};
}

Result<std::string> record_issue(const stdfs::path& data_dir, std::string_view token_text, std::string_view label,
                                 const node_auth::CapabilityToken& token) {
  TokenRecord record;
  record.schema_version = 1;
  record.id = token_id(token_text);
  record.label = std::string(::zelk::text::trim_ascii(label));
  // Push decides the scope: {"read", "push"} becomes "push", and a token without push becomes
  // "fetch".
  record.scope = token.has_cap("push") ? "push" : "fetch";
  // A token for "*" is not tied to one repository, so repo stays empty and is written as null.
  if (token.repo_id != "*") record.repo = token.repo_id;
  record.created_at = token.iat;
  if (token.exp != 0) record.expires_at = token.exp;
  // The record is complete by now, so the lock covers only the load, the edit and the save.
  auto lock = hold(data_dir);
  if (!lock) return std::unexpected(lock.error());
  Ledger ledger;
  ZELK_TAKE(ledger, load(data_dir));
  bool replaced = false;
  // The same token text gives the same id, so recording it again replaces its entry instead of
  // adding a second one.
  for (auto& r : ledger.tokens) {
    if (r.id == record.id) {
      r = record;
      replaced = true;
      break;
    }
  }
  if (!replaced) ledger.tokens.push_back(record);
  if (auto s = save(data_dir, ledger); !s) return std::unexpected(s.error());
  return record.id;
}

Result<TokenRecord> revoke(const stdfs::path& data_dir, std::string_view id) {
  // Nothing to lock when there is no ledger: a missing file knows no id, and
  // the lock would leave a side file behind.
  Ledger probe;
  ZELK_TAKE(probe, load(data_dir));
  if (probe.tokens.empty())
    return fail("no token '" + std::string(id) + "' was issued by this node — run `zelk node tokens` to see the ids it knows");
  auto lock = hold(data_dir);
  if (!lock) return std::unexpected(lock.error());
  Ledger ledger;
  // Loaded again because the probe was read without the lock and may be out of date by now.
  ZELK_TAKE(ledger, load(data_dir));
  for (auto& r : ledger.tokens) {
    if (r.id == id) {
      r.revoked = true;
      // Copied after the flag is set, so the caller gets the record as saved. An entry that was
      // already revoked takes the same path and succeeds.
      TokenRecord copy = r;
      if (auto s = save(data_dir, ledger); !s) return std::unexpected(s.error());
      return copy;
    }
  }
  return fail("no token '" + std::string(id) + "' was issued by this node — run `zelk node tokens` to see the ids it knows");
}

// False covers both a live token and an id not in the ledger. A ledger that cannot be read is an
// error, which callers must keep apart from false.
Result<bool> is_revoked(const stdfs::path& data_dir, std::string_view id) {
  Ledger ledger;
  ZELK_TAKE(ledger, load(data_dir));
  for (const auto& r : ledger.tokens)
    if (r.id == id) return r.revoked;
  return false;
}

// Returns nothing, so a ledger or lock that cannot be had just leaves the stamp as it was.
void touch_used(const stdfs::path& data_dir, std::string_view id, std::int64_t now) {
  // A cheap look first: most uses are within the minute and write nothing.
  auto probe = load(data_dir);
  if (!probe) return;
  // Three answers: nothing for an unknown id, true for a stamp under 60 seconds old, false when a
  // new stamp is due. With a stamp of 1000, a use at 1059 gives true and one at 1060 gives false;
  // a token never used gives false. A time earlier than the stamp gives a negative gap and counts
  // as recent, so stamps do not move backwards.
  auto recent = [&](const Ledger& l) -> std::optional<bool> {
    for (const auto& r : l.tokens)
      if (r.id == id) return r.last_used_at && now - *r.last_used_at < 60;
    return std::nullopt;
  };
  auto seen = recent(*probe);
  // An unknown id or a fresh stamp ends here, before the lock is taken.
  if (!seen || *seen) return;
  auto lock = hold(data_dir);
  if (!lock) return;
  auto ledger = load(data_dir);
  if (!ledger) return;
  for (auto& r : ledger->tokens) {
    if (r.id != id) continue;
    // Decided again on the copy read under the lock: a revoke that landed
    // meanwhile is kept.
    if (r.last_used_at && now - *r.last_used_at < 60) return;
    r.last_used_at = now;
    // A use is never refused for want of its stamp: a failed save is let go.
    if (!save(data_dir, *ledger)) return;
    return;
  }
}

}  // namespace zelk::node_tokens
