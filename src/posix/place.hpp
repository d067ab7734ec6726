// What the files of OutFile's operations on POSIX share (outfile.cpp,
// temporary.cpp, compare.cpp, replace.cpp, copy_in.cpp): the place a run
// keeps of OutFile's whereabouts and the new text's name. Private to them.
#ifndef ARRGEN_POSIX_PLACE_HPP
#define ARRGEN_POSIX_PLACE_HPP

#include <sys/stat.h>

#include "output_place.hpp"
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

// The steps that the POSIX place offers (OffersOf, temporary.cpp), each in
// the file of its concern.
Made MakeUnnamed(Place* place, bool replacing);  // temporary.cpp
bool Unname(Place* place, File* text);           // temporary.cpp
bool Link(Place* place, const File& text);       // replace.cpp
Opening CreateNew(Place* place);                 // outfile.cpp

}  // namespace files
}  // namespace platform

#endif
