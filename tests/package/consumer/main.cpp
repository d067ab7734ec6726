/*
 * Checks two embedded arrays from C++ against the files named on the command line, exiting with 1
 * at the first mismatch.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "first.h"
#include "second.h"

// Compares the embedded bytes with the file's bytes read now.
static bool Same(const char* path, const unsigned char* bytes, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators bypass the stream's state, so good() still tells whether the open succeeded; a
    // failed open is false even for an empty array.
    return in.good() || in.eof() ? now == std::string(reinterpret_cast<const char*>(bytes), size) : false;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!Same(argv[1], first, first_SIZE)) { std::printf("first differs\n"); return 1; }
    if (!Same(argv[2], second, second_SIZE)) { std::printf("second differs\n"); return 1; }
    std::printf("c++ ok %d %d\n", static_cast<int>(first_SIZE), static_cast<int>(second_SIZE));
    return 0;
}
