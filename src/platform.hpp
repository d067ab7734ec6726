// The few operating-system calls the tool needs beyond standard C streams:
// what kind of file the input is, and an output that is opened without
// destroying the input and can be taken back when a run fails.
#ifndef ARRGEN_PLATFORM_HPP
#define ARRGEN_PLATFORM_HPP

#include <cstdint>
#include <cstdio>

namespace platform {

struct FileId {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

enum class InputKind {
    Sized,      // a regular file that states its size
    Stream,     // a pipe, FIFO, device, or a file that states no size: read it to its end
    Directory,  // cannot be converted
};

struct InputInfo {
    InputKind kind = InputKind::Stream;
    std::int64_t size = 0;  // for Sized only
    FileId id;
};

InputInfo InspectInput(std::FILE* in);

struct OutputFile {
    std::FILE* stream = nullptr;
    bool regular = false;  // only a regular file is ever removed
    FileId id;
};

enum class OpenResult { Opened, CannotOpen, IsInput };

// Opens `path` for writing without truncating it first, so that an output
// that turns out to be the input (same path, link, symlink) is left intact;
// only then is a regular file truncated.
OpenResult OpenOutput(const char* path, const FileId& input, OutputFile* out);

// Flushes and closes the stream. False if any of it failed.
bool CloseOutput(OutputFile* out);

// After a failed run: empties a regular output file and removes it, so that
// no half-written text is taken for a finished one. Devices and other files
// that are not regular are left alone. Works whether or not the stream has
// been closed.
void DiscardOutput(OutputFile* out, const char* path);

}  // namespace platform

#endif
