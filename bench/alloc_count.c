/* The benchmark executable's malloc, calloc and realloc: a thread-local tally
 * by caller while a window is open, then glibc's own functions. free needs
 * no hook: every block still comes from glibc. */
#define _GNU_SOURCE
#include "alloc_count.h"

#include <link.h>
#include <stddef.h>
#include <string.h>

/* Charges each heap call made inside an open window to the code range that holds its return
   address, then lets glibc do the allocation. The ranges come from a walk over the loaded objects,
   which has to run before a window opens, or every call lands in other. That table is shared by
   all threads with no lock, while the window flag and the tally are per thread, so begin and end
   belong on the thread being measured. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);

enum { kMaxRanges = 8 };

typedef struct code_range {
    uintptr_t begin;
    uintptr_t size;
    int is_library; /* else the host stand-in */
} code_range;

static code_range g_ranges[kMaxRanges];
static int g_range_count;

/* Static TLS of the executable: reading it never allocates. */
static _Thread_local int t_open;
static _Thread_local alloc_tally t_tally;

static int library_kind(const char *path)
{
    if (strstr(path, "liborvid_ppbase_module") != NULL ||
        strstr(path, "libppbase_bench_floors") != NULL)
        return 1;
    if (strstr(path, "libnyxhost") != NULL)
        return 0;
    return -1;
}

static int note_object(struct dl_phdr_info *info, size_t size, void *unused)
{
    (void)size;
    (void)unused;
    const int kind = info->dlpi_name != NULL ? library_kind(info->dlpi_name) : -1;
    for (ElfW(Half) i = 0; kind >= 0 && i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || (segment->p_flags & PF_X) == 0 ||
            g_range_count == kMaxRanges)
            continue;
        const uintptr_t begin = info->dlpi_addr + segment->p_vaddr;
        g_ranges[g_range_count++] = (code_range){begin, segment->p_memsz, kind};
    }
    return 0;
}

void alloc_count_locate_libraries(void)
{
    /* Starting over keeps a second call from listing the same ranges twice. */
    g_range_count = 0;
    dl_iterate_phdr(note_object, NULL);
}

/* Looks through every range whoever the caller is, so that the count costs
 * each caller the same instructions: the module under test, a floor module
 * or anything else, wherever its code lies in the list. One unsigned
 * comparison per range and a select, so that no branch depends on where
 * the caller lies. */
static void tally(const void *caller)
{
    const uintptr_t address = (uintptr_t)caller;
    int kind = -1;
    for (int i = 0; i < g_range_count; i++) {
        const int within = address - g_ranges[i].begin < g_ranges[i].size;
        kind = within ? g_ranges[i].is_library : kind;
    }
    if (kind == 1)
        t_tally.library++;
    else if (kind == 0)
        t_tally.host++;
    else
        t_tally.other++;
}

void alloc_count_begin(void)
{
    t_tally = (alloc_tally){0, 0, 0};
    t_open = 1;
}

alloc_tally alloc_count_end(void)
{
    t_open = 0;
    return t_tally;
}

void *malloc(size_t size)
{
    /* Read here and not in tally, whose own return address lies in this executable. */
    if (t_open)
        tally(__builtin_return_address(0));
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (t_open)
        tally(__builtin_return_address(0));
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    if (t_open)
        tally(__builtin_return_address(0));
    return __libc_realloc(block, size);
}
