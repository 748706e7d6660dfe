/*
 * Shares what teammates need to check signed work: it publishes the verification key to the
 * registry, then copies signed blocks from `.zelk/blocks` to `.zelk/attest`. The entry point loads
 * the key, publishes, wipes the key, copies, and reports as JSON or text. A failed publication is
 * only reported and the copying still runs, whereas a key that can't be loaded or a block
 * directory that can't be opened ends the command with an error. Single blocks that can't be
 * copied show up as a gap between two counts.
 */
#include "intent/attest_share/attest_share.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/publish.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/keyfile.hpp"

namespace zelk::attest_share {
namespace {

namespace stdfs = std::filesystem;
using intent_block::Publication;

// `total` counts the signed blocks found and `mirrored` those actually copied, so `mirrored` never
// exceeds `total`.
struct Copied {
  std::uint64_t mirrored = 0;
  std::uint64_t total = 0;
};

// A block id that names one file of `.zelk/blocks/` and nothing beside it.
bool plain_file_name(const std::string& id) {
  // The id is read from inside a document and becomes part of a path. A separator of either style
  // could lead to another directory, as in "a/b", and a NUL could cut the name short in system
  // calls.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos && id.find('\0') == std::string::npos;
}

// `.zelk/blocks/<id>.json` copied to `.zelk/attest/<id>.json`. Both come with
// the repository, and the copy is committed and pushed: a link at either
// place (to a private key, or out of the repository) is never followed, and
// only a regular file is copied.
bool mirror_block(const stdfs::path& base, const std::string& id) {
  const std::string name = id + ".json";
  auto bytes = fs::read_file(repo::Layout(base).blocks() / name);
  // An unreadable source is not an error for the command; the block just stays out of the mirrored
  // count.
  if (!bytes) return false;
  // The bytes are written as read and not serialised again from the parsed document, so the copy
  // is identical to its source.
  return fs::write_bytes(repo::Layout(base).attest() / name, *bytes).has_value();
}

// A signed intent block (key rotations included): the sentinel kind with a signature.
bool is_signed_block(const Json& doc) {
  // The `contains` tests come first because `at` throws on a missing path. Only the presence of a
  // signature is tested here, not whether it verifies.
  static const Json::json_pointer kind("/kind/kind");
  static const Json::json_pointer sig("/provenance/signature/sig_b64");
  return doc.contains(kind) && doc.at(kind) == "sentinel_event" && doc.contains(sig);
}

Result<Copied> copy_blocks(const stdfs::path& base) {
  Copied copied;
  const stdfs::path blocks = repo::Layout(base).blocks();
  std::error_code ec;
  // No directory means nothing sealed yet: zero counts and success. `symlink_status` looks at the
  // entry itself, so a dangling link passes this test and is reported as an error when opened
  // below.
  if (!stdfs::exists(stdfs::symlink_status(blocks, ec))) return copied;
  stdfs::directory_iterator it(blocks, ec);
  if (ec) return fail("read .zelk/blocks: " + ec.message());
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing ends the scan and keeps the counts gathered so far.
    if (ec) break;
    const stdfs::path& path = it->path();
    if (path.extension() != ".json") continue;
    // Block files come with the repository: no link is followed, only regular files are read.
    auto text = fs::read_file(path);
    if (!text) continue;
    auto doc = json::parse(*text);
    if (!doc || !is_signed_block(*doc)) continue;
    // Counted before the id is checked, so a signed block with a missing, non-string or refused id
    // still shows. Three signed blocks, one of them with the id "a/b", can give at most 2 of 3.
    ++copied.total;
    const Json* id = doc->contains("id") ? &doc->at("id") : nullptr;
    // The order matters: `get<std::string>` throws on a value of another type, so `is_string` has
    // to be tested first.
    if (id && id->is_string() && plain_file_name(id->get<std::string>()) &&
        mirror_block(base, id->get<std::string>())) {
      ++copied.mirrored;
    }
  }
  return copied;
}

void print_text(std::ostream& out, Publication outcome, const Copied& copied) {
  switch (outcome) {
    case Publication::published:
      out << "✓ Your teammates can now check your AI work.\n"
             "  Shared the key they need to verify it's really yours.\n";
      break;
    case Publication::already_present:
      out << "✓ Your teammates can already check your AI work.\n"
             "  Your verification key was shared earlier — nothing to re-share.\n";
      break;
    case Publication::failed:
      out << "⚠ Couldn't share your verification key just now.\n"
             "  Your records below were still copied for the team.\n";
      break;
  }
  out << "\n";
  if (copied.total != 0) {
    // The plural follows the total, not the copied count: "0 of 1 sealed record", "1 of 2 sealed
    // records".
    out << fmt::format("  Copied {} of {} sealed record{} into your team's shared folder.\n", copied.mirrored,
                       copied.total, copied.total == 1 ? "" : "s");
  } else {
    out << "  No sealed records yet — nothing to copy. As soon as the AI\n"
           "  makes a change with a \"why\", it gets sealed and travels here.\n";
  }
  out << "\n";
  out << "  Next: commit + push so your team gets the update. Then anyone\n"
         "  can run `zelk attest verify <id>` and confirm it on their own\n"
         "  machine — no need to take your word for it.\n";
}

}  // namespace

Result<void> share_attestations_cli(const Share& command, const repo::Context& context, std::ostream& out) {
  stdfs::path key_path;
  ZELK_TAKE(key_path, manifest_sig::default_signing_key_path(context));
  auto key = zelk_attestation::keyfile::load_or_create(key_path);
  if (!key) return fail("load signing key: " + key.error().message());
  // Taken before the key is wiped, because the JSON report needs it afterwards.
  const std::string key_id = key->key_id();

  std::optional<std::string> human_id = context.var("ZELK_HUMAN_ID");
  // A blank or whitespace-only variable counts as unset. Any other value is passed on untrimmed.
  if (human_id && text::trim(*human_id).empty()) human_id.reset();
  // Whole seconds since the epoch, rounded down, from the context's clock so that a caller can pin
  // the time.
  const auto now = std::chrono::floor<std::chrono::seconds>(context.now()).time_since_epoch().count();

  const stdfs::path& base = context.cwd;
  const Publication outcome =
      intent_block::publish_self_to_registry(context, base, *key, human_id, static_cast<std::int64_t>(now));
  // Publishing is the last use of the key, so it is wiped before the copying and before the early
  // return below.
  key->wipe();

  auto copied = copy_blocks(base);
  // By now the publication has already been attempted, and a copy error does not undo it.
  if (!copied) return std::unexpected(copied.error());

  if (command.json) {
    Json doc = Json::object();
    doc["key_id"] = key_id;
    // A failed publication appears as both flags being false; the command still returns success.
    doc["key_published"] = outcome == Publication::published;
    doc["already_published"] = outcome == Publication::already_present;
    doc["mirrored"] = copied->mirrored;
    doc["total_signed_blocks"] = copied->total;
    out << json::dump_pretty(doc) << "\n";
  } else {
    print_text(out, outcome, *copied);
  }
  return {};
}

}  // namespace zelk::attest_share
