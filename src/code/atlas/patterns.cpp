#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "code/atlas/atlas.hpp"
#include "code/callgraph/callgraph.hpp"
#include "zelk/text.hpp"

namespace zelk::atlas {

namespace {

struct Shape {
  std::string_view suffix;
  std::string_view glyph;
  std::string_view name;
  std::string_view description;
};

constexpr std::array<Shape, 13> kShapes = {{
    {"_cmd", "*_cmd", "Command", "Invocable commands wired to the desktop/CLI surface."},
    {"Pane", "*Pane", "Workpane", "Main content surfaces — the big panels users work in."},
    {"Dialog", "*Dialog", "Dialog", "Modal dialogs for focused, interruptive tasks."},
    {"View", "*View", "View", "Top-level screens / routed views."},
    {"Panel", "*Panel", "Panel", "Embedded panels within larger surfaces."},
    {"Card", "*Card", "Card", "Self-contained card UI blocks."},
    {"Provider", "*Provider", "Provider", "React context providers wrapping the app tree."},
    {"Store", "*Store", "Store", "State containers holding app data."},
    {"Service", "*Service", "Service", "Service objects encapsulating a capability."},
    {"Derudur", "*Derudur", "Derudur", "Coordinators that own a lifecycle or resource pool."},
    {"Engine", "*Engine", "Engine", "Core engines that do the heavy lifting."},
    {"Handler", "*Handler", "Handler", "Request/event handlers."},
    {"Context", "*Context", "Context", "Shared context objects threaded through calls."},
}};

constexpr std::string_view kEllipsis = "…";

// A group's members as the pattern shows them: how many, and the six first
// in text order. A large tree puts a hundred thousand entries into groups,
// and a copy of every member's title would stand only to be sorted and cut.
struct Group {
  static constexpr std::size_t kShown = 6;
  std::string name, description;
  std::size_t count = 0;
  std::vector<std::string> first;  // sorted, at most kShown

  void add(std::string_view title) {
    ++count;
    if (first.size() == kShown && !(title < first.back())) return;
    // After the equal ones: equal titles are the same text, in any order.
    const auto at = std::upper_bound(first.begin(), first.end(), title,
                                     [](std::string_view t, const std::string& m) { return t < m; });
    first.emplace(at, title);
    if (first.size() > kShown) first.pop_back();
  }
};

}  // namespace

void sort_patterns(std::vector<Pattern>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(), [](const Pattern& a, const Pattern& b) {
    const bool ac = a.glyph.starts_with(kEllipsis), bc = b.glyph.starts_with(kEllipsis);
    if (ac != bc) return !ac;
    if (a.count != b.count) return a.count > b.count;
    return a.label < b.label;
  });
}

namespace {

// Whether the character at byte i of `t` is white space, and its length in
// bytes. An ASCII byte is a character of its own, white space as Unicode has
// it without a lookup of its properties; a title is mostly ASCII.
std::pair<bool, std::size_t> space_at(std::string_view t, std::size_t i) {
  const auto b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) return {b == ' ' || (b >= '\t' && b <= '\r'), 1};
  const auto c = text::utf8_at(t, i);
  return {text::is_unicode_space(c.value), c.length};
}

// `get(i)` gives the name and the title of entry i.
template <class Get>
std::vector<Pattern> detect_in(std::size_t count, Get get) {
  // By glyph. Labels hold their glyphs, so the patterns sort to one order
  // whatever the order of the groups; a group's name and description are
  // made when its first member comes.
  callgraph::TextMap<Group> groups;
  std::string key;
  for (std::size_t item = 0; item < count; ++item) {
    const auto [n, title] = get(item);
    key.clear();
    std::string_view name, description, last;
    if (n.size() >= 4) {
      for (const auto& s : kShapes) {
        const bool hit = n.ends_with(s.suffix) || (s.suffix == "Handler" && n.ends_with("_handler"));
        if (hit) {
          key = s.glyph;
          name = s.name;
          description = s.description;
          break;
        }
      }
      if (key.empty() && n.starts_with("use") && n[3] >= 'A' && n[3] <= 'Z') {
        key = "use*";
        name = "React Hook";
        description = "Custom React hooks encapsulating reusable behavior.";
      }
    }
    if (key.empty()) {
      std::string_view t = title;
      std::size_t i = 0;
      while (i < t.size()) {
        if (const auto [space, length] = space_at(t, i); space) {
          i += length;
          continue;
        }
        std::size_t j = i;
        while (j < t.size()) {
          const auto [space, length] = space_at(t, j);
          if (space) break;
          j += length;
        }
        last = t.substr(i, j - i);
        i = j;
      }
      if (last.size() < 3) continue;
      key.append(kEllipsis).append(last);
    }
    auto it = groups.find(std::string_view(key));
    if (it == groups.end()) {
      it = groups.try_emplace(key).first;
      if (!last.empty()) {
        it->second.name = fmt::format("{} group", last);
        it->second.description = fmt::format("Symbols that share the “{}” concept.", last);
      } else {
        it->second.name = name;
        it->second.description = description;
      }
    }
    it->second.add(title);
  }
  std::vector<Pattern> out;
  for (auto& [glyph, g] : groups) {
    const std::size_t need = glyph.starts_with(kEllipsis) ? 12 : 3;
    if (g.count < need) continue;
    out.push_back(Pattern{fmt::format("{} ({})", g.name, glyph), glyph, g.count, g.description, std::move(g.first)});
  }
  sort_patterns(out);
  return out;
}

}  // namespace

std::vector<Pattern> detect_patterns(const std::vector<AtlasEntry>& entries) {
  return detect_in(entries.size(), [&](std::size_t i) {
    return std::pair<std::string_view, std::string_view>(entries[i].name, entries[i].title);
  });
}

std::vector<Pattern> detect_patterns_in(
    std::size_t count, const std::function<std::pair<std::string_view, std::string_view>(std::size_t)>& name_and_title) {
  return detect_in(count, name_and_title);
}

}  // namespace zelk::atlas
