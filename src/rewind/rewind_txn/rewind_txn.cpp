/*
 * Puts an earlier body of a symbol back into its file. plan_rewind builds the complete new text in
 * memory and checks it by parsing, without writing anything. apply_rewind then stages a snapshot
 * of the file as it stands, replaces the file, and commits the snapshot if the write succeeded or
 * discards it if not. That order matters: the copy has to be taken before the old text is
 * replaced.
 */
#include "rewind/rewind_txn/rewind_txn.hpp"

#include <system_error>

#include <fmt/format.h>

#include "code/parser/semantic_parser.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::rewind_txn {

namespace stdfs = std::filesystem;

namespace {

// True when `i` does not fall inside a UTF-8 sequence of `text`.
bool on_char_boundary(std::string_view text, std::size_t i) {
  // An index past the end also counts as a boundary, so the caller has to check the range itself.
  if (i == 0 || i >= text.size()) return true;
  // UTF-8 continuation bytes have the form 10xxxxxx. In "é", stored as C3 A9, index 1 gives A9 &
  // C0 = 80 and is rejected.
  return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// apply_first reads the reason to decide whether trying another version makes sense.
Error with_reason(std::string message, Reason reason) { return Error{std::move(message), reason}; }

}  // namespace

// "src/m.py" gives "py"; a name without an extension, or one like ".bashrc", gives an empty
// string.
std::string extension_of(std::string_view path) {
  std::string ext = stdfs::path(std::string(path)).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

Result<std::string> plan_rewind(parser::SemanticParser& parser, std::string_view file_path,
                                std::string_view parse_path, std::string_view name, std::string_view analysed,
                                std::optional<ByteRange> current_range, std::string_view body,
                                const std::optional<std::string>& file_text, const stdfs::path& root) {
  auto now = snapshot::read_text(root / std::string(file_path));
  if (!now) return fail(fmt::format("cannot re-read {}: {}", file_path, now.error().message));
  // The byte range was measured on `analysed`, so on any other text it could cut in the wrong
  // place.
  if (*now != analysed)
    return fail(fmt::format("{} changed on disk after it was analyzed — nothing was written; re-run the rewind",
                            file_path));

  const std::string ext = extension_of(parse_path);
  std::string next;
  if (current_range) {
    const ByteRange r = *current_range;
    // The bounds are tested first, since the boundary check accepts indexes past the end and the
    // unsigned subtraction below would wrap if start exceeded end.
    if (r.start > r.end || r.end > analysed.size() || !on_char_boundary(analysed, r.start) ||
        !on_char_boundary(analysed, r.end))
      return fail("node range does not fit the analyzed source — nothing was written");
    // For a 100-byte file, a range of 20 to 50 and a 40-byte body this reserves 110 bytes.
    next.reserve(analysed.size() - (r.end - r.start) + body.size());
    next.append(analysed.substr(0, r.start));
    next.append(body);
    next.append(analysed.substr(r.end));
  } else {
    if (!file_text)
      return fail(fmt::format("couldn't work out where '{}' belongs in {} — nothing was written", name, file_path));
    // With no range to replace, the old whole file is what shows the parser where the symbol
    // belonged. An error and an empty result are reported separately.
    auto spliced = parser.splice_node_back(analysed, *file_text, ext, name);
    if (!spliced)
      return fail(fmt::format("couldn't place '{}' back in {} ({}) — nothing was written", name, file_path,
                              spliced.error().message));
    if (!*spliced)
      return fail(fmt::format("couldn't work out where '{}' belongs in {} — nothing was written", name, file_path));
    next = std::move(**spliced);
  }

  auto found = parser.retrieve_node_source(next, ext, name);
  if (!found)
    return fail(fmt::format("verification failed: spliced {} does not parse ({}) — nothing was written", file_path,
                            found.error().message));
  // The lookup returns one definition, and its text must equal the restored body apart from
  // trailing whitespace. A body whose indentation does not fit its new place fails here.
  if (!*found || text::trim_end_ascii((*found)->text) != text::trim_end_ascii(body))
    return fail(fmt::format(
        "verification failed: after splicing, {} no longer carries '{}' with the restored body — nothing was written",
        file_path, name));
  return next;
}

Result<void> write_atomically(const stdfs::path& file, std::string_view text) {
  // Writing through a symbolic link replaces its target, not the link.
  stdfs::path target = file;
  std::error_code ec;
  // symlink_status looks at the link itself, where a plain status call would follow it.
  if (stdfs::is_symlink(stdfs::symlink_status(file, ec))) {
    // canonical needs an existing target, so a dangling link is reported as an error.
    target = stdfs::canonical(file, ec);
    if (ec) return fail(ec.message());
  }
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto w = fs::write_bytes(target, text, options); !w) {
    // The platform's message ends in the system's text: "failed to write X: why".
    const std::string& m = w.error().message;
    // Searching from the end keeps a path that itself contains ": " from being taken for the
    // separator. Without a separator the whole message is returned.
    const std::size_t at = m.rfind(": ");
    return fail(at == std::string::npos ? m : m.substr(at + 2));
  }
  return {};
}

Result<RewindApplied> apply_rewind(parser::SemanticParser& parser, const RewindContext& c, std::string_view body,
                                   const std::optional<std::string>& file_text) {
  // The checkout is the caller's to name: nothing is taken from the
  // process's working directory.
  if (c.root.empty()) return fail("no checkout given to rewind in — nothing was written");
  // Planning comes first, so a version that does not fit is turned away before the snapshot store
  // is touched.
  auto next =
      plan_rewind(parser, c.file_path, c.parse_path, c.name, c.analysed, c.current_range, body, file_text, c.root);
  if (!next) return std::unexpected(next.error());

  repo::Context checkout;
  // Both fields name the caller's checkout, so the store has no need to look for a root.
  checkout.cwd = c.root;
  checkout.root = c.root;
  const snapshot::SnapshotStore store(std::move(checkout));
  auto staged = store.stage_file_at(c.root, c.snapshot_key, "pre_rewind", c.agent_label);
  if (!staged)
    return std::unexpected(with_reason(
        fmt::format("pre-rewind snapshot failed ({}) — rewind aborted, nothing was written", staged.error().message),
        kSnapshotFailed));

  if (auto w = write_atomically(c.root / c.file_path, *next); !w) {
    // The file is untouched, so the copy of it goes too: a failed rewind
    // neither adds a snapshot nor pushes an older one out of the store.
    snapshot::SnapshotStore::discard_staged(*staged);
    return std::unexpected(with_reason(
        fmt::format("atomic write failed ({}) — {} was not modified", w.error().message, c.file_path), kWriteFailed));
  }
  // Reached only after the file has been replaced, so a kept snapshot belongs to a rewind that
  // took place.
  store.commit_staged(*staged);
  return RewindApplied{staged->name};
}

}  // namespace zelk::rewind_txn
