// Many files as one table: what a build writes to compile a set of files and
// find each by its path from C and C++. Into DIR, for the set NAME:
//   NAME.h          the entry type, NAME_COUNT, NAME_at and NAME_find (and,
//                   for C++17 and later, views, spans and a range);
//   NAME.index.def  the table: each file's path, bytes and size, in the byte
//                   order of the paths, and the two functions;
//   NAME.part<k>.def (k from 0 to PARTS - 1) the bytes of the files the
//                   part holds, each placed as a declared array is;
//   NAME.files/     each file's bytes or text, for the parts to take in.
// The build compiles each .def through a source file of one line that
// includes it. A file goes to the part its path's hash names, so that
// adding or removing another file moves none, and changing one file's bytes
// rewrites its part alone (and the index when its size changes). Every file
// is written only when its content changes.
#ifndef ARRGEN_FILE_SET_HPP
#define ARRGEN_FILE_SET_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "declare/declaration.hpp"

namespace declare {

struct Entry {
    std::string path;    // in the table: '/'-separated, relative to the base
    std::string file;    // where its bytes are read from
    std::string symbol;  // the array that holds them
    std::string stem;    // its files in DIR, without their extension
    unsigned part = 0;
    Decoded decoded;     // what the array holds (with TEXT, the NUL too)
    long long size = 0;  // the file's own size
};

struct SetRequest {
    Request placement;   // name, CONST, ALIGN, SECTION, ROUTE, COMPILER, OBJECT
    std::string base;    // paths are relative to it; the current directory by default
    bool text = false;   // a NUL after each file's bytes, not counted
    unsigned parts = 1;
    std::vector<Entry> entries;  // as given: file, and path where given
};

// The words after NAME DIR:
//   BASE <dir>  PARTS <n>  TEXT  and the placement's words of a declared array
//   @<file>     the words of <file>, one a line
//   FILES <file>...            every word after it a file, its path taken from BASE
//   ENTRIES <path> <file>...   every pair after it a path and its file
// The message of the first word that is wrong, or "".
std::string ParseSet(const std::vector<std::string>& words, SetRequest* request);

// Each entry's path (where not given), symbol, stem and part, the entries in
// the byte order of their paths; the message of the first file that cannot
// be in the set (outside BASE, given twice, a path that another file has),
// or "".
std::string Plan(SetRequest* request);

// Writes the files of the set into `dir`: the message of what failed, or "".
std::string WriteSet(SetRequest* request, const std::string& dir);

// The parts of the generated text, for the tests.
std::string SetHeader(const SetRequest& request);
std::string SetIndex(const SetRequest& request);
std::string SetPart(const SetRequest& request, unsigned part);

// `bytes` as a C string literal that any C or C++ compiler reads back as the
// same bytes, whatever its own character set and trigraphs.
std::string CString(const std::string& bytes);

}  // namespace declare

#endif
