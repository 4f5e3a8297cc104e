#include "tools/air/Faults.h"

namespace air {

FaultInjector::FaultInjector(FaultRates rates, std::uint32_t seed, std::uint32_t stream)
    : m_rates(rates) {
    std::seed_seq seq{seed, stream};
    m_rng.seed(seq);
}

double FaultInjector::Uniform() {
    // mt19937 gives 32 uniform bits; spelled out rather than a distribution
    // so the sequence is the same with every standard library.
    return static_cast<double>(m_rng()) / 4294967296.0;
}

std::optional<std::uint8_t> FaultInjector::Pass(std::uint8_t byte) {
    const double dropDraw = Uniform();
    const double corruptDraw = Uniform();
    const auto bit = static_cast<unsigned>(m_rng() % 8U);
    if (dropDraw < m_rates.drop) {
        return std::nullopt;
    }
    if (corruptDraw < m_rates.corrupt) {
        return static_cast<std::uint8_t>(byte ^ (1U << bit));
    }
    return byte;
}

} // namespace air
