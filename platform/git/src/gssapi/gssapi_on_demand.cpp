// The GSS-API functions libgit2's Negotiate (Kerberos) authentication calls, opened from
// libgssapi_krb5.so.2 on the first call instead of linked.
//
// Linked, the Kerberos libraries (seven of them) were loaded and relocated at every start of
// the program, which never authenticates to a git server that way unless a network
// operation asks for it. Each function here opens the library by its soname from the
// system's library path, once, and passes its arguments on unchanged; when the library is
// not there every call answers GSS_S_FAILURE, and libgit2 offers no Negotiate
// authentication. The declarations follow the C bindings of RFC 2744, whose types are all
// pointers, sizes and 32-bit integers; the structures are handed through, never looked into.

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace {

using OM_uint32 = std::uint32_t;

struct OidDesc {
  OM_uint32 length;
  void* elements;
};

constexpr OM_uint32 kFailure = 13u << 16;  // GSS_S_FAILURE: a routine error, "unspecified"

// 1.2.840.113554.1.2.1.4, the host-based service name type (RFC 2743, 4.1). GSS-API
// implementations compare name types by value, so this copy stands for the library's own.
unsigned char kHostBasedServiceBytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
OidDesc kHostBasedService = {sizeof kHostBasedServiceBytes, kHostBasedServiceBytes};

void* library() {
  static void* handle = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { handle = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL); });
  return handle;
}

template <class F>
F resolve(const char* name) {
  void* lib = library();
  return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
}

OM_uint32 unavailable(OM_uint32* minor) {
  if (minor) *minor = 0;
  return kFailure;
}

}  // namespace

extern "C" {

OidDesc* GSS_C_NT_HOSTBASED_SERVICE = &kHostBasedService;

OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int status_type, void* mech, OM_uint32* context,
                             void* text) {
  using F = OM_uint32 (*)(OM_uint32*, OM_uint32, int, void*, OM_uint32*, void*);
  static const F f = resolve<F>("gss_display_status");
  return f ? f(minor, status, status_type, mech, context, text) : unavailable(minor);
}

OM_uint32 gss_release_buffer(OM_uint32* minor, void* buffer) {
  using F = OM_uint32 (*)(OM_uint32*, void*);
  static const F f = resolve<F>("gss_release_buffer");
  return f ? f(minor, buffer) : unavailable(minor);
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, void** context, void* output_token) {
  using F = OM_uint32 (*)(OM_uint32*, void**, void*);
  static const F f = resolve<F>("gss_delete_sec_context");
  return f ? f(minor, context, output_token) : unavailable(minor);
}

OM_uint32 gss_import_name(OM_uint32* minor, void* name_buffer, OidDesc* name_type, void** name) {
  using F = OM_uint32 (*)(OM_uint32*, void*, OidDesc*, void**);
  static const F f = resolve<F>("gss_import_name");
  return f ? f(minor, name_buffer, name_type, name) : unavailable(minor);
}

OM_uint32 gss_release_name(OM_uint32* minor, void** name) {
  using F = OM_uint32 (*)(OM_uint32*, void**);
  static const F f = resolve<F>("gss_release_name");
  return f ? f(minor, name) : unavailable(minor);
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, void* credential, void** context, void* target, OidDesc* mech,
                               OM_uint32 flags, OM_uint32 time_req, void* bindings, void* input_token,
                               OidDesc** actual_mech, void* output_token, OM_uint32* ret_flags, OM_uint32* time_rec) {
  using F = OM_uint32 (*)(OM_uint32*, void*, void**, void*, OidDesc*, OM_uint32, OM_uint32, void*, void*, OidDesc**,
                          void*, OM_uint32*, OM_uint32*);
  static const F f = resolve<F>("gss_init_sec_context");
  return f ? f(minor, credential, context, target, mech, flags, time_req, bindings, input_token, actual_mech,
               output_token, ret_flags, time_rec)
           : unavailable(minor);
}

OM_uint32 gss_indicate_mechs(OM_uint32* minor, void** mechs) {
  using F = OM_uint32 (*)(OM_uint32*, void**);
  static const F f = resolve<F>("gss_indicate_mechs");
  return f ? f(minor, mechs) : unavailable(minor);
}

OM_uint32 gss_release_oid_set(OM_uint32* minor, void** set) {
  using F = OM_uint32 (*)(OM_uint32*, void**);
  static const F f = resolve<F>("gss_release_oid_set");
  return f ? f(minor, set) : unavailable(minor);
}

}  // extern "C"
