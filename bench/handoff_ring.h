/* A bounded lock-free ring of values, for handing work from one thread to
 * others without a lock of its own: any thread may push, any may pop, and
 * nobody ever sleeps in it (a full ring refuses a push, an empty one a pop,
 * and the caller decides how to wait). Each cell carries a sequence number
 * that says whose turn it is: a pusher may fill cell i % N at turn i, a
 * popper may empty it at turn i + 1, and the next pusher at turn i + N. */
#pragma once

#include <atomic>
#include <cstddef>

namespace orvid_bench {

template <class T, size_t N> class HandoffRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "a power of two, so that turns wrap with a mask");

public:
    HandoffRing()
    {
        for (size_t i = 0; i < N; i++)
            cells_[i].turn.store(i, std::memory_order_relaxed);
    }

    bool push(const T &value)
    {
        return take_turn(tail_, 0, [&](Cell &cell) { cell.value = value; });
    }
    bool pop(T *value)
    {
        return take_turn(head_, 1, [&](Cell &cell) { *value = cell.value; });
    }

private:
    struct Cell {
        std::atomic<size_t> turn;
        T value;
    };

    /* Claims position pos of the ring for a push (lag 0) or a pop (lag 1)
     * when its cell is at that turn, moves the value, and hands the cell to
     * the other side. */
    template <class Move> bool take_turn(std::atomic<size_t> &position, size_t lag, Move move)
    {
        size_t pos = position.load(std::memory_order_relaxed);
        for (;;) {
            Cell &cell = cells_[pos & (N - 1)];
            /* Acquire: pairs with the release below, so the value the other
             * side moved is seen. */
            const size_t turn = cell.turn.load(std::memory_order_acquire);
            const auto behind = static_cast<std::ptrdiff_t>(turn - (pos + lag));
            if (behind < 0)
                return false; /* full for a push, empty for a pop */
            if (behind > 0) {
                pos = position.load(std::memory_order_relaxed); /* another thread took pos */
                continue;
            }
            if (position.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                move(cell);
                cell.turn.store(pos + 1 + (lag == 0 ? 0 : N - 1), std::memory_order_release);
                return true;
            }
        }
    }

    alignas(64) Cell cells_[N];
    alignas(64) std::atomic<size_t> tail_{0}; /* next position to push */
    alignas(64) std::atomic<size_t> head_{0}; /* next position to pop */
};

} // namespace orvid_bench
