#include "live/tree_cache/tree_cache.hpp"

namespace zelk::tree_cache {

namespace {

buffer::FunctionChange change_of(const CachedNode& node, buffer::ChangeType type) {
  buffer::FunctionChange c;
  c.name = node.name;
  c.kind = node.kind;
  c.change_type = type;
  c.dependencies = node.dependencies;
  return c;
}

const CachedNode* first_named(const std::vector<CachedNode>& nodes, const std::string& name) {
  for (const CachedNode& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

}  // namespace

std::vector<buffer::FunctionChange> AstStateCache::diff_and_update(const std::string& path,
                                                                   const std::vector<models::AstNode>& nodes,
                                                                   const std::optional<Marking>& marking) {
  std::vector<CachedNode> fresh;
  for (const models::AstNode& node : nodes) {
    if (!node.identifier) continue;
    CachedNode c{*node.identifier, node.kind, node.content_hash, {}};
    for (const auto& dep : node.dependencies) c.dependencies.push_back(dep.name);
    fresh.push_back(std::move(c));
  }
  std::vector<buffer::FunctionChange> changes;
  auto known = files_.find(path);
  if (known == files_.end()) {
    if (report_new_files) {
      for (const CachedNode& n : fresh) {
        auto c = change_of(n, buffer::ChangeType::added);
        c.new_hash = n.content_hash;
        changes.push_back(std::move(c));
      }
    }
  } else {
    const std::vector<CachedNode>& old = known->second;
    for (const CachedNode& n : fresh) {
      const CachedNode* before = first_named(old, n.name);
      if (!before) {
        auto c = change_of(n, buffer::ChangeType::added);
        c.new_hash = n.content_hash;
        changes.push_back(std::move(c));
      } else if (before->content_hash != n.content_hash) {
        auto c = change_of(n, buffer::ChangeType::modified);
        c.old_hash = before->content_hash;
        c.new_hash = n.content_hash;
        changes.push_back(std::move(c));
      }
    }
    for (const CachedNode& o : old) {
      if (first_named(fresh, o.name)) continue;
      auto c = change_of(o, buffer::ChangeType::deleted);
      c.old_hash = o.content_hash;
      changes.push_back(std::move(c));
    }
  }
  files_[path] = std::move(fresh);
  if (!changes.empty() && marking) {
    // Ignored: the marks only tell a pull to leave a function alone for a
    // while; the changes stand without them.
    (void)buffer::mark_dirty(marking->base, path, changes, marking->now_s);
  }
  return changes;
}

const std::vector<CachedNode>* AstStateCache::cached(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace zelk::tree_cache
