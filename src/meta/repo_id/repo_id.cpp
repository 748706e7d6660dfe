/*
 * Mints, reads and checks the signed identity record of a git work tree. `run_repo_id` first finds
 * the root of the tree; `init` then keeps a signed record that verifies or goes on to `mint`, and
 * `show` tells apart a missing record, an unsigned one and a signed one. Results go to the stream
 * as text or as one JSON line, and failures come back as errors. The state shared between runs is
 * the record in the tree and the repository key, which `mint` reuses when it exists.
 */
#include "meta/repo_id/repo_id.hpp"

#include <git2.h>

#include "identity/repo_key/repo_key.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/repo_identity.hpp"

namespace zelk::meta::repo_id {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::RepoIdentityManifest;

// Tests only that the three fields are present; whether the signature holds is left to `verify`. A
// record lacking any of them counts as unsigned, so `init` replaces it without `--force`.
bool is_signed(const RepoIdentityManifest& m) { return !m.repo_uuid.empty() && !m.pubkey.empty() && !m.sig.empty(); }

// The record is a file in the work tree that anyone may have edited, so control characters are
// replaced before its text reaches a terminal. The JSON output uses the raw values, since JSON
// strings carry such characters escaped.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

void detail_lines(const RepoIdentityManifest& m, std::ostream& out, const term::Paint& p) {
  out << "    uuid:    " << p.bold(shown(m.repo_uuid)) << "\n";
  out << "    room_id: " << shown(m.room_id) << "\n";
  out << "    signer:  " << p.dim(shown(m.signer)) << "\n";
  if (!m.created_at.empty()) out << "    minted:  " << p.dim(shown(m.created_at)) << "\n";
}

// `status` is "initialized" when called from `mint` and "already-initialized" when `init` keeps a
// record. Only the first selects the "Minted" heading.
void emit_manifest(std::string_view status, const RepoIdentityManifest& m, bool json_out, std::ostream& out,
                   const term::Paint& p) {
  if (json_out) {
    Json j = Json::object();
    j["status"] = status;
    j["repo_uuid"] = m.repo_uuid;
    j["room_id"] = m.room_id;
    j["signer"] = m.signer;
    j["created_at"] = m.created_at;
    out << json::dump(j) << "\n";
    return;
  }
  const std::string head = status == "initialized" ? p.bold_green("Minted") : p.wrap("1;36", "Repo identity");
  out << head << " Zelk repo identity (" << p.dim(status) << "):\n";
  detail_lines(m, out, p);
}

// Only reports the outcome. With `failed` set, the caller still has to return the error
// afterwards.
void emit_verified(const RepoIdentityManifest& m, bool failed, bool json_out, std::ostream& out,
                   const term::Paint& p) {
  if (json_out) {
    Json j = Json::object();
    j["initialized"] = true;
    j["signed"] = true;
    j["verified"] = !failed;
    j["repo_uuid"] = m.repo_uuid;
    j["room_id"] = m.room_id;
    j["signer"] = m.signer;
    j["created_at"] = m.created_at;
    out << json::dump(j) << "\n";
    return;
  }
  out << "Zelk repo identity  " << (failed ? p.wrap("1;31", "✗ INVALID") : p.bold_green("✓ verified")) << "\n";
  detail_lines(m, out, p);
}

// Searches upwards, so a call from a subdirectory yields the root of the tree and the record is
// not created beside the caller.
Result<stdfs::path> work_tree(const repo::Context& context) {
  auto repo = git::open(context.cwd, git::Search::upwards);
  if (!repo)
    return fail("not inside a git repository (" + repo.error().message + ") — `zelk repo-id` needs a git work tree");
  auto tree = git::workdir(repo->get());
  if (!tree) return fail("bare repositories have no work tree to hold .zelk/repo.json");
  // libgit2 gives the work tree with a slash at its end. "/a/b/" becomes "/a/b", while the length
  // check keeps a plain "/" from turning into an empty path.
  std::string text = tree->string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return stdfs::path(text);
}

// Writes the record last, after it has been signed and checked. A key created in the first step
// stays on disk even when a later step fails.
Result<void> mint(const repo::Context& context, const stdfs::path& root, bool json_out, std::ostream& out,
                  const term::Paint& p) {
  const stdfs::path key_path = repo_key::key_path(context);
  auto key = repo_key::load_or_create_at(key_path);
  if (!key)
    return fail("could not load or create repo identity at " + key_path.string() + ": " + key.error().message);
  const std::string uuid = uuid::v7();
  // The room id depends on the UUID alone, so each new mint moves the repository to another room.
  // Changing the prefix would break the match between UUID and room id in existing records.
  const std::string room = crypto::sha256_hex("zelk://repo/" + uuid);
  const std::string at = time::format_rfc3339(context.now(), time::Digits::autosi, false);
  RepoIdentityManifest m = RepoIdentityManifest::sign_new(uuid, room, at, *key);
  // Checked before writing, so that a record failing its own verification cannot replace the one
  // on disk.
  if (auto v = m.verify(); !v) return fail(v.error().message());
  if (auto w = m.write(root); !w) return fail(w.error().message());
  emit_manifest("initialized", m, json_out, out, p);
  // The hint is plain text and would spoil the single JSON line.
  if (!json_out)
    out << "  " << p.dim("→") << " commit " << p.cyan(".zelk/repo.json") << " so your whole team shares this identity.\n";
  return {};
}

}  // namespace

