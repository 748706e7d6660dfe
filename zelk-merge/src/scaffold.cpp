// Scaffold extraction: function bodies replaced by named placeholders.

#include <algorithm>

#include "zelk_merge/scaffold.hpp"

namespace zelk_merge {

std::string scaffold_placeholder(std::string_view name) {
  std::string out = "/* __ZELK_FN_PLACEHOLDER::";
  out.append(name);
  out += " */";
  return out;
}

std::string extract_scaffold(std::string_view content, const std::vector<FunctionBody>& functions) {
  std::string text(content);
  // Longest body first, so that a body nested in a longer one goes out with
  // it; stable, so equal lengths keep the given order.
  std::vector<const FunctionBody*> order;
  order.reserve(functions.size());
  for (const FunctionBody& f : functions) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const FunctionBody* a, const FunctionBody* b) {
    return a->second.size() > b->second.size();
  });
  for (const FunctionBody* f : order) {
    std::size_t at = text.find(f->second);
    if (at == std::string::npos) continue;
    text.replace(at, f->second.size(), scaffold_placeholder(f->first));
  }
  return text;
}

}  // namespace zelk_merge
