#pragma once

// Handing freed memory back to the system. glibc keeps what a large answer
// took (its buffers and the many small pieces of its making) in its arenas
// for reuse, so a process that once carried a 30 MiB reply would go on
// holding it: large blocks are kept out of the arenas, and after such an
// answer the free pages go back at once.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>

namespace corvane::platform {

// Texts from this size up give their memory back once they have gone:
// below it the arenas' reuse is worth more than the pages.
inline constexpr std::size_t large_text_bytes = std::size_t{1} << 20;

// Blocks from large_text_bytes up come straight from the system and go back
// to it when freed. glibc would otherwise raise that bound to the largest
// block freed so far (and the bound for giving back twice that): after one
// 30 MiB reply the next ones are carved out of a thread's arena, where
// nothing short of exiting the thread returns them. Process-wide; set once
// when the application starts.
inline void keep_large_blocks_apart() {
#if defined(__GLIBC__)
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_text_bytes));
#endif
}

inline void return_freed_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace corvane::platform
