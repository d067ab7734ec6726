// Text formatted into a fixed buffer, for the platform files: the tool
// allocates nothing for paths and names.
#ifndef ARRGEN_FIXED_FORMAT_HPP
#define ARRGEN_FIXED_FORMAT_HPP

#include <cstddef>
#include <cstdio>

namespace platform {

// False when the text does not fit. Paths are always arguments, never the
// format.
template <std::size_t N, typename... Args>
bool Format(char (&buffer)[N], const char* format, Args... args) {
    const int length = std::snprintf(buffer, N, format, args...);
    return length >= 0 && static_cast<std::size_t>(length) < N;
}

}  // namespace platform

#endif
