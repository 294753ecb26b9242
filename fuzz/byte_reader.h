/* The fuzzer's input, read as a stream of small choices. Past the end every
 * read answers 0, so that any input, however short, is a valid script. */
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return next_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[next_++]; }
    /* One of 0 .. n-1 (n > 0). */
    size_t pick(size_t n) { return byte() % n; }
    bool flag() { return (byte() & 1) != 0; }
    uint32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++)
            value = value << 8 | byte();
        return value;
    }
    /* One element of a fixed table. */
    template <typename T, size_t N> T one_of(const T (&table)[N]) { return table[pick(N)]; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t next_ = 0;
};

} // namespace fuzz
