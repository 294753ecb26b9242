/* Allocation failures for tests: in the test-only copy of the library whose
 * objects are linked with --wrap=malloc/calloc, makes the library's k-th allocation
 * from now fail (1 = the next one); 0 switches it off. The shipped library
 * has no such hook. */
#ifndef MALLOC_FAULTS_H
#define MALLOC_FAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

void malloc_faults_fail_nth(int k);

#ifdef __cplusplus
}
#endif

#endif
