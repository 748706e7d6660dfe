#include "zelk/git.hpp"

#include <git2.h>

#include <mutex>

namespace zelk::git {

namespace {

// The CA bundle libgit2 asked to parse while `init` ran, kept for `prepare_network`.
std::string& deferred_bundle() {
  static std::string path;
  return path;
}

#if ZELK_GIT_DEFER_CA_BUNDLE
// Set on the thread running git_libgit2_init inside `init`, and only there.
thread_local bool t_in_init = false;
#endif

}  // namespace

#if ZELK_GIT_DEFER_CA_BUNDLE
}  // namespace zelk::git

struct mbedtls_x509_crt;

// libgit2 (built with mbed TLS, linked statically) parses its default CA bundle from
// git_libgit2_init, unconditionally. The program is linked with
// --wrap=mbedtls_x509_crt_parse_file, so libgit2's call lands here: during `init` the path is
// kept and the chain left empty (libgit2 then trusts no server until `prepare_network`);
// every other call, that of `prepare_network` included, parses as asked.
extern "C" int __real_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
extern "C" int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) {
  if (zelk::git::t_in_init && path) {
    zelk::git::deferred_bundle() = path;
    return 0;
  }
  return __real_mbedtls_x509_crt_parse_file(chain, path);
}

namespace zelk::git {
#endif

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
#if ZELK_GIT_DEFER_CA_BUNDLE
    t_in_init = true;
    git_libgit2_init();
    t_in_init = false;
#else
    git_libgit2_init();
#endif
  });
}

std::string deferred_ca_bundle() {
  init();
  return deferred_bundle();
}

Result<void> prepare_network() {
  init();
  static std::once_flag once;
  static Result<void> loaded;
  std::call_once(once, [] {
    const std::string& bundle = deferred_bundle();
    if (bundle.empty()) return;
    if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, bundle.c_str(), nullptr) != 0)
      loaded = fail(last_error_text("libgit2 could not load the CA bundle " + bundle));
  });
  return loaded;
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
