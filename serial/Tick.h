#pragma once
// The settling delays around a send are counted in changes of a coarse tick,
// which advances every 1/64 s.

#include <cstdint>
#include <stop_token>

// Milliseconds, advancing in steps of 1/64 s (15.625 ms).
std::uint32_t GetTickCount();
// Waits for k changes of the tick, sleeping (not spinning) until each.
void WaitTickChanges(unsigned k);
// The same, ending early once `stop` is requested; false when it did.
bool WaitTickChanges(unsigned k, const std::stop_token& stop);

// The number of whole 1/64 s periods of the steady clock; GetTickCount is this
// value in milliseconds.
std::uint64_t CurrentTick();
