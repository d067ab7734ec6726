// The hidden name a text has beside OutFile while it is written, and the
// random part of every name the tool makes: the same on every system
// (output_place.hpp), made here once for both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_place.hpp"

namespace platform {
namespace files {

namespace {

// How much of `name` fits in `limit` bytes without splitting a UTF-8
// character: file systems that keep names as characters refuse half of one.
int CutOnCharacter(const char* name, std::size_t limit) {
    std::size_t length = std::strlen(name);
    if (length <= limit) return static_cast<int>(length);
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return static_cast<int>(length);
}

}  // namespace

void RandomSuffix(std::uint64_t* state, char (&suffix)[7]) {
    if (*state == 0) *state = NameSeed() | 1;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; ++i) {
        *state = *state * 6364136223846793005u + 1442695040888963407u;
        suffix[i] = kLetters[(*state >> 33) % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
}

bool TemporaryName(const char* target, std::uint64_t* suffixes, char* name, std::size_t capacity) {
    char suffix[7];
    RandomSuffix(suffixes, suffix);
    const int length = std::snprintf(name, capacity, ".%.*s.%s", CutOnCharacter(target, 200), target, suffix);
    return length >= 0 && static_cast<std::size_t>(length) < capacity;
}

}  // namespace files

}  // namespace platform
