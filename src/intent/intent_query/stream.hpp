#pragma once
// The intent log read a line at a time, forwards or from its end, with tests
// on a line's raw bytes that tell, before any JSON is parsed, that its row
// cannot be one the caller wants. Every reader of the log that keeps only a
// few of its rows, or only counts, goes through here: what it holds is what
// it keeps, whatever the size of the log.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::intent_query {

// One line of the log as it stands in the file, and what its bytes show.
// Each test answers false only when no parse of the line could give a row
// that passes it: a line with a \u escape may spell anything, so it passes
// every test; the other escapes write only quotes, backslashes, control
// characters and slashes (as "/" or "\/"), so text without the first three
// stands in the line as it is, slashes in either spelling.
class RawLine {
 public:
  explicit RawLine(std::string_view line);

  std::string_view text() const { return line_; }

  // A string member can have exactly this value.
  bool may_hold_value(std::string_view value) const;
  // A string member can contain this text.
  bool may_contain(std::string_view text) const;
  // A string member, lower-cased in its ASCII letters, can contain this text
  // (given lower-cased).
  bool may_contain_folded(std::string_view lowered) const;
  // The same for a member lower-cased by full Unicode case mapping, which
  // takes some letters beyond ASCII to ASCII ones: a line with any byte
  // beyond ASCII may.
  bool may_contain_unicode_folded(std::string_view lowered) const;
  // The row's timestamp (0 when it has none) can lie in lo..hi, both included.
  bool may_be_stamped_within(std::uint64_t lo, std::uint64_t hi) const;
  // The greatest timestamp the row can have.
  std::uint64_t latest_possible_stamp() const;

 private:
  enum class Stamp { none, one, unknown };
  bool may_find(std::string_view needle, bool quoted, bool folded) const;
  // The line with "\/" read as "/" (and lower-cased in ASCII when folded),
  // made once per line and form.
  std::string_view searched(bool unslash, bool folded) const;
  void read_stamp() const;

  std::string_view line_;
  mutable std::string forms_[3];  // unslashed, folded, both
  mutable bool made_[3] = {false, false, false};
  mutable int beyond_ascii_ = -1;  // unknown until asked
  bool u_escape_ = false;    // the line holds "\u"
  bool slash_escape_ = false;  // the line holds "\/"
  mutable bool stamp_read_ = false;
  mutable Stamp stamp_ = Stamp::none;  // one: the timestamp is stamp_value_ or 0
  mutable std::uint64_t stamp_value_ = 0;
};

// Whether `text`, lower-cased in its ASCII letters, contains `lowered`: the
// search RawLine's folded tests make, on text that is already decoded.
bool contains_folded(std::string_view text, std::string_view lowered);

// Calls `on_line` for each line of the log in file order with the offset of
// its first byte: the lines intent_log::for_each_line gives, read the same way.
// False when the log cannot be opened or read.
bool for_each_line_at(const std::filesystem::path& log_file,
                      const std::function<void(std::string_view line, std::uint64_t offset)>& on_line);

// The log's lines split into parts: consecutive runs of lines, part 0 first,
// each read on a thread of its own (a log too small to gain from that, or a
// thread that cannot start, leaves parts to the calling thread). `begin` is
// called with the number of parts before any line; then `on_line` with each
// line, its part and the offset of its first byte: the lines of one part on
// one thread, from its last to its first as for_each_line_backward gives
// them (a reader of the newest rows meets them first), parts possibly at
// the same time. The lines of each part put back in file order, part after
// part, are those for_each_line_at gives. A line of kMaxLineBytes or more,
// which that reader drops or keeps depending on where it lies, sends the
// reading back to it: `begin` is called again, with 1, what the caller
// gathered before is to be dropped. The lines of a single part come in file
// order. Memory is a few blocks per part whatever the size of the log.
// False when the log cannot be opened or read.
bool for_each_line_in_parts(const std::filesystem::path& log_file, const std::function<void(std::size_t parts)>& begin,
                            const std::function<void(std::size_t part, std::string_view line, std::uint64_t offset)>& on_line);

// The same with the size below which a log is read in one part, and the
// most parts, given (for tests: a part may then be as small as one byte).
bool for_each_line_in_parts(const std::filesystem::path& log_file, std::uint64_t min_part_bytes, std::size_t max_parts,
                            const std::function<void(std::size_t parts)>& begin,
                            const std::function<void(std::size_t part, std::string_view line, std::uint64_t offset)>& on_line);

// From now on, the size below which for_each_line_in_parts(log_file, begin,
// on_line) reads a log in one part, and the most parts it makes; 0 and 0
// put the defaults back. A test sets small ones, so that its small logs are
// read in parts by the readers built on it.
void set_part_limits(std::uint64_t min_part_bytes, std::size_t max_parts);

enum class BackwardWalk {
  done,      // every line was given, or `on_line` stopped the walk
  overlong,  // a line of kMaxLineBytes or more: the walk ended before it
  failed,    // the log could not be opened or read
};

// Calls `on_line` for each line of the log from the last to the first, with
// the offset of its first byte, reading the file backwards in blocks; the
// lines are those the forward reader gives (the piece after the last newline
// when not empty, so a torn last line is handed over and fails to parse as
// it does forwards). `on_line` returns false to stop. A line of
// kMaxLineBytes or more ends the walk with `overlong`: the forward reader
// drops or keeps such a line depending on where it lies, so a caller that
// must answer as the forward reader does reads forwards then. The log is
// opened without following a link; only a regular file is read.
BackwardWalk for_each_line_backward(const std::filesystem::path& log_file,
                                    const std::function<bool(std::string_view line, std::uint64_t offset)>& on_line);

}  // namespace zelk::intent_query
