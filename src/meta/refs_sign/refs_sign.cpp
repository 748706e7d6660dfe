/*
 * Signs the commit a git ref points at, stores each signature as a JSON line in a git note on that
 * commit, and checks, pushes and pulls those notes. run_refs opens the repository and hands it to
 * one handler per command. Signing and pulling meet in unite_sig_lines, which keeps one line per
 * ref, oid and key, so both write paths settle duplicates the same way. Verification reads only
 * the note on the ref's current tip, so it reports unsigned once the tip moves to a commit without
 * matching lines. Pulling fetches into a separate incoming ref, unites it with the local one and
 * then deletes it.
 */
#include "meta/refs_sign/refs_sign.hpp"

#include <git2.h>

#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "identity/dev_identity/dev_identity.hpp"
#include "identity/repo_key/repo_key.hpp"
#include "meta/meta_refs/meta_refs.hpp"
#include "meta/notes/notes.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git_notes_tree.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::meta::refs_sign {
namespace {

using zelk_attestation::SignatureBytes;
using zelk_attestation::SigningKey;
using zelk_attestation::VerifyingKey;

// Splits on newlines and drops one trailing carriage return per line. Text ending in a newline
// yields a last empty string, so "a\n" gives "a" and "", and empty text gives a single "". Callers
// have to tolerate empty lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The extra byte holds the terminating NUL that git_oid_tostr writes after the hex digits.
std::string oid_hex(const git_oid* id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, id);
  return std::string(buf);
}

struct Entry {
  std::string text;
  // Stays 0 for text that does not parse, since such an entry is never compared by time.
  std::uint64_t ts = 0;
};

// One union under construction: entries in order, the index of parsed lines
// by (ref, oid, key_id), the unparsable texts kept.
struct Union {
  std::vector<Entry> entries;
  // The stored position stays valid because entries are appended or overwritten in place, never
  // removed or reordered.
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
  std::set<std::string> kept;
  // Counts the steps in which incoming lines altered the union, not distinct entries: two incoming
  // lines for a new key with ts 5 and then 9 count 2 but leave one entry.
  std::size_t changes = 0;

  // Takes one line into the union. The order of calls matters: the first line seen for a key fixes
  // its position, and on equal timestamps it also wins. Pass false for incoming on lines that are
  // already stored, so they do not count as changes.
  void absorb(std::string_view raw, bool incoming) {
    const std::string line(text::trim(raw));
    if (line.empty()) return;
    auto parsed = parse_sig_line(line);
    if (!parsed) {
      // Text that does not parse is carried along verbatim rather than dropped, so a rewrite of
      // the note does not lose it. The set filters exact repeats after trimming.
      if (!kept.insert(line).second) return;
      entries.push_back({line, 0});
      if (incoming) ++changes;
      return;
    }
    auto key = std::make_tuple(parsed->ref, parsed->oid, parsed->key_id);
    auto found = index.find(key);
    if (found == index.end()) {
      index.emplace(std::move(key), entries.size());
      entries.push_back({line, parsed->ts});
      if (incoming) ++changes;
      return;
    }
    Entry& e = entries[found->second];
    // Only a strictly later timestamp replaces an entry. With ts 100 stored, an incoming 100 or 90
    // is ignored, while 150 takes over the same slot and counts as one change.
    if (parsed->ts > e.ts && line != e.text) {
      e = {line, parsed->ts};
      if (incoming) ++changes;
    }
  }
};

std::uint64_t now_seconds(const repo::Context& context) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock before the epoch gives a negative count, which would turn into a huge value when cast
  // to unsigned, so it becomes 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Returns the commit behind a ref. A missing ref and one that cannot be peeled to a commit both
