#pragma once
// Small functions shared by the loop library's sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop::detail {

zelk::Error io_error(std::string message);
zelk::Error io_error(const std::error_code& ec);
zelk::Error invalid_input(std::string message);
zelk::Error invalid_data(std::string message);

// An optional text as its JSON value, null when absent.
zelk::Json opt_text(const std::optional<std::string>& value);

// The one exclusive lock of a task directory (its stable side file
// `.lease.lock`). Every writer of the directory takes it, reads what it
// changes under it and writes before it lets go.
Result<zelk::fs::FileLock> lock_graph(const std::filesystem::path& dir);

// A task read under the graph's lock; the lock is held while the object lives.
struct Held {
  zelk::fs::FileLock lock;
  LoopTask task;
  // Every task of the directory, when asked for.
  std::vector<LoopTask> all;
};

// Takes the lock, reads the task the query names and, when a holder is
// given, checks that it holds the task. With `read_all` every task of the
// directory is read once, under the lock, and the query is resolved among them.
Result<Held> hold(const LoopGraph& graph, std::string_view query, std::optional<std::string_view> holder,
                  bool read_all = false);

// Writes what an update made of the task `before` (both read or made under
// the lock): the task file when the record changed, the lease file only when
// the lease did (removed when the update dropped it). Nothing when nothing changed.
Result<void> store_update(const std::filesystem::path& dir, const LoopTask& before, const LoopTask& after);

}  // namespace zelk_loop::detail
