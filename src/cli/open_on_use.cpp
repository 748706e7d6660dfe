// Functions of a shared library the program opens on their first call instead of at start.
//
// The loader maps every library a program names before main, and for the C library's maths
// functions that is a tenth of a millisecond of a start, though the hooks never call one. The link
// (cmake/deferred_entries.py with --open) sends each call of such a function to an entry with a
// slot of its own, followed by the function's name; an empty slot leads here, where the library is
// opened once, the function looked up and its address stored in the slot, and the call goes on to
// it with its arguments as the caller left them. The library's name is the entries' own
// (`zelk_opened_library`); a program linked without them has none and never comes here.

#include "cli/entry_registers.hpp"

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
asm("  .pushsection .text\n"
    "  .globl zelk_opened_entry_slow\n"
    "  .hidden zelk_opened_entry_slow\n"
    "  .type zelk_opened_entry_slow, @function\n"
    "zelk_opened_entry_slow:\n"
    ZELK_ENTRY_KEEP_ARGUMENTS
    "  mov %r11, %rdi\n"
    "  call zelk_open_on_use\n"
    ZELK_ENTRY_RESTORE_ARGUMENTS
    "  jmp *(%r11)\n"
    "  .size zelk_opened_entry_slow, .-zelk_opened_entry_slow\n"
    "  .popsection\n");

#endif
