// What the POSIX files share: file identities and stamps, streams on
// descriptors, directories and the scratch file, a call made again when a
// signal interrupts it. Private to src/posix/. The temporary names' letters
// are the same on every system: output_names.cpp.
//
// One run, one thread: the buffers of a path's size in these files are
// static, not on the stack. On the stack, each would put every call below it
// on a page the process never touched, and a fresh page costs a small
// conversion about 8 µs (docs/performance.md, `bench/compare.sh`, small
// conversions): OpenParentOf's parent and FollowLinks's link target
// (outfile.cpp), the copies' buffers, the Linux file's access list.
#ifndef ARRGEN_POSIX_FILES_HPP
#define ARRGEN_POSIX_FILES_HPP

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace posix {

constexpr std::size_t kNameCapacity = NAME_MAX + 1;

// `call` made again while a signal interrupts it (-1 with EINTR): its first
// other result, errno as it left it.
template <typename Call>
auto Retrying(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

FileId IdOf(const struct stat& st);
FileStamp StampOf(const struct stat& st);

// A stream on `fd`; closes `fd` and is null when none can be made.
std::FILE* StreamOnDescriptor(int fd, const char* mode);

// Opens a directory to work in: readable when it may be read (its file flags
// can then be asked for everywhere), otherwise only as a place.
int OpenDirectory(int at, const char* path);

// A file without a name in TMPDIR (or /tmp), for reading and writing: the
// copy of a stream, or a text to be copied into OutFile. -1 when none can be
// made.
int OpenScratchFile();

}  // namespace posix
}  // namespace platform

#endif
