/* Maps the counter file named by TESSA_COMPARE_PROBE; shared by both probes. */
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "probe_layout.h"

/* Returns null if the variable is unset or empty or a system call fails, so callers must check
   before touching a slot. */
static inline volatile int64_t* probe_map(void) {
    const char* path = getenv("TESSA_COMPARE_PROBE");
    if (!path || !*path)
        return 0;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const size_t size = PROBE_SLOTS * sizeof(int64_t);
    /* Sized before mapping, since touching pages beyond the file's end raises SIGBUS. */
    if (ftruncate(fd, (off_t)size) != 0) {
        close(fd);
        return 0;
    }
    void* memory = mmap(0, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    /* The mapping outlives the descriptor. */
    close(fd);
    if (memory == MAP_FAILED)
        return 0;
    volatile int64_t* cells = (volatile int64_t*)memory;
    cells[PROBE_VERSION] = 1;
    return cells;
}

static inline int64_t probe_clock_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    /* Widened first so the multiplication is done in 64 bits. */
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
