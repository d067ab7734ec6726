// Test support: reproducible random content.
#ifndef ARRGEN_TESTS_RANDOM_BYTES_HPP
#define ARRGEN_TESTS_RANDOM_BYTES_HPP

#include <cstddef>
#include <random>
#include <string>

namespace arrgen_test {

// Takes the low byte of one std::mt19937 draw per character; the standard fixes that sequence, so
// a seed gives the same content everywhere.
inline std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

}  // namespace arrgen_test

#endif
