#pragma once
// Whether one parsed node is an entry point of the user's program — a place
// where a person reaches the code — and the feature name a person would know
// it by. Text only: the node's fields, its file's content and, for HTTP
// routes, the sibling ".rs" files of its directory. Never fails; what cannot
// be read counts as no evidence.
//
// File paths come from checkpoint nodes and travel with the repository, so
// they are read only inside the work tree (relative, no "..", no link leading out).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "code/parser/models.hpp"

namespace zelk::entrypoints {

enum class EntryKind : std::uint8_t { tauri_command = 0, http_route, cli_command, ui_component, public_api };

// "tauri_command", "http_route", "cli_command", "ui_component", "public_api".
std::string_view kind_text(EntryKind kind);

struct EntryPoint {
  std::string feature;  // humanize of the name or route; may be empty
  std::string symbol;   // the trimmed identifier
  std::string file;     // the node's file path as stored, or ""
  EntryKind kind = EntryKind::public_api;

  bool operator==(const EntryPoint&) const = default;
};

// A readable phrase of an identifier or route: "get_user_profile" -> "Get User
// Profile", "createOrderHandler" -> "Create Order", "/api/v1/users/:id" -> "Users :id".
std::string humanize(std::string_view text);

// The command-line rule: a variant of a subcommand enumeration in a ".rs" file.
std::optional<EntryPoint> detect_cli(std::string_view kind, std::string_view name, std::string_view file,
                                     std::optional<std::string_view> content);
bool variant_line_matches(std::string_view line, std::string_view name);

// The lines of a file's content that register a route (trimmed, with the
// route each gives), in order: worked out once for a caller that classifies
// every node of a file, where looking through the whole file for each name
// costs the file's size once per node.
struct RouteLines {
  std::vector<std::pair<std::string_view, std::string>> lines;  // views into the content
  // Where each line of the content starts (the lines lines_of gives), so the
  // lines above each node are found without walking the file from its top.
  std::vector<std::size_t> line_starts;
};
RouteLines route_lines(std::string_view content);

// The rules in their fixed order; `dir_index` turns on the sibling-file route index.
std::optional<EntryPoint> classify_with_content(const models::AstNode& node, const std::filesystem::path& root,
                                                std::optional<std::string_view> content, bool dir_index);
// The same with the route lines of `content` made before (route_lines).
std::optional<EntryPoint> classify_with_content(const models::AstNode& node, const std::filesystem::path& root,
                                                std::optional<std::string_view> content, bool dir_index,
                                                const RouteLines& routes);

// The file's content, read once per thread (a miss is remembered too); only a
// path inside the root is read.
std::optional<std::string> read_source(std::string_view file_path, const std::filesystem::path& root);

// Text rules, exposed for their callers and tests.
std::string lines_above(std::string_view content, std::uint32_t start_line);
// The same from the line starts of `content` (RouteLines::line_starts).
std::string lines_above(std::string_view content, const std::vector<std::size_t>& line_starts,
                        std::uint32_t start_line);
std::optional<std::string> first_quoted(std::string_view text);
bool contains_word(std::string_view text, std::string_view word);
bool declares_name(std::string_view line, std::string_view name);
bool is_pascal_case(std::string_view name);
std::optional<std::string> route_path_on_line(std::string_view line);
std::optional<std::string> find_route_path_for_handler(std::string_view content, std::string_view name);
// The same answer from the file's route lines.
std::optional<std::string> find_route_path_for_handler(const RouteLines& routes, std::string_view name);

// Forgets this thread's file and route caches.
void clear_caches();

}  // namespace zelk::entrypoints
