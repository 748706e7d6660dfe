#pragma once
// The two ways in to a rewind: the body of `zelk rewind` (with --undo and
// --preview, in text or JSON) and the body of the MCP tool `zelk_rewind`.
// Both run in the context's directory, the repository root, and take the
// file as a path relative to it; the forms without a context run in the
// process's working directory.

#include <optional>
#include <string>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::rewind_plan {

struct RewindArgs {
  std::string identifier;
  std::string file;
  bool undo = false;
  bool preview = false;
  bool json = false;
  // After a rewind that went through: tell the coding agents to forget their attempts on the
  // symbol (the aider chat history when there is one, .zelk/amnesia_override.md).
  bool amnesia = false;
};

// Why the command failed: a machine reason ("unsupported_language",
// "unreadable_file", "ambiguous", "nothing_saved", "nothing_to_undo",
// "no_usable_version", "apply_failed") and the message; "no_repository", "parser_init_failed"
// and "parse_failed" are errors of the program's common error exit rather than refusals.
struct RewindFailure {
  std::string reason;
  std::string message;
  std::optional<Json> matches;  // "ambiguous": one {"line", "signature"} per definition
};

struct RewindOutcome {
  // Text mode: every line written to standard output, failures included
  // (the failure's message itself is left to the caller).
  std::string printed;
  // JSON mode: the success object; null otherwise.
  Json json;
  std::optional<RewindFailure> failure;

  // The command line's JSON error object: ok false, reason, message, and
  // matches for an ambiguous name.
  Json error_json() const;
};

// The rewind in the checkout around the context's directory: the file path is taken from that
// directory, and the stores (function history, snapshots, the safety copy) are the checkout
// root's, under the file's name from the root.
RewindOutcome rewind_command(const repo::Context& context, const RewindArgs& args);

// A tool's reply: one text, flagged when it reports an error.
struct ToolReply {
  std::string text;
  bool is_error = false;
};

// `arguments` holds "identifier" and "file_path" (strings).
ToolReply rewind_tool(const repo::Context& context, const Json& arguments);

}  // namespace zelk::rewind_plan
