/* Forced into every Android layout check: nyx_host.h asserts its offsets
 * only on 32-bit Android, so a compile for any other target would prove
 * nothing and must not pass. */
#if !defined(__ANDROID__) || defined(__LP64__) || !defined(__arm__)
#error "the layout check must compile for 32-bit ARM Android"
#endif
