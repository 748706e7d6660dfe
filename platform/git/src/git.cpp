#include "zelk/git.hpp"

#include <git2.h>

#include <mutex>

namespace zelk::git {

void init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

void Free::operator()(git_blame* p) const noexcept { git_blame_free(p); }
void Free::operator()(git_blob* p) const noexcept { git_blob_free(p); }
void Free::operator()(git_commit* p) const noexcept { git_commit_free(p); }
void Free::operator()(git_config* p) const noexcept { git_config_free(p); }
void Free::operator()(git_diff* p) const noexcept { git_diff_free(p); }
void Free::operator()(git_index* p) const noexcept { git_index_free(p); }
void Free::operator()(git_note* p) const noexcept { git_note_free(p); }
void Free::operator()(git_note_iterator* p) const noexcept { git_note_iterator_free(p); }
void Free::operator()(git_object* p) const noexcept { git_object_free(p); }
void Free::operator()(git_reference* p) const noexcept { git_reference_free(p); }
void Free::operator()(git_repository* p) const noexcept { git_repository_free(p); }
void Free::operator()(git_revwalk* p) const noexcept { git_revwalk_free(p); }
void Free::operator()(git_signature* p) const noexcept { git_signature_free(p); }
void Free::operator()(git_tree* p) const noexcept { git_tree_free(p); }
void Free::operator()(git_tree_entry* p) const noexcept { git_tree_entry_free(p); }
void Free::operator()(git_treebuilder* p) const noexcept { git_treebuilder_free(p); }

std::optional<std::string> last_error_message() {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return std::string(e->message);
  return std::nullopt;
}

std::string last_error_text(std::string_view fallback) {
  if (auto message = last_error_message()) return std::move(*message);
  return std::string(fallback);
}

Error last_error(std::string_view fallback, std::string reason) {
  return Error{last_error_text(fallback), std::move(reason)};
}

Tree head_tree(git_repository* repo) {
  Object obj;
  Tree tree;
  if (git_revparse_single(out_ptr(obj), repo, "HEAD^{tree}") != 0) return tree;
  tree.reset(reinterpret_cast<git_tree*>(obj.release()));
  return tree;
}

}  // namespace zelk::git
