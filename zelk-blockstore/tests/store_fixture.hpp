/*
 * Builds the blocks, clocks, temporary directories and SQL queries that the store tests share. The
 * block helpers return plain values with a fresh id, which a test may still change before
 * inserting them. The query helper looks at a database file from outside the store, through a
 * separate process.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zelk/proc.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk_blockstore::test {

namespace b = zelk_blocks::block;

inline b::Block make_block(zelk_blocks::BlockKind kind, zelk_blocks::BlockPayload payload,
                           b::BlockState state = b::BlockState::Running) {
  b::Block block;
  block.id = b::BlockId::new_id();
  block.kind = kind;
  block.payload = std::move(payload);
  block.state = state;
  block.provenance.actor = "did:zelk:agent/tester";
  block.provenance.origin_host = "box";
  block.created_at = b::Timestamp::now_utc();
  // Copied rather than read again from the clock, so both times of a new block are equal.
  block.updated_at = block.created_at;
  return block;
}

inline b::Block command_block(std::string command, b::BlockState state = b::BlockState::Running) {
  return make_block(zelk_blocks::BlockKind::Command, zelk_blocks::CommandPayload{std::move(command), std::nullopt, "/w"},
                    state);
}

// The clock the tests open their stores with: the system's, as a program's
// edge would hand it in.
inline std::chrono::system_clock::time_point wall_clock() { return std::chrono::system_clock::now(); }

inline b::Timestamp at_ms(std::int64_t ms) {
  return b::Timestamp::from_utc(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(ms)));
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-bstore-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
};

// Runs the sqlite3 program on the file and returns its standard output.
inline std::string sqlite3(const std::filesystem::path& db, const std::string& sql) {
  zelk::proc::Command cmd;
  cmd.program = "sqlite3";
  cmd.args = {db.string(), sql};
  cmd.timeout = std::chrono::seconds(20);
  auto out = zelk::proc::run(cmd);
  // A failure comes back as text, so the caller's comparison fails and shows the reason.
  if (!out || !out->success()) return "<sqlite3 failed: " + (out ? out->err : out.error().message) + ">";
  return out->out;
}

}  // namespace zelk_blockstore::test
