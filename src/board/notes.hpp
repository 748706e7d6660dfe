#pragma once
// The board's pages: markdown notes with a JSON front matter under
// `.zelk/notes/` of the board root, in three scopes: "team" (one folder),
// "channel" and "member" (one folder per bucket, the channel handle or the
// member). A note file is "---\n", the front matter as one line of compact
// JSON, "\n---\n", then the body. The desktop program reads and writes the
// same files.
//
// A write re-reads the note's front matter and merges it under the board
// lock (`.zelk/tasks/.board.lock`), so two writers of one page keep each
// other's keys; the file is replaced by rename, so readers see whole files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "zelk/error.hpp"

namespace zelk::board {

// Nothing for "team", "channel" or "member" (exact); else the error
// "Invalid scope '{}'. One of: team, channel, member".
Result<void> validate_scope(std::string_view scope);
// One path segment: "/", "\", C0 and C1 controls become "_", then every ".."
// (from the left, not overlapping) "_"; an empty result is "_".
std::string sanitize_segment(std::string_view text);
// The note's file; the scope is taken as valid. A bucket counts only outside
// "team".
stdfs::path note_path(const stdfs::path& root, std::string_view scope, std::string_view bucket, std::string_view id);
// The front matter (an empty object when there is none or it does not
// parse) and the body.
std::pair<Json, std::string> split_frontmatter(std::string_view text);
// {id, scope, bucket, title, updated_at, visibility, tags}.
Json project_note_summary(std::string_view scope, std::string_view bucket, std::string_view id, const Json& frontmatter,
                          std::string_view body);

// Summaries of every note (of one scope, and of one bucket of "channel" and
// "member"), newest `updated_at` first.
Result<std::vector<Json>> list_notes(const stdfs::path& root, const std::optional<std::string>& scope,
                                     const std::optional<std::string>& bucket);
// {id, scope, bucket, frontmatter, body, raw}; nothing when there is no
// such note.
Result<std::optional<Json>> read_note(const stdfs::path& root, std::string_view scope, std::string_view bucket,
                                      std::string_view id);

struct NoteWrite {
  std::string scope;
  std::string bucket;  // empty: none
  std::optional<std::string> id;  // none: a new note "note_<uuid>"
  std::optional<std::string> title;
  std::string body;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> visibility;
  std::string author;
};
// Creates or rewrites the note: its front matter kept, created_at set once,
// updated_at (to `now`) and author always, title, tags and visibility when
// given, visibility defaulted by scope; the body replaced. The summary of
// the written note.
Result<Json> write_note(const stdfs::path& root, const NoteWrite& write, TimePoint now);

}  // namespace zelk::board
