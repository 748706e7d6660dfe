// Functions of a shared library the program opens on their first call instead of at start.
//
// The loader maps every library a program names before main, and for the C library's maths
// functions that is a tenth of a millisecond of a start, though the hooks never call one. The link
// (cmake/deferred_entries.py with --open) sends each call of such a function to an entry with a
// slot of its own, followed by the function's name; an empty slot leads here, where the library is
// opened once, the function looked up and its address stored in the slot, and the call goes on to
// it with its arguments as the caller left them. The library's name is the entries' own
// (`zelk_opened_library`); a program linked without them has none and never comes here.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) && defined(__linux__)

extern "C" {
[[gnu::weak, gnu::visibility("hidden")]] extern const char zelk_opened_library[];
}

namespace {

pthread_mutex_t open_lock = PTHREAD_MUTEX_INITIALIZER;
void* opened = nullptr;

[[noreturn]] void cannot(const char* what, const char* name) {
  const char* why = dlerror();
  const char* parts[] = {"zelk: cannot ", what, " ", name, ": ", why ? why : "not found", "\n"};
  for (const char* part : parts) {
    if (::write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
  }
  ::_exit(127);
}

}  // namespace

// Fills the slot (and the ones after it, as their functions are called) under one lock; the entries
// read a filled slot without it.
extern "C" [[gnu::visibility("hidden")]] void zelk_open_on_use(void** slot) {
  const char* name = reinterpret_cast<const char*>(slot + 1);
  const char* library = &zelk_opened_library[0];
  pthread_mutex_lock(&open_lock);
  if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) == nullptr) {
    if (library == nullptr || library[0] == '\0') cannot("open the library of", name);
    if (opened == nullptr) opened = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) cannot("open", library);
    void* function = dlsym(opened, name);
    if (function == nullptr) cannot("find", name);
    __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&open_lock);
}

// The entries' slow path: r11 holds the slot, the call's arguments are in their registers
// (integer, vector and the vector count of a variadic call) and the stack is as at the call. They
// are kept across the look-up, then the call goes on through the slot.
asm(R"(
  .pushsection .text
  .globl zelk_opened_entry_slow
  .hidden zelk_opened_entry_slow
  .type zelk_opened_entry_slow, @function
zelk_opened_entry_slow:
  push %rbp
  mov %rsp, %rbp
  push %rdi
  push %rsi
  push %rdx
  push %rcx
  push %r8
  push %r9
  push %rax
  push %r11
  sub $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  mov %r11, %rdi
  call zelk_open_on_use
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  add $128, %rsp
  pop %r11
  pop %rax
  pop %r9
  pop %r8
  pop %rcx
  pop %rdx
  pop %rsi
  pop %rdi
  pop %rbp
  jmp *(%r11)
  .size zelk_opened_entry_slow, .-zelk_opened_entry_slow
  .popsection
)");

#endif
