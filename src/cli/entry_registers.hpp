#pragma once

// The register keeping of an entry's slow path, for the entries the link puts in front of
// functions whose library or data is made ready on first call (batch_relocations.cpp,
// open_on_use.cpp). An entry reaches its slow path by a jump with the stack as at the call and the
// call's arguments in their registers (integer, vector, and rax's vector count of a variadic call);
// the slow path keeps them across the C function that makes the target ready, then jumps on.
// After the keeping the stack is aligned for a call; r11, the entry's own word, is kept too.

#define ZELK_ENTRY_KEEP_ARGUMENTS \
  "  push %rbp\n"                 \
  "  mov %rsp, %rbp\n"            \
  "  push %rdi\n"                 \
  "  push %rsi\n"                 \
  "  push %rdx\n"                 \
  "  push %rcx\n"                 \
  "  push %r8\n"                  \
  "  push %r9\n"                  \
  "  push %rax\n"                 \
  "  push %r11\n"                 \
  "  sub $128, %rsp\n"            \
  "  movdqu %xmm0, 0(%rsp)\n"     \
  "  movdqu %xmm1, 16(%rsp)\n"    \
  "  movdqu %xmm2, 32(%rsp)\n"    \
  "  movdqu %xmm3, 48(%rsp)\n"    \
  "  movdqu %xmm4, 64(%rsp)\n"    \
  "  movdqu %xmm5, 80(%rsp)\n"    \
  "  movdqu %xmm6, 96(%rsp)\n"    \
  "  movdqu %xmm7, 112(%rsp)\n"

#define ZELK_ENTRY_RESTORE_ARGUMENTS \
  "  movdqu 0(%rsp), %xmm0\n"        \
  "  movdqu 16(%rsp), %xmm1\n"       \
  "  movdqu 32(%rsp), %xmm2\n"       \
  "  movdqu 48(%rsp), %xmm3\n"       \
  "  movdqu 64(%rsp), %xmm4\n"       \
  "  movdqu 80(%rsp), %xmm5\n"       \
  "  movdqu 96(%rsp), %xmm6\n"       \
  "  movdqu 112(%rsp), %xmm7\n"      \
  "  add $128, %rsp\n"               \
  "  pop %r11\n"                     \
  "  pop %rax\n"                     \
  "  pop %r9\n"                      \
  "  pop %r8\n"                      \
  "  pop %rcx\n"                     \
  "  pop %rdx\n"                     \
  "  pop %rsi\n"                     \
  "  pop %rdi\n"                     \
  "  pop %rbp\n"