// come back as nullopt, so callers cannot tell them apart.
std::optional<git_oid> ref_tip(git_repository* repo, std::string_view ref) {
  git::Reference r;
  const std::string name(ref);
  if (git_reference_lookup(git::out_ptr(r), repo, name.c_str()) < 0) return std::nullopt;
  git::Object peeled;
  if (git_reference_peel(git::out_ptr(peeled), r.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  return *git_object_id(peeled.get());
}

std::string status_word(const term::Paint& p, RefStatus s) {
  switch (s) {
    case RefStatus::valid: return p.bold(p.green("VALID"));
    case RefStatus::invalid: return p.bold(p.red("INVALID"));
    case RefStatus::unknown_key: return p.bold(p.yellow("UNKNOWN KEY"));
    case RefStatus::unsigned_: return p.bold(p.dim("UNSIGNED"));
  }
  return {};
}

Result<int> run_sign(git_repository* repo, const repo::Context& context, const RefsCommand& c, std::ostream& out,
                     const term::Paint& p) {
  auto key = repo_key::load(context);
  if (!key) return std::unexpected(key.error());
  const std::string signer = dev_identity::git_user(context);
  // Read once, so the signed payload, the stored line and the notes commit all carry the same
  // time.
  const std::uint64_t ts = now_seconds(context);
  auto ref = resolve_ref(repo, c.ref_name);
  if (!ref) return std::unexpected(ref.error());
  SigLine line = sign_line(*key, ref->name, ref->oid, signer, ts);
  git::Signature who = notes::signature(repo, static_cast<std::int64_t>(ts));
  auto changes = write_sig_note(repo, ref->oid, {render_sig_line(line)}, who.get());
  if (!changes) return std::unexpected(changes.error());
  out << p.bold("refs sign") << " " << notes::shown(ref->name) << " @ " << p.yellow(ref->oid.substr(0, 7)) << " · "
      << p.green(key->key_id()) << "\n";
  if (*changes == 0) out << "  " << p.dim("·") << " already endorsed at this tip by this key (idempotent)\n";
  return 0;
}

Result<int> run_verify(git_repository* repo, const repo::Context& context, const RefsCommand& c, std::ostream& out,
                       const term::Paint& p) {
  // A key that fails to load is not an error here. It is needed only for lines without an embedded
  // pubkey, which verify_ref then reports as unknown_key.
  std::optional<SigningKey> local;
  if (auto key = repo_key::load(context)) local = std::move(*key);
  auto report = verify_ref(repo, c.ref_name, local, now_seconds(context));
  if (!report) return std::unexpected(report.error());
  if (c.json) {
    out << json::dump_pretty(report->to_json()) << "\n";
  } else {
    out << p.bold("refs verify") << " " << notes::shown(report->ref) << " @ " << p.yellow(report->oid.substr(0, 7))
        << " — " << status_word(p, report->status) << "\n";
    for (const auto& l : report->signatures) {
      const std::string mark = l.status == LineStatus::valid     ? p.green("✓")
                               : l.status == LineStatus::invalid ? p.red("✗")
                                                                 : p.yellow("?");
      out << "  " << mark << " " << p.bold(notes::shown(l.signer)) << " · " << notes::shown(l.key_id) << " · signed "
          << age_text(l.age_secs);
      if (l.status != LineStatus::valid && l.reason) out << " · " << p.dim(notes::shown(*l.reason));
      out << "\n";
    }
    if (report->signatures.empty())
      out << "  " << p.dim("·") << " no zelk-sigs note for this tip — branch moved since signing, or never signed\n";
  }
  // The result is the same for text and JSON output: 0 for a valid ref, 1 for the other statuses.
  // Errors such as an unresolvable ref travel as unexpected instead.
  return report->status == RefStatus::valid ? 0 : 1;
}

Result<int> run_push(git_repository* repo, const RefsCommand& c, std::ostream& out, const term::Paint& p) {
  // Checked first so that git is not started when there is nothing to push. That case ends with 0,
  // not with an error.
  const bool exists = ref_tip(repo, kSigsRef).has_value();
  GitRun run;
  // The ref name is passed without a leading plus, unlike the fetch in run_pull, so the push does
  // not ask to overwrite a remote history that has diverged. The hint below sends the user to pull
  // first for that case.
  if (exists) run = git_transport(git_cwd(repo), remote_args("push", {}, c.remote, {std::string(kSigsRef)}));
  if (c.json) {
    Json j = Json::object();
    j["pushed"] = exists && run.ok;
    j["remote"] = c.remote;
    j["notes_ref"] = kSigsRef;
    j["ref_exists"] = exists;
    if (exists && !run.ok) j["push_error"] = run.text;
    out << json::dump_pretty(j) << "\n";
  } else if (!exists) {
    out << p.bold("refs push") << " nothing to push — no " << kSigsRef << " ref yet (run `zelk refs sign` first)\n";
  } else if (run.ok) {
    out << p.bold("refs push") << " " << kSigsRef << " → " << c.remote << "\n";
  }
  // Comes after the output on purpose: in JSON mode a failed push both prints its report and
  // returns the error.
  if (exists && !run.ok)
    return fail("push of " + std::string(kSigsRef) + " to '" + c.remote + "' failed: " + run.text +
                "\nhint: run `zelk refs pull --remote " + c.remote +
                "` to merge the remote's endorsements first, then push again");
  return 0;
}

struct SigPullReport {
  bool incoming_present = false;
  std::size_t commits_seen = 0, commits_updated = 0, lines_changed = 0;
};

// Unites the fetched endorsements into the local notes, the fetched history
// recorded as a second parent so that the next push is a fast-forward.
Result<SigPullReport> merge_incoming_sigs(git_repository* repo, std::int64_t now) {
  SigPullReport report;
  auto objects = notes::noted_objects(repo, kSigsIncoming);
  // No readable incoming notes means nothing to merge, so the zeroed report goes back with
  // incoming_present still false.
  if (!objects) return report;
  report.incoming_present = true;
  report.commits_seen = objects->size();
  std::unordered_map<std::string, std::vector<std::string>> incoming;
  std::vector<std::string> targets;
  for (const auto& commit : *objects) {
    auto body = notes::note_body(repo, kSigsIncoming, commit);
    // A commit whose note cannot be read is still part of commits_seen, but it does not become a
    // target.
    if (!body) continue;
    std::vector<std::string> lines;
    for (auto& l : split_lines(*body))
      if (!text::trim(l).empty()) lines.emplace_back(text::trim(l));
    incoming.emplace(commit, std::move(lines));
    targets.push_back(commit);
  }
  const auto theirs = ref_tip(repo, kSigsIncoming);
  // Both tips are read before anything is written. This value later serves as the expected old tip
  // when the ref is moved.
  const auto ours = ref_tip(repo, kSigsRef);
  std::unordered_map<std::string, std::size_t> changes;
  // Computes the new note text for one commit; nullopt means the note needs no change. A current
  // note that is not UTF-8 counts as absent. The function may run more than once per target, so it
  // assigns the count instead of adding to it and leaves the incoming lines in place.
  auto edit = [&](std::string_view target, const std::optional<std::string>& current) -> std::optional<std::string> {
    std::optional<std::string> local;
    if (current && text::is_utf8(*current)) local = current;
    SigUnion u = unite_sig_lines(local, incoming[std::string(target)]);
    changes[std::string(target)] = u.changes;
    if (u.changes == 0) return std::nullopt;
    return std::move(u.text);
  };
  // When the local history is inside the fetched one and every fetched note
  // already holds the local one's lines unchanged, the local ref takes the
  // fetched history as it stands.
  bool forwarded = false;
  // Equality is tested separately because git_graph_descendant_of does not treat a commit as its
  // own descendant. It returns a negative value on error, so comparing with 1 sends errors to the
  // merge below.
  if (theirs && (!ours || git_oid_equal(&*ours, &*theirs) || git_graph_descendant_of(repo, &*theirs, &*ours) == 1)) {
    bool covered = true;
    if (ours) {
      if (auto local = notes::noted_objects(repo, kSigsRef)) {
        for (const auto& commit : *local) {
          auto mine = notes::note_body(repo, kSigsRef, commit);
          auto other = notes::note_body(repo, kSigsIncoming, commit);
          // The roles are swapped here: the fetched note is the base and the local lines are the
          // incoming ones. Any change means the fetched note lacks something local. If a key has
          // ts 200 locally and 100 in the fetched note, the count is 1 and the fast-forward is
          // given up.
          if (!mine || !other || unite_sig_lines(other, split_lines(*mine)).changes != 0) covered = false;
          if (!covered) break;
        }
      }
    }
    if (covered) {
      // Run only for the counts it leaves in changes; the returned text is discarded. It has to
      // happen before the ref moves, because afterwards kSigsRef would already show the fetched
      // notes and every count would be 0.
      for (const auto& t : targets) edit(t, notes::note_body(repo, kSigsRef, t));
      git::Reference moved;
      // The move succeeds only if the ref is still as it was read: create_matching requires the
      // old tip, and create without force requires that the ref does not exist. A concurrent write
      // therefore is not overwritten.
      const int rc = ours ? git_reference_create_matching(git::out_ptr(moved), repo, std::string(kSigsRef).c_str(),
                                                          &*theirs, 1, &*ours, "notes: fast-forward")
                          : git_reference_create(git::out_ptr(moved), repo, std::string(kSigsRef).c_str(), &*theirs,
                                                 0, "notes: fast-forward");
      forwarded = rc == 0;
      // These three codes mean that another process changed or holds the ref. They are not fatal,
      // as forwarded stays false and the merge below handles the notes. Other failures end the
      // pull.
      if (rc < 0 && rc != GIT_EMODIFIED && rc != GIT_EEXISTS && rc != GIT_ELOCKED)
        return std::unexpected(git::last_error("cannot move " + std::string(kSigsRef)));
      if (forwarded)
        for (const auto& [commit, n] : changes)
          if (n > 0) {
            ++report.commits_updated;
            report.lines_changed += n;
          }
    }
  }
  if (!forwarded) {
    // Drops counts left over from a fast-forward that did not take place; edit fills them again
    // during the update.
    changes.clear();
    git::Signature who = notes::signature(repo, now);
    auto written = git::notes_tree::update(repo, kSigsRef, targets, edit, who.get(), "Notes merged by zelk\n",
                                           theirs ? &*theirs : nullptr);
    if (!written) return std::unexpected(written.error());
    // Only the commits that the update reports as written enter the totals, even though edit has
    // stored a count of 0 for unchanged ones.
    for (const auto& t : *written) {
      ++report.commits_updated;
      report.lines_changed += changes[t];
    }
  }
  git::Reference inc;
  const int found = git_reference_lookup(git::out_ptr(inc), repo, std::string(kSigsIncoming).c_str());
  // Reached only after the notes were forwarded or merged. The earlier error returns leave the
  // incoming ref in place, and the next fetch overwrites it.
  if (found == 0 && git_reference_delete(inc.get()) < 0)
    return std::unexpected(git::last_error("cannot delete " + std::string(kSigsIncoming)));
  return report;
}

Result<int> run_pull(git_repository* repo, const repo::Context& context, const RefsCommand& c, std::ostream& out,
                     const term::Paint& p) {
  // The leading plus lets the fetch overwrite an incoming ref left by an earlier pull, even when
  // the histories do not connect. Local endorsements live under kSigsRef and are not touched by
  // the fetch.
  const std::string spec = "+" + std::string(kSigsRef) + ":" + std::string(kSigsIncoming);
  GitRun run = git_transport(git_cwd(repo), remote_args("fetch", {}, c.remote, {spec}));
  SigPullReport report;
  // A remote without the notes ref is a normal state: the merge is skipped, the report stays at
  // zero and the command returns 0.
  if (!run.ok && !missing_remote_ref(run.text))
    return fail("fetch of " + std::string(kSigsRef) + " from '" + c.remote + "' failed: " + run.text);
  if (run.ok) {
    auto merged = merge_incoming_sigs(repo, static_cast<std::int64_t>(now_seconds(context)));
    if (!merged) return std::unexpected(merged.error());
    report = *merged;
  }
  if (c.json) {
    Json j = Json::object();
    j["incoming_present"] = report.incoming_present;
    j["commits_seen"] = report.commits_seen;
    j["commits_updated"] = report.commits_updated;
    j["lines_changed"] = report.lines_changed;
    j["remote"] = c.remote;
    j["notes_ref"] = kSigsRef;
    out << json::dump_pretty(j) << "\n";
  } else if (!report.incoming_present) {
    out << p.bold("refs pull") << " no " << kSigsRef << " on '" << c.remote << "' yet — nothing to merge\n";
  } else {
    out << p.bold("refs pull") << " " << report.commits_seen << " noted commit(s) fetched · "
        << report.commits_updated << " updated · " << report.lines_changed << " endorsement(s) merged\n";
  }
  return 0;
}

}  // namespace

// Produces the stored form that parse_sig_line reads back. The result has to stay on one line,
// because notes are split at newlines. An absent pubkey is left out rather than written as null.
std::string render_sig_line(const SigLine& line) {
  Json j = Json::object();
  j["ref"] = line.ref;
  j["oid"] = line.oid;
  j["signer"] = line.signer;
  j["key_id"] = line.key_id;
  if (line.pubkey) j["pubkey"] = *line.pubkey;
  j["sig"] = line.sig;
  j["ts"] = line.ts;
  return json::dump(j);
}

// Checks the shape of a line, not its signature. Needed are ref, oid, key_id and sig as strings
// and ts as an unsigned number, so a ts of -5, 1.5 or "5" rejects the line. A missing signer
// becomes "unknown", and a missing pubkey stays empty.
std::optional<SigLine> parse_sig_line(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto ref = json::string_member(*value, "ref");
  auto oid = json::string_member(*value, "oid");
  auto key_id = json::string_member(*value, "key_id");
  auto sig = json::string_member(*value, "sig");
  auto ts = value->find("ts");
  if (!ref || !oid || !key_id || !sig || ts == value->end() || !ts->is_number_unsigned()) return std::nullopt;
  SigLine line;
  line.ref = std::move(*ref);
  line.oid = std::move(*oid);
  line.signer = json::string_member(*value, "signer").value_or("unknown");
  line.key_id = std::move(*key_id);
  line.pubkey = json::string_member(*value, "pubkey");
  line.sig = std::move(*sig);
  line.ts = ts->get<std::uint64_t>();
  return line;
}

// Builds the exact payload for both signing and verifying: label, ref, oid and decimal ts joined
// by newlines, with none at the end. For ts 1700 the last line is "1700". Any change to this
// layout makes existing signatures fail. The signer, key_id and pubkey are not part of it;
// verify_ref matches key_id to the key separately.
std::string signed_bytes(std::string_view ref, std::string_view oid, std::uint64_t ts) {
  std::string out(kSigLabel);
  out.append("\n").append(ref).append("\n").append(oid).append("\n").append(std::to_string(ts));
  return out;
}

SigLine sign_line(const SigningKey& key, std::string ref, std::string oid, std::string signer, std::uint64_t ts) {
  SigLine line;
  // Has to come before the moves below, which leave ref and oid without their contents.
  line.sig = key.sign(signed_bytes(ref, oid, ts)).to_b64();
  line.ref = std::move(ref);
  line.oid = std::move(oid);
  line.signer = std::move(signer);
  line.key_id = key.key_id();
  const auto& pk = key.public_key();
  // Embedding the public key lets verify_ref check the line on machines that do not hold this
  // signing key.
  line.pubkey = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  line.ts = ts;
  return line;
}

// Merges incoming lines into the text of a note. Local lines go in first, so they keep their order
// and win ties. The text is rebuilt without blank lines or repeats, but such tidying does not
// count as a change, and both callers leave the note alone when changes is 0.
SigUnion unite_sig_lines(const std::optional<std::string>& local, const std::vector<std::string>& incoming) {
  Union u;
  if (local)
    for (const auto& l : split_lines(*local)) u.absorb(l, false);
  u.changes = 0;
  for (const auto& l : incoming) u.absorb(l, true);
  SigUnion out;
  out.changes = u.changes;
  for (const auto& e : u.entries) out.text.append(e.text).push_back('\n');
  return out;
}

// Adds lines to the note of one commit and returns how many changes were made. It returns 0 when
// the update wrote nothing, whatever the union had counted.
Result<std::size_t> write_sig_note(git_repository* repo, const std::string& commit,
                                   const std::vector<std::string>& lines, const git_signature* who) {
  std::size_t changes = 0;
  auto edit = [&](std::string_view, const std::optional<std::string>& current) -> std::optional<std::string> {
    std::optional<std::string> local;
    // Text that is not UTF-8 is treated as if there were no note, so the new text then consists of
    // the given lines alone.
    if (current && text::is_utf8(*current)) local = current;
    SigUnion u = unite_sig_lines(local, lines);
    changes = u.changes;
    if (u.changes == 0) return std::nullopt;
    return std::move(u.text);
  };
  auto written = git::notes_tree::update(repo, kSigsRef, {commit}, edit, who, "Notes added by zelk\n");
  if (!written) return std::unexpected(written.error());
  return written->empty() ? 0 : changes;
}

// Turns a user's name, or HEAD when none is given, into a full ref name and a commit id.
// Signatures bind to the full name, so "main" and "refs/heads/main" have to end up the same for
// signing and verifying to agree.
Result<ResolvedRef> resolve_ref(git_repository* repo, const std::optional<std::string>& name) {
  git::Reference ref;
  if (name) {
    // A name starting with "refs/" is looked up exactly. Shorter names go through git's usual
    // search order, so "main" can resolve to "refs/heads/main".
    const int rc = name->starts_with("refs/") ? git_reference_lookup(git::out_ptr(ref), repo, name->c_str())
                                              : git_reference_dwim(git::out_ptr(ref), repo, name->c_str());
    if (rc < 0) return fail("ref '" + *name + "' not found (" + git::last_error_text("not found") + ")");
  } else {
    if (git_repository_head(git::out_ptr(ref), repo) < 0)
      return fail("cannot resolve HEAD (" + git::last_error_text("unborn") + ")");
    // A detached HEAD gives a commit but no branch name, and the signed payload needs a name.
    if (git_repository_head_detached(repo) == 1)
      return fail("HEAD is detached — pass --ref <branch> to name the ref you mean");
  }
  // The pointer belongs to ref and is valid only while ref lives; ResolvedRef takes its own copy.
  // The UTF-8 check matters because the name is written into JSON.
  const char* full = git_reference_name(ref.get());
  if (full == nullptr || !text::is_utf8(full)) return fail("ref name is not valid UTF-8");
  git::Object peeled;
  // Peeling follows an annotated tag to its commit, so the oid is that of the commit and not of
  // the tag object.
  if (git_reference_peel(git::out_ptr(peeled), ref.get(), GIT_OBJECT_COMMIT) < 0)
    return fail("ref '" + std::string(full) + "' does not point at a commit (" +
                git::last_error_text("not a commit") + ")");
  return ResolvedRef{full, oid_hex(git_object_id(peeled.get()))};
}

std::string_view status_json(LineStatus s) {
  switch (s) {
    case LineStatus::valid: return "valid";
    case LineStatus::invalid: return "invalid";
    case LineStatus::unknown_key: return "unknown_key";
  }
  // Reached only for a value outside the enum, which is then reported as not valid.
  return "invalid";
}

std::string_view status_json(RefStatus s) {
  switch (s) {
    case RefStatus::valid: return "valid";
    case RefStatus::invalid: return "invalid";
    case RefStatus::unknown_key: return "unknown_key";
    case RefStatus::unsigned_: return "unsigned";
  }
  return "unsigned";
}

// The pubkey and verified_pubkey fields are not part of the JSON output.
Json LineReport::to_json() const {
  Json j = Json::object();
  j["signer"] = signer;
  j["key_id"] = key_id;
  j["ts"] = ts;
  j["age_secs"] = age_secs;
  j["status"] = status_json(status);
  if (reason) j["reason"] = *reason;
  return j;
}

Json VerifyReport::to_json() const {
  Json j = Json::object();
  j["ref"] = ref;
  j["oid"] = oid;
  j["status"] = status_json(status);
  Json list = Json::array();
  for (const auto& s : signatures) list.push_back(s.to_json());
  j["signatures"] = std::move(list);
  return j;
}

// Judges each line in the tip's note that names this ref and oid. A line first has to yield a key
// that matches its key_id, and only then is its signature checked. A bad line becomes a status
// with a reason instead of an error; only a ref that cannot be resolved fails the call.
Result<VerifyReport> verify_ref(git_repository* repo, const std::optional<std::string>& name,
                                const std::optional<SigningKey>& local, std::uint64_t now) {
  auto ref = resolve_ref(repo, name);
  if (!ref) return std::unexpected(ref.error());
  VerifyReport report;
  report.ref = ref->name;
  report.oid = ref->oid;
  auto body = notes::note_body(repo, kSigsRef, ref->oid);
  for (const auto& raw : body ? split_lines(*body) : std::vector<std::string>{}) {
    auto line = parse_sig_line(raw);
    // Unparsable lines and lines for another ref at the same commit are skipped without a report,
    // so a note holding only those counts as unsigned.
    if (!line || line->ref != ref->name || line->oid != ref->oid) continue;
    LineReport r;
    r.signer = line->signer;
    r.key_id = line->key_id;
    r.ts = line->ts;
    // A timestamp ahead of the clock gives age 0, since unsigned subtraction would wrap: with now
    // 100 and ts 130 the age is 0, not a huge number.
    r.age_secs = now > line->ts ? now - line->ts : 0;
    r.pubkey = line->pubkey;
    // Set only when a usable key matches the line's key_id. Each path that leaves it empty has
    // already set status and reason.
    std::optional<VerifyingKey> vk;
    if (!line->pubkey) {
      if (local && local->key_id() == line->key_id) {
        vk = local->verifying_key();
      } else {
        r.status = LineStatus::unknown_key;
        r.reason = "no embedded pubkey and key_id does not match the local identity";
      }
    } else {
      auto raw_key = crypto::base64url_decode_strict(*line->pubkey);
      if (!raw_key) {
        r.status = LineStatus::unknown_key;
        r.reason = "embedded pubkey unparsable: base64: " + raw_key.error().message;
      } else if (raw_key->size() != 32) {
        r.status = LineStatus::unknown_key;
        r.reason = "embedded pubkey unparsable: " + std::to_string(raw_key->size()) + " bytes (expected 32)";
      } else {
        auto key = VerifyingKey::from_bytes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw_key->data()), raw_key->size()));
        if (!key) {
          r.status = LineStatus::unknown_key;
          r.reason = "embedded pubkey unparsable: " + key.error().message();
        } else if (key->key_id() != line->key_id) {
          r.status = LineStatus::invalid;
          r.reason = "embedded pubkey derives " + key->key_id() + " but the line claims " + line->key_id;
        } else {
          vk = *key;
        }
      }
    }
    if (vk) {
      auto sig = SignatureBytes::from_b64(line->sig);
      if (!sig) {
        r.status = LineStatus::invalid;
        r.reason = "malformed signature: " + sig.error().message();
      } else if (!vk->verify(signed_bytes(line->ref, line->oid, line->ts), *sig)) {
        r.status = LineStatus::invalid;
        r.reason = "signature does not verify over the canonical payload";
      } else {
        r.status = LineStatus::valid;
        const auto& pk = vk->to_bytes();
        // Filled only once the signature has verified, whereas pubkey repeats what the line claims
        // and is set regardless of the outcome.
        r.verified_pubkey =
            crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
      }
    }
    report.signatures.push_back(std::move(r));
  }
  const auto any = [&](LineStatus s) {
    for (const auto& r : report.signatures)
      if (r.status == s) return true;
    return false;
  };
  // The best outcome decides, not the worst: invalid plus valid gives valid, unknown_key plus
  // invalid gives invalid, unknown_key alone gives unknown_key, and no matching line gives
  // unsigned.
  report.status = any(LineStatus::valid)         ? RefStatus::valid
                  : any(LineStatus::invalid)     ? RefStatus::invalid
                  : !report.signatures.empty()   ? RefStatus::unknown_key
                                                 : RefStatus::unsigned_;
  return report;
}

// Uses the largest fitting unit and rounds down: 59 gives "59s ago", 3599 gives "59m ago" and
// 172799 gives "1d ago".
std::string age_text(std::uint64_t secs) {
  if (secs < 60) return std::to_string(secs) + "s ago";
  if (secs < 3600) return std::to_string(secs / 60) + "m ago";
  if (secs < 86400) return std::to_string(secs / 3600) + "h ago";
  return std::to_string(secs / 86400) + "d ago";
}

Result<int> run_refs(const repo::Context& context, const RefsCommand& command, std::ostream& out,
                     const term::Paint& paint) {
  // This result owns the repository handle; the handlers only borrow the raw pointer, so it has to
  // live until they return.
  auto repo = open_repo(context);
  if (!repo) return std::unexpected(repo.error());
  switch (command.kind) {
    case RefsCommand::Kind::sign: return run_sign(repo->get(), context, command, out, paint);
    case RefsCommand::Kind::verify: return run_verify(repo->get(), context, command, out, paint);
    case RefsCommand::Kind::push: return run_push(repo->get(), command, out, paint);
    case RefsCommand::Kind::pull: return run_pull(repo->get(), context, command, out, paint);
  }
  return 0;
}

}  // namespace zelk::meta::refs_sign
