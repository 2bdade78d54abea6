#pragma once
// Cuts a fuzz input into the pieces one read or one datagram at a time would hand over: from `at` on, each piece
// is announced by two little-endian length bytes and is that long, or shorter where the input ends; one final byte
// alone is an empty piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

template <class OnPiece>
void ForEachPiece(const std::uint8_t* data, std::size_t size, std::size_t at, OnPiece&& onPiece) {
    while (at < size) {
        std::size_t n = size - at;
        if (n >= 2) {
            const std::size_t want = std::size_t(data[at]) | (std::size_t(data[at + 1]) << 8);
            at += 2;
            n = std::min(want, size - at);
        } else {
            at = size;
            n = 0;
        }
        onPiece(data + at, n);
        at += n;
    }
}

}  // namespace FuzzSupport
