#pragma once
// Reception faults for testing a receiver: each byte a board receives may be
// lost or have one bit flipped. Every receiving board draws from its own
// generator, seeded from the run's seed and the board number, so a run with
// the same seed and the same bytes gives the same faults.

#include <cstdint>
#include <optional>
#include <random>

namespace air {

struct FaultRates {
    double drop = 0.0;    // probability a byte is lost, 0..1
    double corrupt = 0.0; // probability a byte that arrives has a bit flipped, 0..1

    bool Any() const { return drop > 0.0 || corrupt > 0.0; }
};

class FaultInjector {
public:
    FaultInjector(FaultRates rates, std::uint32_t seed, std::uint32_t stream);

    // The byte as received, or nullopt when it is lost. Draws the same amount
    // of randomness for every byte, so the drop pattern for a seed does not
    // depend on the corrupt rate and the other way round.
    std::optional<std::uint8_t> Pass(std::uint8_t byte);

private:
    double Uniform(); // in [0, 1)

    FaultRates m_rates;
    std::mt19937 m_rng;
};

} // namespace air
