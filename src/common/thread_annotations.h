/* Lock annotations for clang's thread-safety analysis (-Wthread-safety),
 * which checks at compile time which lock guards which field and which
 * helpers expect a lock held or free. Other compilers see nothing. */
#pragma once

#if defined(__clang__)
#define ORVID_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVID_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) ORVID_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY ORVID_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) ORVID_THREAD_ANNOTATION(guarded_by(lock))
#define REQUIRES(...) ORVID_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVID_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORVID_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVID_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/* For the few bodies the analysis cannot follow; each says why beside it. */
#define NO_THREAD_SAFETY_ANALYSIS ORVID_THREAD_ANNOTATION(no_thread_safety_analysis)
