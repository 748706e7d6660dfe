/*
 * Records where a memory entry came from and ties it to a piece of code. capture gathers the
 * newest intent row, the HEAD commit and the time; stamp_symbol splits an anchor, finds the
 * symbol's text in the checkout and hashes it, so that a later hash can reveal a change. Facts
 * that cannot be found are left empty rather than reported as errors. The lookup answers with a
 * variant that keeps a refused path, a missing file, a missing symbol and a failed parse apart.
 */
#include "memory/provenance/provenance.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::memory::provenance {

namespace stdfs = std::filesystem;

namespace {

// A clock before 1970 gives 0, as the cast would otherwise wrap to a huge number.
std::uint64_t now_secs(const repo::Context& c) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(c.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Gives nothing without a repository or a HEAD commit. Once the commit is known, failure to
// abbreviate it falls back to the first 7 hex digits.
std::optional<std::string> head_short_id(const stdfs::path& cwd) {
  git::init();
  auto repo = git::open(cwd, git::Search::upwards);
  if (!repo) return std::nullopt;
  auto head = git::head_commit(repo->get());
  if (!head) return std::nullopt;
  const std::string full = head->hex();
  git_object* obj = nullptr;
  git_oid oid;
  // The copy length comes from head->bytes, which must not be longer than oid.id.
  std::memcpy(oid.id, head->bytes.data(), head->bytes.size());
  if (git_object_lookup(&obj, repo->get(), &oid, GIT_OBJECT_COMMIT) != 0) return full.substr(0, 7);
  git_buf buf = GIT_BUF_INIT;
  std::optional<std::string> out;
  if (git_object_short_id(&buf, obj) == 0 && buf.ptr) {
    std::string s(buf.ptr, buf.size);
    if (text::is_utf8(s)) out = std::move(s);
  }
  // The text was copied into out before this, so the buffer and the object can be released on the
  // one path that leads here.
  git_buf_dispose(&buf);
  git_object_free(obj);
  if (!out) out = full.substr(0, 7);
  return out;
}

}  // namespace

CapturedProvenance capture(const repo::Context& context) {
  CapturedProvenance p;
  const stdfs::path root = worktree_paths::repo_root_from(context.cwd).value_or(context.cwd);
  auto rows = intent_log::read_all_rows(repo::Layout(root).intent_log());
  if (!rows.empty()) {
    auto newest = intent_query::query_rows(std::move(rows), std::nullopt, 0, 1, now_secs(context));
    if (!newest.entries.empty()) {
      const auto& row = newest.entries.front();
      // A signed block id is preferred; an unsigned row is named by its time, and a row with
      // neither leaves intent_id empty. why_json matches these same forms, so change both
      // together.
      if (row.signed_block_id) p.intent_id = *row.signed_block_id;
      else if (row.timestamp != 0) p.intent_id = fmt::format("ts:{}", row.timestamp);
      p.signer_key_id = row.key_id;
    }
  }
  p.source_commit = head_short_id(context.cwd);
  p.captured_at = time::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(context.now()),
                                       time::Digits::autosi, false);
  return p;
}

// Splits at the last '#', so "a#b.cpp#run" gives "a#b.cpp" and "run". A blank half gives nothing.
std::optional<std::pair<std::string, std::string>> parse_symbol_ref(std::string_view anchor) {
  const auto hash = anchor.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string path(text::trim(anchor.substr(0, hash)));
  std::string ident(text::trim(anchor.substr(hash + 1)));
  if (path.empty() || ident.empty()) return std::nullopt;
  return std::pair{std::move(path), std::move(ident)};
}

stdfs::path anchor_root(const repo::Context& context) {
  return worktree_paths::checkout_root_from(context.cwd).value_or(context.cwd);
}

SymbolLookup locate_symbol_text(parser::SemanticParser& parser, const stdfs::path& root, std::string_view path,
                                std::string_view identifier) {
  const stdfs::path rel(path);
  // On Windows "C:x" and "\x" are rooted without being absolute, hence three tests.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return Refused{fmt::format("anchor path {} is absolute — anchors name files of the checkout", path)};
  for (const auto& part : rel)
    if (part == "..") return Refused{fmt::format("anchor path {} climbs out with \"..\" — not read", path)};
  const stdfs::path full = root / rel;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link still reaches the containment
  // check below.
  if (!stdfs::exists(stdfs::symlink_status(full, ec))) return FileMissing{};
  const stdfs::path real = stdfs::weakly_canonical(full, ec);
  const stdfs::path real_root = stdfs::weakly_canonical(root, ec);
  // Both paths are resolved first, then compared part by part; as plain text, /repo would wrongly
  // seem to contain /repo-old.
  auto [r, f] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (ec || r != real_root.end())
    return Refused{fmt::format("anchor path {} leads out of the checkout through a link — not read", path)};
  // Reads at most 16 MiB. A file that is larger, unreadable or not UTF-8 is reported as missing.
  auto source = fs::read_file(real, {.max_bytes = std::size_t{16} << 20, .follow_links = false});
  if (!source || !text::is_utf8(*source)) return FileMissing{};
  const std::string name = rel.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !text::is_utf8(name))
    return Failed{fmt::format("{} has no file extension", path)};
  auto matches = parser.retrieve_node_matches(*source, name.substr(dot + 1), identifier);
  if (!matches) return Failed{fmt::format("could not parse {}: {}", path, matches.error().message)};
  if (matches->empty()) return SymbolMissing{};
  // If several nodes share the name, the first match stands for the symbol.
  return Found{matches->front().text};
}

std::string hash_symbol_text(std::string_view text) { return crypto::sha256_hex(text); }

ParserFactory default_parser_factory() {
  return [] { return parser::SemanticParser::create(); };
}

// The trimmed anchor is kept even when no hash can be made, as with "run" lacking a '#', so
// callers can show it as unresolved.
SymbolStamp stamp_symbol(const repo::Context& context, std::string_view anchor, const ParserFactory& parsers) {
  SymbolStamp s;
  const std::string_view trimmed = text::trim(anchor);
  if (trimmed.empty()) return s;
  s.symbol = std::string(trimmed);
  auto ref = parse_symbol_ref(trimmed);
  if (!ref) return s;
  auto parser = parsers();
  if (!parser) return s;
  auto found = locate_symbol_text(*parser, anchor_root(context), ref->first, ref->second);
  if (auto* f = std::get_if<Found>(&found)) s.hash = hash_symbol_text(f->text);
  return s;
}

}  // namespace zelk::memory::provenance
