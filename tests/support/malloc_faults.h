/* Allocation faults for tests: in the test-only copy of the library whose
 * objects are linked with --wrap=malloc/calloc/realloc/free, makes the
 * library's k-th allocation from now fail (1 = the next one; 0 switches it
 * off), or runs a caller's function inside it. The same wrappers count the
 * library's allocations, so that a test can find every point where one can
 * fail and see whether the library gave back all it took. A realloc that
 * grows or makes a block is an allocation like the others; one that fails
 * leaves the block as it was. The shipped library has no such hook. */
#ifndef MALLOC_FAULTS_H
#define MALLOC_FAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

void malloc_faults_fail_nth(int k);

/* Calls fn(arg) once, inside the k-th allocation from now (1 = the next
 * one), before that allocation is made (or fails, if it is also the one
 * armed to fail); 0 switches it off. fn runs on the allocating thread, with
 * the library in the middle of the call that allocates. */
void malloc_faults_run_at_nth(int k, void (*fn)(void *), void *arg);

/* Allocations the library asked for since the process started, failed ones
 * included. */
long malloc_faults_calls(void);
/* Blocks the library holds now: made by its malloc/calloc/realloc, not yet
 * passed to its free. */
long malloc_faults_live(void);

#ifdef __cplusplus
}
#endif

#endif
