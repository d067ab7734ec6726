// What the POSIX files of the platform interface share: file identities,
// descriptors, directories and the scratch file. Private to them.
#ifndef ARRGEN_POSIX_FILES_HPP
#define ARRGEN_POSIX_FILES_HPP

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace posix {

constexpr std::size_t kNameCapacity = NAME_MAX + 1;

FileId IdOf(const struct stat& st);
bool SameFile(const FileId& a, const FileId& b);
FileStamp StampOf(const struct stat& st);

// Closes *fd if it is open and marks it closed.
void CloseIfOpen(int* fd);

// A stream on `fd`; closes `fd` and is false when none can be made.
bool StreamOnDescriptor(int fd, const char* mode, std::FILE** stream);

// Opens a directory to work in: readable when it may be read (its file flags
// can then be asked for everywhere), otherwise only as a place.
int OpenDirectory(int at, const char* path);

// Six characters that differ between runs and between tries. `state` is the
// caller's generator, seeded on first use when 0.
void RandomSuffix(std::uint64_t* state, char (&suffix)[7]);

// A file without a name in TMPDIR (or /tmp), for reading and writing: the
// copy of a stream, or a text to be copied into OutFile. -1 when none can be
// made.
int OpenScratchFile();

}  // namespace posix
}  // namespace platform

#endif
