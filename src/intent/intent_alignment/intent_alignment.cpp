/*
 * Decides whether a stated reason can be tied to a code change, and by what. The changed nodes are
 * first reduced to symbol and file names, which are then looked for as whole words in the
 * lowercased reason. Symbols are tried first, then the files the reason was logged against, then
 * file names in the text, and the first hit becomes the result. When nothing connects, separate
 * advice lines tell the user how to word or log the reason. No state is kept between calls.
 */
#include "intent/intent_alignment/intent_alignment.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zelk/regex.hpp"
#include "zelk/text.hpp"

namespace zelk::intent_alignment {

namespace {

std::string_view strip_dot_slash(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

// True when every changed file is among the logged ones, compared in normalized form; extra logged
// files do not prevent it. The empty check matters because `all_of` over no files would be true.
bool covers(const Stated& stated, const std::vector<std::string>& files) {
  if (files.empty() || stated.files.empty()) return false;
  std::vector<std::string> logged;
  logged.reserve(stated.files.size());
  for (const auto& f : stated.files) logged.push_back(normalize(f));
  return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
    return std::find(logged.begin(), logged.end(), normalize(f)) != logged.end();
  });
}

}  // namespace

std::string Stated::searchable() const {
  std::string out = text::to_lower(text);
  if (logged_text) {
    // The line break keeps the last word of one text and the first of the next from fusing, which
    // would hide both from the word-boundary search.
    out += '\n';
    out += text::to_lower(*logged_text);
  }
  return out;
}

std::string Alignment::reason() const {
  if (const auto* s = std::get_if<NamesSymbol>(&value)) return "the reason names " + s->symbol;
  if (const auto* f = std::get_if<NamesFile>(&value)) return "the reason names " + f->file;
  if (std::holds_alternative<LoggedAgainst>(value)) return "the reason was logged against exactly these files";
  return "nothing ties the reason to the change";
}

// The haystack must already be lowercase, as `searchable` returns it, since only the name is
// lowered here.
bool mentions(std::string_view haystack, std::string_view name) {
  const std::string needle = text::to_lower(text::trim(name));
  if (needle.empty()) return false;
  // The pattern is the name's own bytes between word boundaries, matched
  // case for case: text without those bytes cannot match, and most names of a
  // change are not in its reason, so most need no pattern compiled.
  if (haystack.find(needle) == std::string_view::npos) return false;
  // Escaping makes the dot in "a.rs" literal, and the boundaries keep "id" from matching inside
  // "valid".
  auto pattern = regex::Regex::compile("\\b" + regex::escape(needle) + "\\b");
  if (!pattern) return false;
  // A search that gives up at the match limit finds nothing.
  return pattern->search(haystack).value_or(false);
}

std::string normalize(std::string_view path) {
  std::string out(strip_dot_slash(text::trim(path)));
  std::replace(out.begin(), out.end(), '\\', '/');
  return text::to_lower(out);
}

Alignment align(const Stated& stated, const std::vector<std::string>& symbols, const std::vector<std::string>& files) {
  const std::string haystack = stated.searchable();
  for (const auto& symbol : symbols) {
    if (mentions(haystack, symbol)) return Alignment{NamesSymbol{symbol}};
  }
  if (covers(stated, files)) return Alignment{LoggedAgainst{}};
  if (files.empty()) return Alignment{Unconnected{}};
  for (const auto& file : files) {
    const std::string whole = normalize(file);
    std::vector<std::string> candidates{whole};
    std::size_t slash = whole.rfind('/');
    std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (last != whole) candidates.push_back(last);
    // The stem counts only from three characters up: "src/parser.cpp" also tries "parser.cpp" and
    // "parser", while "io.cpp" (dot at 2) adds no "io", which ordinary prose could contain by
    // chance.
    if (std::size_t dot = last.rfind('.'); dot != std::string::npos && dot >= 3) {
      candidates.push_back(last.substr(0, dot));
    }
    for (const auto& c : candidates) {
      if (mentions(haystack, c)) return Alignment{NamesFile{file}};
    }
  }
  return Alignment{Unconnected{}};
}

std::vector<std::string> how_to_connect(const std::vector<std::string>& symbols, const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("What changed: {}", fmt::join(symbols.empty() ? files : symbols, ", ")));
  lines.push_back("Either say which file the change is in, as part of your reason — a sentence that mentions it counts.");
  lines.push_back("Or record the reason against the files it covers: zelk log-intent --writes " +
                  (files.empty() ? std::string("src/file.py") : files.front()) + " \"<why>\"");
  lines.push_back(
      "You do not have to name the function. A reason that says why is worth more than one that repeats what the "
      "diff already shows.");
  return lines;
}

Change change_of(std::span<const models::AstNode> changed_nodes) {
  Change change;
  for (const auto& node : changed_nodes) {
    if (node.identifier) change.symbols.push_back(*node.identifier);
    // Several nodes may share a file, so each path is kept once, in first-seen order; symbols keep
    // their repeats.
    if (node.file_path &&
        std::find(change.files.begin(), change.files.end(), *node.file_path) == change.files.end()) {
      change.files.push_back(*node.file_path);
    }
  }
  return change;
}

}  // namespace zelk::intent_alignment
