// Style signals of one changed file: its language and layer, the lines the
// change adds, and the four detectors that count what those lines do.

#include <map>
#include <numeric>
#include <unordered_set>

#include "taste/taste_core/taste.hpp"
#include "zelk/text.hpp"

namespace zelk::taste {

namespace {

// Turns a path and two versions of a file into style counts. The path gives a language and a
// layer; an empty language stops everything after it, since run_all then returns no hits.
// Otherwise run_all asks added_lines for the text found only in the newer version, and each
// detector that fits the language counts over that same list. A detector with something to report
// adds one Hit, whose template name and detail keys are what judge in repo_ops.cpp looks up, so
// renaming a key breaks the comparison there. No state is kept between calls.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

// Lock files are ruled out first, because names such as package-lock.json would otherwise pass as
// json. The rest is looked up by the text after the last dot, in lower case: "src/App.TSX" gives
// "tsx" and so "typescript". An empty result means the file is to be skipped.
std::string detect_language(std::string_view path) {
  const std::string p = lower(path);
  if (p.size() >= 5 && p.ends_with(".lock")) return "";
  if (p.size() >= 9 && (p.ends_with("lock.json") || p.ends_with("lock.yaml"))) return "";
  const auto dot = p.rfind('.');
  const std::string ext = dot == std::string::npos ? p : p.substr(dot + 1);
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"rs", "rust"},       {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"},
      {"jsx", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"}, {"py", "python"},
      {"go", "go"},         {"sh", "shell"},      {"zsh", "shell"},      {"bash", "shell"},
      {"md", "markdown"},   {"json", "json"},     {"yaml", "yaml"},      {"yml", "yaml"},
      {"toml", "toml"}};
  const auto it = kTable.find(ext);
  return it == kTable.end() ? "" : it->second;
}

// The first match wins, so the order of the checks is part of the result: "src/api/user_test.ts"
// is "test" and not "backend", and a .tsx file under /server/ is "backend". "core" is the answer
// when nothing matches, and rules for that layer also serve as the fallback in check_tree_diff.
std::string detect_layer(std::string_view path) {
  const std::string p = lower(path);
  if (contains(p, "/migrations/") || contains(p, "/db/") || contains(p, "/schema")) return "data";
  if (contains(p, "test") || contains(p, "spec")) return "test";
  if (contains(p, "/src-tauri/") || contains(p, "/server/") || contains(p, "/api/") || contains(p, "/backend/"))
    return "backend";
  if (contains(p, "/components/") || contains(p, "/pages/") || contains(p, "/ui/")) return "frontend";
  if (p.ends_with(".tsx") || p.ends_with(".jsx")) return "frontend";
  if (p.starts_with("scripts/") || contains(p, "/scripts/")) return "scripts";
  return "core";
}

// Compares by line text, not by position: before "a, b" and after "b, a, c" (one letter a line)
// gives only "c". A moved line, or another copy of an old one, is therefore not an addition, while
// a new line that occurs twice is returned twice. The result is made of views, so the text behind
// `after` must outlive it.
std::vector<std::string_view> added_lines(std::string_view before, std::string_view after) {
  std::unordered_set<std::string_view> old;
  for (auto l : zelk::text::split_lines(before, zelk::text::LastLineCr::kept)) old.insert(l);
  std::vector<std::string_view> out;
  for (auto l : zelk::text::split_lines(after, zelk::text::LastLineCr::kept)) {
    if (!old.contains(l)) out.push_back(l);
  }
  return out;
}

std::vector<Hit> run_all(std::string_view before, std::string_view after, std::string_view language) {
  std::vector<Hit> hits;
  if (language.empty()) return hits;
  const auto added = added_lines(before, after);

  if (language == "rust") {
    std::uint32_t bare = 0, with_context = 0;
    for (auto raw : added) {
      const auto line = trim(raw);
      if (line.size() >= 2 && line.starts_with("//")) continue;
      // Tested before the bare `?`, so a line like `f().context("x")?;` counts once, as
      // with_context. A line adds one at most, however many `?` it holds.
      if (contains(line, ".context(") || contains(line, ".with_context(")) {
        ++with_context;
      } else if (line.ends_with("?") || contains(line, "?;")) {
        ++bare;
      }
    }
    if (bare || with_context) {
      Json d = Json::object();
      d["bare"] = bare;
      d["with_context"] = with_context;
      hits.push_back({"error_handling.with_context", std::move(d)});
    }
  }

  if (language == "typescript" || language == "javascript") {
    std::uint32_t named = 0, def = 0;
    for (auto raw : added) {
      const auto line = trim_start(raw);
      if (line.size() < 2 || line.starts_with("//")) continue;
      if (line.starts_with("export default")) {
        ++def;
        continue;
      }
      for (std::string_view p : {"export const", "export function", "export async function", "export class",
                                 "export type", "export interface", "export enum"}) {
        if (line.starts_with(p)) {
          ++named;
          break;
        }
      }
    }
    if (named || def) {
      Json d = Json::object();
      d["named"] = named;
      d["default"] = def;
      hits.push_back({"naming.exports", std::move(d)});
    }

    std::uint32_t ns = 0, inamed = 0, idef = 0;
    for (auto raw : added) {
      const auto line = trim_start(raw);
      if (!line.starts_with("import ")) continue;
      // The order settles mixed forms: `import React, { useState } from "react"` holds a brace and
      // counts as named, and only an import with neither mark can reach the default count.
      if (contains(line, "* as ")) {
        ++ns;
      } else if (contains(line, "{")) {
        ++inamed;
      } else if (line.starts_with("import \"") || line.starts_with("import '")) {
      } else {
        // An import with no binding, such as `import "x.css"`, was taken by the empty branch above
        // and counts toward no style.
        ++idef;
      }
    }
    if (ns || inamed || idef) {
      Json d = Json::object();
      d["namespace"] = ns;
      d["named"] = inamed;
      d["default"] = idef;
      hits.push_back({"imports.style", std::move(d)});
    }
  }

  if (language != "json") {
    std::uint32_t tabs = 0, spaces = 0;
    std::map<std::uint32_t, std::uint32_t> widths;
    for (auto line : added) {
      if (trim(line).empty()) continue;
      std::size_t n = 0;
      while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
      if (n == 0) continue;
      // The first character alone decides between tab and space; a width is kept only for lines
      // that start with a space.
      if (line[0] == '\t') {
        ++tabs;
      } else {
        ++spaces;
        ++widths[static_cast<std::uint32_t>(n)];
      }
    }
    // Fewer than four indented lines say too little about the file's style, so no hit is made.
    if (tabs + spaces >= 4) {
      std::string dominant;
      if (tabs > spaces) {
        dominant = "tab";
      } else {
        // Rare widths, such as aligned continuation lines, must not spoil the divisor. With 98
        // space lines of widths 4 (50), 8 (45) and 5 (3), the threshold is 4, width 5 drops out
        // and gcd(4, 8) gives 4; with width 5 kept it would be 1.
        const std::uint32_t threshold = std::max<std::uint32_t>(2, spaces / 20);
        std::uint32_t g = 0;
        for (const auto& [w, c] : widths) {
          if (c >= threshold) g = std::gcd(g, w);
        }
        // No width was common enough, as when 2, 4, 6 and 8 occur once each; then all of them
        // count, giving 2 here. A tie between tabs and spaces also lands in this branch, with at
        // least two space lines, so the divisor ends above zero.
        if (g == 0) {
          for (const auto& [w, c] : widths) g = std::gcd(g, w);
        }
        dominant = std::to_string(g);
      }
      Json d = Json::object();
      d["dominant"] = dominant;
      d["tabs"] = tabs;
      d["space_lines"] = spaces;
      Json w = Json::array();
      for (const auto& kv : widths) w.push_back(kv.first);
      d["widths"] = std::move(w);
      hits.push_back({"formatting.indent", std::move(d)});
    }
  }
  return hits;
}

Json report_to_json(const CheckReport& r) {
  Json j = Json::object();
  Json vs = Json::array();
  for (const auto& v : r.violations) {
    Json o = Json::object();
    o["rule_id"] = v.rule_id;
    o["template"] = v.template_;
    o["language"] = v.language;
    o["layer"] = v.layer;
    o["file_path"] = v.file_path;
    o["rule_statement"] = v.rule_statement;
    o["reason"] = v.reason;
    o["confidence"] = v.confidence;
    vs.push_back(std::move(o));
  }
  j["violations"] = std::move(vs);
  Json cs = Json::array();
  for (const auto& [file, id] : r.conformances) cs.push_back(Json::array({file, id}));
  j["conformances"] = std::move(cs);
  j["files_scanned"] = r.files_scanned;
  return j;
}

// Other values pass through unchanged, so "tab" stays "tab" and "8" stays "8".
std::string pretty_indent(std::string_view choice) {
  if (choice == "4") return "4-space";
  if (choice == "2") return "2-space";
  return std::string(choice);
}

}  // namespace zelk::taste
