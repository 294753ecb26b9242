/* Allocation failures for tests: in the test-only copy of the library whose
 * objects are linked with --wrap=malloc/calloc/free, makes the library's k-th
 * allocation from now fail (1 = the next one); 0 switches it off. The same
 * wrappers count the library's allocations, so that a test can find every
 * point where one can fail and see whether the library gave back all it
 * took. The shipped library has no such hook. */
#ifndef MALLOC_FAULTS_H
#define MALLOC_FAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

void malloc_faults_fail_nth(int k);

/* Allocations the library asked for since the process started, failed ones
 * included. */
long malloc_faults_calls(void);
/* Blocks the library holds now: made by its malloc/calloc, not yet passed to
 * its free. */
long malloc_faults_live(void);

#ifdef __cplusplus
}
#endif

#endif
