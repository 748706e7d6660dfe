#pragma once
// Endorsements of ref tips: "the holder of key K vouches that ref R pointed at
// commit O at time T", one signed line per endorsement in the note that
// `refs/notes/zelk-sigs` attaches to O. Lines, their union (no endorsement is
// ever lost, a newer one of the same key, ref and commit replaces the older),
// verification, and the `zelk refs sign|verify|push|pull` body.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/git.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::meta::refs_sign {

inline constexpr std::string_view kSigsRef = "refs/notes/zelk-sigs";
inline constexpr std::string_view kSigsIncoming = "refs/notes/zelk-sigs-incoming";
// The domain label of the signed bytes: 12 ASCII bytes of this payload alone.
inline constexpr std::string_view kSigLabel = "zelk-refsig1";

struct SigLine {
  std::string ref;
  std::string oid;
  std::string signer;
  std::string key_id;
  std::optional<std::string> pubkey;  // URL-safe base64, no padding
  std::string sig;                    // standard base64, no padding
  std::uint64_t ts = 0;
  friend bool operator==(const SigLine&, const SigLine&) = default;
};

// Compact JSON in field order; `pubkey` left out when absent.
std::string render_sig_line(const SigLine& line);
std::optional<SigLine> parse_sig_line(std::string_view text);
// label "\n" ref "\n" oid "\n" ts.
std::string signed_bytes(std::string_view ref, std::string_view oid, std::uint64_t ts);
// A line signed by `key` for the ref at the commit.
SigLine sign_line(const zelk_attestation::SigningKey& key, std::string ref, std::string oid, std::string signer,
                  std::uint64_t ts);

struct SigUnion {
  std::string text;
  std::size_t changes = 0;  // incoming lines appended or replacing an older one
};
// The local note's lines (no note: none) united with incoming lines.
SigUnion unite_sig_lines(const std::optional<std::string>& local, const std::vector<std::string>& incoming);

// Unites the lines into the commit's note; the number of changes (0: nothing
// written). A lost ref race is read and united again.
Result<std::size_t> write_sig_note(git_repository* repo, const std::string& commit,
                                   const std::vector<std::string>& lines, const git_signature* who);

struct ResolvedRef {
  std::string name;  // full name
  std::string oid;   // 40 hex digits
};
Result<ResolvedRef> resolve_ref(git_repository* repo, const std::optional<std::string>& name);

enum class LineStatus { valid, invalid, unknown_key };
enum class RefStatus { valid, invalid, unknown_key, unsigned_ };
std::string_view status_json(LineStatus s);
std::string_view status_json(RefStatus s);

struct LineReport {
  std::string signer, key_id;
  std::uint64_t ts = 0, age_secs = 0;
  LineStatus status = LineStatus::invalid;
  std::optional<std::string> reason;
  std::optional<std::string> pubkey;  // the line's embedded key, as written
  // The whole key a valid line verified under (URL-safe base64, no padding):
  // the embedded one, or the local identity's for a line without one.
  std::optional<std::string> verified_pubkey;
  Json to_json() const;
};
struct VerifyReport {
  std::string ref, oid;
  std::vector<LineReport> signatures;
  RefStatus status = RefStatus::unsigned_;
  Json to_json() const;
};
// Every endorsement of the ref at its tip, checked.
Result<VerifyReport> verify_ref(git_repository* repo, const std::optional<std::string>& name,
                                const std::optional<zelk_attestation::SigningKey>& local, std::uint64_t now);

// "12s ago", "3m ago", "5h ago", "2d ago".
std::string age_text(std::uint64_t secs);

struct RefsCommand {
  enum class Kind { sign, verify, push, pull };
  Kind kind = Kind::verify;
  std::optional<std::string> ref_name;
  std::string remote = "origin";
  bool json = false;
};
// The report goes to `out`; the status the process ends with (verify: 1 when
// the ref is not valid), or an error.
Result<int> run_refs(const repo::Context& context, const RefsCommand& command, std::ostream& out,
                     const term::Paint& paint);

}  // namespace zelk::meta::refs_sign
