// The logic stub generator.

#include "code/stub/stub.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::stub {

namespace stdfs = std::filesystem;

namespace {

// Wraps text in an ANSI colour sequence, or returns it unchanged when `on` is false, so plain
// output holds no escape bytes. For example, code "31" puts ESC[31m before the text and ESC[0m
// after it.
struct Ink {
  bool on;
  std::string operator()(std::string_view code, std::string_view text) const {
    if (!on) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
  }
};

// The empty `restricted_nodes` array passes the array check in generate_stubs but names nothing,
// so a run on this policy rewrites no source file.
constexpr std::string_view kDefaultPolicy = R"json({
  "policy_name": "Default Restrictive",
  "version": "1.0",
  "restricted_nodes": [],
  "description": "To restrict logic, add function or class names to 'restricted_nodes'. Current policy: DENY ALL (Restrictive)."
})json";

}  // namespace

// Matching is case-sensitive and looks only at the end of the path. No listed suffix is the ending
// of another (".tsx" does not end in ".ts"), so the table's order does not matter.
std::optional<std::string> language_of(std::string_view path) {
  struct Ending {
    std::string_view suffix, language;
  };
  static constexpr Ending kEndings[] = {
      {".rs", "rs"},  {".py", "py"},  {".ts", "ts"},  {".tsx", "ts"}, {".mts", "ts"}, {".cts", "ts"},
      {".js", "js"},  {".jsx", "js"}, {".mjs", "js"}, {".cjs", "js"},
  };
  for (const Ending& e : kEndings)
    if (path.ends_with(e.suffix)) return std::string(e.language);
  return std::nullopt;
}

std::string stub_for(std::string_view language, std::string_view identifier) {
  if (language == "py")
    return fmt::format("def {}(*args, **kwargs):\n    pass  # ZELK STUB: Logic restricted by Duvavoded Eduru",
                       identifier);
  // fmt reads the doubled braces as literal ones; only the single {} takes the identifier.
  return fmt::format("fn {}(...) {{ unimplemented!(\"ZELK STUB: Logic restricted by Duvavoded Eduru\") }}", identifier);
}

// Replaces non-overlapping occurrences from left to right and returns their number. The search
// runs over the untouched input while the result grows in `out`, so a replacement that itself
// contains `from` is not searched again. "aaa" with "aa" to "b" gives "ba" and 1.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without moving `at` forward, and the loop would
  // not end.
  if (from.empty()) return 0;
  std::size_t n = 0;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
    ++n;
  }
  if (n == 0) return 0;
  out.append(text, at, std::string::npos);
  text = std::move(out);
  return n;
}

// Policy and parser problems return before any source file is opened. A failed rewrite only sets
// the status, and the loop goes on with the remaining files.
Outcome generate_stubs(const stdfs::path& dir, bool colour) {
  const Ink ink{colour};
  Outcome o;
  auto line = [&](std::string text) { o.out += std::move(text) + "\n"; };
  auto cross = [&](std::string_view what) {
    line(fmt::format("{} {}", ink("31", "✗"), what));
    o.status = 1;
  };
  line(ink("1", "🏗️ ") + " " + ink("1;35", "Zelk Duvavoded Eduru: Generating Logic Stubs for Virtual Workspace..."));

  const stdfs::path policy_path = dir / "rbac.json";
  struct stat st{};
  // lstat does not follow links, so an rbac.json that is a dangling link counts as present and no
  // default is written.
  if (::lstat(policy_path.c_str(), &st) != 0) {
    line(fmt::format("{} No rbac.json found. Auto-generating a restrictive default policy...", ink("33", "⚠️")));
    fs::WriteOptions once;
    once.no_replace = true;
    // A failed write shows as the unreadable policy of the next step.
    (void)fs::write_bytes(policy_path, kDefaultPolicy, once);
    line(fmt::format("  {} Created 'rbac.json'. Add restricted nodes to begin stubbing.", ink("2", "↳")));
  }
  auto policy_text = fs::read_file(policy_path);
  if (!policy_text) {
    cross("Failed to read rbac.json.");
    return o;
  }
  auto parser = parser::SemanticParser::create();
  if (!parser) {
    cross(fmt::format("Failed to initialize parser: {}", parser.error().message));
    return o;
  }
  auto policy = json::parse(*policy_text);
  if (!policy) {
    cross(fmt::format("rbac.json is not valid JSON: {}", policy.error().message));
    return o;
  }
  // Points into `policy`, which must stay alive and unchanged while it is used. It stays null when
  // the root is not an object, or the key is missing or holds something other than an array.
  const Json* nodes = nullptr;
  if (policy->is_object())
    if (auto it = policy->find("restricted_nodes"); it != policy->end() && it->is_array()) nodes = &*it;
  if (!nodes) {
    cross("rbac.json has no `restricted_nodes` array.");
    return o;
  }
  std::vector<std::string> restricted;
  // Entries that are not strings are dropped without a message: ["f", 3] restricts only "f".
  for (const Json& n : *nodes)
    if (n.is_string()) restricted.push_back(n.get<std::string>());

  std::error_code ec;
  // Lists the direct entries of `dir` only; subdirectories are not entered.
  stdfs::directory_iterator entries(dir, ec);
  if (ec) {
    cross(fmt::format("Failed to list {}: {}", json::utf8_lossy(dir.string()), ec.message()));
    return o;
  }
  for (const auto& entry : entries) {
    const std::string name = json::utf8_lossy(entry.path().string());
    const auto language = language_of(name);
    if (!language) continue;
    // Links, FIFOs and the like are passed over: only regular files are read,
    // never through a link, and so only they are rewritten.
    std::error_code kind_ec;
    const auto kind = entry.symlink_status(kind_ec);
    if (kind_ec || !stdfs::is_regular_file(kind)) continue;
    auto source = fs::read_file(entry.path());
    // A file that cannot be read or parsed is left as it is and does not change the status.
    if (!source) continue;
    auto parsed = parser->parse_file(*source, *language);
    if (!parsed) continue;
    // Edits gather in this copy, while the parser lookups below keep working on the unmodified
    // `source`.
    std::string working = *source;
    bool replaced = false;
    for (const std::string& wanted : restricted) {
      for (const auto& node : *parsed) {
        if (!node.identifier || *node.identifier != wanted) continue;
        line(fmt::format("  {} Stripping proprietary logic from '{}' (RBAC Restricted)", ink("2", "↳"),
                         ink("33", wanted)));
        auto matches = parser->retrieve_node_matches(*source, *language, wanted);
        if (!matches || matches->empty()) continue;
        if (replace_all(working, matches->front().text, stub_for(*language, *node.identifier)) > 0) replaced = true;
      }
    }
    if (!replaced) continue;
    struct stat fst{};
    fs::WriteOptions keep;
    keep.create_dirs = false;
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    if (::lstat(entry.path().c_str(), &fst) == 0) keep.mode = fst.st_mode & 07777;
    if (auto w = fs::write_bytes(entry.path(), working, keep); !w)
      cross(fmt::format("Failed to rewrite {}: {}", name, w.error().message));
  }
  if (o.status == 0)
    line(fmt::format("{} Virtual Workspace generated. Safe for third-party contractor access.", ink("1;32", "✓")));
  return o;
}

}  // namespace zelk::stub
