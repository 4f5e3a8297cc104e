#pragma once
// The line rates every Sondrel program takes: the console's --baud and
// profile, the virtual boards' air rate and the link test. Below the lowest,
// a message of a few bytes holds the line for many seconds (two characters at
// 1 baud: 20 s, and the turnaround waits for all of it).

#include <cstdint>

inline constexpr std::uint32_t kMinBaudRate = 50;
// The highest rate a serial port, a profile or --baud may give.
inline constexpr std::uint32_t kMaxBaudRate = 4000000;
