#pragma once
// How long characters take on the line.

#include <chrono>
#include <cstddef>
#include <cstdint>

// Time on the line for `count` characters of 10 bits (start, 8 data, stop)
// at `baud` (0 is taken as the slowest rate, 110).
inline std::chrono::nanoseconds LineTime(std::size_t count, std::uint32_t baud) {
    const std::uint32_t rate = baud == 0 ? 110 : baud;
    const double seconds = static_cast<double>(count) * 10.0 / static_cast<double>(rate);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}
