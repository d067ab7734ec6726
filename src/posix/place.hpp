// What the two files of OutFile's operations on POSIX share
// (output_files.cpp, output_commit.cpp): the place a run keeps, and the
// steps both take. Private to them.
#ifndef ARRGEN_POSIX_PLACE_HPP
#define ARRGEN_POSIX_PLACE_HPP

#include <sys/stat.h>

#include "output_files.hpp"
#include "posix/files.hpp"

namespace platform {
namespace files {

struct Place {
    File directory;           // OutFile's directory, which the two names below are in
    bool descriptor = false;  // OutFile is the caller's own descriptor N (/dev/fd/N): `target` is N
    bool exists = false;
    struct stat st {};  // the file there, as looked at
    // Names in `directory`, never paths: the place stays small, and making
    // it anew for each try writes little.
    char target[posix::kNameCapacity] = {};     // OutFile's name: the file the text goes to
    char temporary[posix::kNameCapacity] = {};  // the new text's name; empty while it has none
};

inline int Fd(const File& file) { return static_cast<int>(file.get()); }

// Gives the replacement `fd` the access of the file `old` (`st`) it
// replaces; false when that cannot be done without widening access.
bool TakeAccessOf(int old, const struct stat& st, int fd);

// Removes the new text's name, when it has one; its descriptors still read
// it.
bool RemoveTemporary(Place* place);

}  // namespace files
}  // namespace platform

#endif
