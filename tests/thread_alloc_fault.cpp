/*
 * Preloaded into a program by the end-to-end tests: every allocation of
 * 4 KB or more that a thread other than the main thread asks for fails, as
 * when memory runs out while helper threads do the heavy work (the HTML
 * report's charts). Small allocations and the main thread's succeed, so
 * that the program gets as far as starting its threads.
 */
#include <cstddef>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void *__libc_malloc(size_t size); // NOLINT(bugprone-reserved-identifier): glibc's own allocator

#define FAILING_SIZE 4096

extern "C" void *malloc(size_t size)
{
    if (size >= FAILING_SIZE && syscall(SYS_gettid) != getpid())
        return nullptr;
    return __libc_malloc(size);
}