Result<void> run_repo_id(const repo::Context& context, const RepoIdCommand& c, std::ostream& out,
                         const term::Paint& p) {
  auto root = work_tree(context);
  if (!root) return std::unexpected(root.error());
  if (c.kind == RepoIdCommand::Kind::init) {
    // `--force` skips the read as well, so a record that cannot be read or parsed does not block a
    // new mint.
    if (!c.force) {
      auto existing = RepoIdentityManifest::read(*root);
      if (!existing) return fail(existing.error().message());
      // The outer result tells whether reading worked, the inner optional whether there is a
      // record. An absent or unsigned one falls through to `mint`.
      if (*existing && is_signed(**existing)) {
        // A signed record that fails its check stops `init`: replacing it would silently change
        // the room id, so the user has to choose.
        if (auto v = (*existing)->verify(); !v)
          return fail("existing .zelk/repo.json fails verification: " + v.error().message() +
                      ". Re-mint with `zelk repo-id init --force` (changes the room_id) or restore the correct file.");
        emit_manifest("already-initialized", **existing, c.json, out, p);
        return {};
      }
    }
    return mint(context, *root, c.json, out, p);
  }
  auto existing = RepoIdentityManifest::read(*root);
  if (!existing) return fail(existing.error().message());
  // Having no identity yet is an answer, not an error, and so is the unsigned record below.
  if (!*existing) {
    if (c.json) {
      out << R"({"initialized":false})" << "\n";
    } else {
      out << p.yellow("•") << " no Zelk repo identity yet — run " << p.cyan("zelk repo-id init") << " to mint one.\n";
    }
    return {};
  }
  const RepoIdentityManifest& m = **existing;
  if (!is_signed(m)) {
    if (c.json) {
      Json j = Json::object();
      j["initialized"] = true;
      j["signed"] = false;
      j["room_id"] = m.room_id;
      out << json::dump(j) << "\n";
    } else {
      out << p.yellow("•") << " legacy room_id-only override (no signed UUID):\n";
      out << "    room_id: " << shown(m.room_id) << "\n";
      out << "  " << p.dim("→") << " run " << p.cyan("zelk repo-id init") << " to upgrade it to a signed Zelk identity.\n";
    }
    return {};
  }
  auto verified = m.verify();
  // The report comes before the error, so the user sees which record failed, and JSON readers get
  // `"verified":false` along with the failing result.
  emit_verified(m, !verified, c.json, out, p);
  if (!verified) return fail("repo identity failed verification: " + verified.error().message());
  return {};
}

}  // namespace zelk::meta::repo_id
