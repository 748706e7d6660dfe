#pragma once
// The helpers every command's reader shares. A command's record is filled from the parsed
// values; nested commands declared with their parent are variants of the parent's set, and a
// parent whose set is declared elsewhere keeps the rest of its line, word for word, in `args`.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd {

// Readers of single values: the parser supplies every required value and default, so a
// missing one means the declaration and the reader disagree.
namespace reading {

inline std::unexpected<Error> missing(std::string_view id) {
  return fail("the following required argument was not provided: " + std::string(id));
}
inline Result<std::string> text(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_text(id)) return *v;
  return missing(id);
}
inline Result<std::uint64_t> u64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_u64(id)) return *v;
  return missing(id);
}
inline Result<std::int64_t> i64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_i64(id)) return *v;
  return missing(id);
}
inline Result<double> f64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_f64(id)) return *v;
  return missing(id);
}
inline Result<bool> boolean(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_boolean(id)) return *v;
  return missing(id);
}

// The record of a command whose set is its subcommand: the subcommand's reading in `command`,
// or the reader's error.
template <class Record, class Command>
Result<Record> with_command(Result<Command> command) {
  if (!command) return std::unexpected(std::move(command.error()));
  Record r;
  r.command = std::move(*command);
  return r;
}

}  // namespace reading

}  // namespace zelk::app::cmd
