/* Compiled, never run: clang's lock analysis must accept the uses of a
 * spinning hold below, and with ORVID_UNLOCKED_USE reject a guarded field
 * touched after the hold let go (tests/common/CMakeLists.txt). */
#include "common/spinning_lock.h"

namespace {

struct Guarded {
    explicit Guarded(pthread_mutex_t &native) : lock(native) {}
    orvid::SpinningMutexRef lock;
    int count GUARDED_BY(lock) = 0;
};

void add_locked(Guarded &guarded) REQUIRES(guarded.lock) { guarded.count++; }

void add(Guarded &guarded) EXCLUDES(guarded.lock)
{
    orvid::MutexLock hold(guarded.lock);
    add_locked(guarded);
    hold.unlock();
#ifdef ORVID_UNLOCKED_USE
    guarded.count++;
#endif
}

} // namespace

int main()
{
    pthread_mutex_t native = PTHREAD_MUTEX_INITIALIZER;
    Guarded guarded(native);
    add(guarded);
    return 0;
}
