#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

// The server's one pseudo-random generator.
class RandomGenerator {
public:
    explicit RandomGenerator(std::uint64_t seed) : m_engine(seed) {}

    // A uniform draw over 0..k-1; a draw over 0 gives 0.
    std::size_t draw(std::size_t k) {
        if (k <= 1) {
            return 0;
        }
        return std::uniform_int_distribution<std::size_t>(0, k - 1)(m_engine);
    }

    // Two generators are equal when they will draw the same values from here on.
    bool operator==(const RandomGenerator&) const = default;

private:
    std::mt19937_64 m_engine;
};

// The seed of the server's one generator: the clock at start-up, so every run draws differently.
inline std::uint64_t clockSeed() {
    return static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}
