/*
 * Verifies the signature of one stored block and reports the outcome as JSON or as plain text.
 * verify() finds the block's file and tries this machine's own key first; only a key id mismatch
 * sends it to recover(), which searches the team registry, the rotation chain on disk and last the
 * cloud. With the signature settled, it adds the rekor check and the comparison of declared and
 * actual writes to the report. verify_block_structured() turns exceptions into errors, and
 * verify_block_cli() renders that same report, so both entry points give one verdict.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "zelk/repo.hpp"
#include "signed/key_chain/cloud_target.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "cloud/rekor/rekor.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_attestation/chain.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;
namespace att = zelk_attestation;
std::unexpected<Error> Failure(std::string message) { return fail(std::move(message)); }

// An absent key, a value of another type and a non-object all give an empty string, so callers can
// compare the result without checking types first.
std::string str_member(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// A key that has already verified the block: recover() builds this only after att::verify_block
// succeeded with it, so verify() does not check the signature again.
struct Recovered {
  att::VerifyingKey key;
  std::string via;  // "team-registry" or "rotation-chain"
  Json detail;      // verified_via_team or recovered_via_chain
};

Json team_object(const stdfs::path& registry, const std::string& claimed) {
  Json j = Json::object();
  j["key_id"] = claimed;
  j["source"] = "team-registry";
  // The details of the person are optional. Without an entry the object still names the claimed
  // key and its source.
  if (auto entry = att::team_keys::entry_for(registry, claimed)) {
    if (entry->human_id) j["human_id"] = *entry->human_id;
    if (entry->display_name) j["display_name"] = *entry->display_name;
    if (entry->email) j["email"] = *entry->email;
    if (entry->github_login) j["github_login"] = *entry->github_login;
  }
  return j;
}

// The hops keep the order of the chain result. An empty chain gives an empty array and a hop_count
// of 0.
Json chain_object(const att::chain::ChainResult& chain, const std::string& claimed, const std::string& local,
                  bool pulled) {
  Json hops = Json::array();
  for (const auto& hop : chain.hops) {
    Json h = Json::object();
    h["rotation_block_id"] = hop.block_id;
    h["old_key_id"] = hop.old_key_id;
    h["new_key_id"] = hop.new_key_id;
    hops.push_back(std::move(h));
  }
  Json j = Json::object();
  j["target_key_id"] = claimed;
  j["local_key_id"] = local;
  j["hops"] = std::move(hops);
  j["hop_count"] = chain.hops.size();
  j["auto_pulled_from_cloud"] = pulled;
  return j;
}

// The signer's key when the block names another key than this machine's:
// the team registry, the chain under `.zelk/blocks` then `.zelk/attest`, and
// last the chain pulled from the cloud.
Result<Recovered> recover(const stdfs::path& base, const zelk_blocks::block::Block& block,
                                              const att::VerifyingKey& local, const std::string& claimed,
                                              const VerifyOptions& options, const CloudSetup& cloud) {
  const std::string local_id = local.key_id();
  const stdfs::path registry = base / att::team_keys::registry_path();
  // Finding the claimed id in the registry is not enough, the block must also verify with that
  // key. If it does not, control falls through to the chain walk and the registry's failure is not
  // reported.
  if (auto team_key = att::team_keys::resolve(registry, claimed)) {
    if (att::verify_block(block, *team_key)) return Recovered{*team_key, "team-registry", team_object(registry, claimed)};
  }

  std::optional<att::chain::ChainResult> chain;
  bool pulled = false;
  auto walked = att::chain::walk_chain(repo::Layout(base).blocks(), claimed, local);
  // The second walk overwrites the first result, so when both fail local_error below carries the
  // message of the attest directory.
  if (!walked) walked = att::chain::walk_chain(repo::Layout(base).attest(), claimed, local);
  if (walked) {
    chain = std::move(*walked);
  } else {
    const std::string local_error = walked.error().message();
    // A pull_chain callback in the options takes the place of the cloud pull. Either way the
    // "status" member of the outcome decides what follows.
    const Json outcome = options.pull_chain ? options.pull_chain() : pull_rotation_chain_from_cloud(cloud);
    const std::string status = str_member(outcome, "status");
    if (status == "pulled") {
      // The pull's outcome is read only for its status; the chain itself comes from walking the
      // blocks directory again.
      auto retry = att::chain::walk_chain(repo::Layout(base).blocks(), claimed, local);
      if (!retry) {
        return Failure(fmt::format(
            "signature verify failed: key_id mismatch (signature claims {}, local is {}); local chain-walk failed: "
            "{}; cloud pull succeeded but retry failed: {}",
            claimed, local_id, local_error, retry.error().message()));
      }
      chain = std::move(*retry);
      pulled = true;
    } else {
      // "reason" takes precedence over "error" as soon as it is present. With a reason of null and
      // an error of "timeout" the message therefore says "unknown", because the error is looked at
      // only when there is no reason at all.
      std::string detail = "unknown";
      if (outcome.is_object() && outcome.contains("reason")) {
        if (outcome["reason"].is_string()) detail = outcome["reason"].get<std::string>();
      } else if (outcome.is_object() && outcome.contains("error") && outcome["error"].is_string()) {
        detail = outcome["error"].get<std::string>();
      }
      return Failure(fmt::format(
          "signature verify failed: key_id mismatch (signature claims {}, local is {}); chain-walk recovery failed: "
          "{}; cloud auto-pull {}: {}",
          claimed, local_id, local_error, status, detail));
    }
  }
  // A complete chain only yields a candidate key. The block's signature still has to verify with
  // it before the key is handed back.
  if (auto checked = att::verify_block(block, chain->key); !checked) {
    return Failure(
        fmt::format("signature verify failed against chain-recovered pubkey ({}): {}", claimed, checked.error().message()));
  }
  return Recovered{chain->key, "rotation-chain", chain_object(*chain, claimed, local_id, pulled)};
}

// Runs in a fixed order: find the file, settle the signature, then read the rekor record. Each
// failure returns an error at once, so a caller does not get a partly filled report.
Result<Json> verify(const CloudSetup& cloud, std::string_view block_id,
                                        const VerifyOptions& options) {
  const stdfs::path& base = cloud.context.cwd;
  const std::string id(block_id);
  // Built up front because two exits share it: an id that is no plain file name gets the same
  // answer as an id without a file.
  const std::string not_found = fmt::format("block not found: .zelk/blocks/{}.json or .zelk/attest/{}.json", id, id);
  // The id names a file directly: a path of its own never leaves the two directories.
  if (!detail::plain_file_name(id)) return Failure(not_found);
  std::optional<stdfs::path> path;
  const repo::Layout layout(base);
  // The first hit wins, so an id present in both directories is read from the blocks directory.
  for (const stdfs::path& dir : {layout.blocks(), layout.attest()}) {
    const stdfs::path candidate = dir / (id + ".json");
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing still ends the
    // search. A lookup error leaves the file counted as absent.
    if (stdfs::exists(stdfs::symlink_status(candidate, ec))) {
      path = candidate;
      break;
    }
  }
  if (!path) return Failure(not_found);

  auto block = intent_block::load_signed_block(*path);
  if (!block) return Failure("load block: " + block.error().message());

  // The local key is needed even when another key signed the block, because recover() passes it to
  // the chain walk.
  auto key_path = manifest_sig::default_signing_key_path(cloud.context);
  if (!key_path) return Failure(key_path.error().message);
  auto local_key = att::keyfile::load_or_create(*key_path);
  if (!local_key) return Failure("load local signing key: " + local_key.error().message());
  const att::VerifyingKey local = local_key->verifying_key();

  std::optional<att::VerifyingKey> verifier;
  std::string via = "local";
  Json via_detail;
  if (auto checked = att::verify_block(*block, local)) {
    // Only a mismatch of key ids can be resolved by finding another key. Other verification errors
    // are final.
    verifier = local;
  } else if (checked.error().kind == att::BlockVerifyError::Kind::KeyIdMismatch) {
    // The detail of the mismatch error serves as the claimed key id that recover() looks up.
    auto recovered = recover(base, *block, local, checked.error().detail, options, cloud);
    if (!recovered) return Failure(recovered.error().message);
    verifier = recovered->key;
    via = recovered->via;
    via_detail = std::move(recovered->detail);
  } else {
    return Failure("signature verify failed: " + checked.error().message());
  }

  Json report = Json::object();
  // Reached only with a verified signature, so this is a constant: a failed check returns an
  // error, not a report that says false.
  report["signature_verified"] = true;
  report["verified_via"] = via;
  report["block_id"] = block->id.to_string();
  report["algo"] = "ed25519";
  // The id of the key that did verify the block, which after recovery is not the local one.
  report["key_id"] = verifier->key_id();
  // These strings must match the ones recover() puts in via, or the detail is silently left out of
  // the report.
  if (via == "rotation-chain") report["recovered_via_chain"] = via_detail;
  if (via == "team-registry") report["verified_via_team"] = via_detail;
  if (block->provenance.on_behalf_of) report["human_id"] = *block->provenance.on_behalf_of;

  auto text = fs::read_file(*path);
  if (!text) return Failure("re-read block for rekor: " + text.error().message);
  auto raw = json::parse(*text);
  if (!raw) return Failure("parse block json: " + raw.error().message);
  // Static, so the pointers are parsed once and reused by later calls.
  static const Json::json_pointer kType("/payload/body/intent_type");
  static const Json::json_pointer kRekor("/attestations/rekor");
  if (raw->contains(kType) && raw->at(kType).is_string()) report["intent_type"] = raw->at(kType);

  Json rekor = Json::object();
  // The missing record is tested before the option, so a block without one reports "none" even
  // with no_rekor set. "skipped" thus tells that a record exists but was not checked.
  if (!raw->contains(kRekor)) {
    rekor["status"] = "none";
  } else if (options.no_rekor) {
    rekor["status"] = "skipped";
  } else {
    const Json& record = raw->at(kRekor);
    // A record that is present must be complete. A missing part fails the whole verification
    // instead of counting as "none".
    if (!record.is_object() || !record.contains("uuid") || !record["uuid"].is_string()) {
      return Failure("attestations.rekor.uuid missing");
    }
    // Stays empty both when log_index is absent and when it does not convert to a 64-bit integer,
    // so both cases share one message.
    std::optional<std::int64_t> index;
    if (record.contains("log_index")) index = json::int64_of(record["log_index"]);
    if (!index) return Failure("attestations.rekor.log_index missing");
    if (!record.contains("rekor_url") || !record["rekor_url"].is_string()) {
      return Failure("attestations.rekor.rekor_url missing");
    }
    // The hash is computed from the loaded block in its canonical signing form and is not taken
    // from the record, which supplies just the uuid, the index and the URL.
    auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
    if (!canon) return Failure("canonicalize for rekor verify: " + canon.error().message());
    if (!block->provenance.signature) return Failure("block lost its signature between checks");
    rekor::RekorEntryRef entry{record["uuid"].get<std::string>(), *index, record["rekor_url"].get<std::string>(),
                               rekor::sha256_hex(zelk_blocks::canonicalization::to_string(*canon))};
    if (auto included = rekor::verify_inclusion(entry, block->provenance.signature->sig_b64); !included) {
      return Failure("rekor verify failed: " + included.error().message());
    }
    rekor["status"] = "verified";
    rekor["uuid"] = entry.uuid;
    rekor["log_index"] = entry.log_index;
    rekor["rekor_url"] = entry.rekor_url;
  }
  report["rekor"] = std::move(rekor);
  const auto& declared = block->declared_impacts.writes_paths;
  report["declared_writes"] = declared;
  // A block without actual impacts gets neither actual_writes nor undeclared_writes, which keeps
  // "not recorded" apart from an empty list.
  if (block->actual_impacts) {
    const auto& actual = block->actual_impacts->writes_paths;
    report["actual_writes"] = actual;
    Json undeclared = Json::array();
    for (const auto& w : actual) {
      // Paths are compared as exact values. With "a" declared and "a" and "b" written, the list
      // holds "b". Undeclared writes are only reported and do not fail the verification.
      if (std::find(declared.begin(), declared.end(), w) == declared.end()) undeclared.push_back(w);
    }
    report["undeclared_writes"] = std::move(undeclared);
  }
  return report;
}

}  // namespace

// The JSON accessors and filesystem calls underneath can throw. Catching here gives callers a
// single way to receive failures.
Result<Json> verify_block_structured(const CloudSetup& cloud, std::string_view block_id,
                                                         const VerifyOptions& options) {
  try {
    return verify(cloud, block_id, options);
  } catch (const std::exception& e) {
    return Failure(std::string("verify failed: ") + e.what());
  }
}

TextResult verify_block_cli(const CloudSetup& cloud, std::string_view block_id, const VerifyOptions& options,
                            bool json, std::ostream& out) {
  auto report = verify_block_structured(cloud, block_id, options);
  // An error returns before anything is written to out, so the stream holds output only for a
  // verified block.
  if (!report) return std::unexpected(report.error());
  if (json) {
    out << json::dump_pretty(*report) << "\n";
    return {};
  }
  const Json& r = *report;
  out << "\u2713 signature verified\n";
  auto line = [&](const char* label, const char* key) {
    // The report is const here, so indexing cannot insert a missing key and contains() has to come
    // first. Optional members such as human_id simply print no line.
    if (r.contains(key) && r[key].is_string()) out << label << r[key].get<std::string>() << "\n";
  };
  line("  block_id:   ", "block_id");
  line("  algo:       ", "algo");
  line("  key_id:     ", "key_id");
  line("  human_id:   ", "human_id");
  line("  intent_type: ", "intent_type");
  // The text form mentions recovery through a chain; recovery through the team registry appears
  // only in the JSON form.
  if (r.contains("recovered_via_chain")) {
    const Json& chain = r["recovered_via_chain"];
    // A count that is absent or does not convert prints as 0. The plural ending is dropped for
    // exactly 1: "1 rotation hop", but "0 rotation hops".
    const std::int64_t n = chain.contains("hop_count") ? json::int64_of(chain["hop_count"]).value_or(0) : 0;
    out << "  \u21b3 recovered via chain-walk: " << n << " rotation hop" << (n == 1 ? "" : "s") << "\n";
  }
  const std::string status = r.contains("rekor") ? str_member(r["rekor"], "status") : "";
  if (status == "verified") {
    const Json& k = r["rekor"];
    out << "\u2713 rekor inclusion verified\n";
    if (k.contains("uuid") && k["uuid"].is_string()) out << "  uuid:       " << k["uuid"].get<std::string>() << "\n";
    if (k.contains("log_index")) {
      if (auto i = json::int64_of(k["log_index"])) out << "  log_index:  " << *i << "\n";
    }
    if (k.contains("rekor_url") && k["rekor_url"].is_string()) {
      out << "  rekor_url:  " << k["rekor_url"].get<std::string>() << "\n";
    }
  } else if (status == "skipped") {
    out << "  rekor:      (skipped via --no-rekor)\n";
  } else if (status == "none") {
    out << "  rekor:      (none)\n";
  }
  return {};
}

}  // namespace zelk::key_chain
