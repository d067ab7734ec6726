// The operating-system calls the tool needs beyond standard C streams, behind
// one interface with one implementation per system: a process that is safe to
// run with any descriptors and signals, an input that knows what kind of file
// it is and whether it changed while read, scratch space for streams, and an
// output that replaces OutFile only once the whole text is written.
//
// A run calls them in this order:
//
//   Arguments, PrepareProcess
//   OpenInput, then InputUnchanged after the last read (OpenScratch for a stream)
//   OpenOutput
//   the text handed to Output::text
//   CommitOutput, or DiscardOutput when anything failed
#ifndef ARRGEN_PLATFORM_HPP
#define ARRGEN_PLATFORM_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "text_sink.hpp"

namespace platform {

// The arguments as UTF-8, whatever the system's code page: on Windows read
// again from the wide command line; elsewhere `argv` itself. Call first.
char** Arguments(int argc, char** argv);

// Call next. Opens closed standard descriptors on placeholders, so that no
// file the tool opens can become one of them (POSIX: ones that fail on use,
// standard input reading as no file, output and error taking no byte;
// Windows: the null device); turns a broken pipe and a file-size limit into
// ordinary write errors; makes each report line reach standard output at
// once. Windows also takes Ctrl-C and Ctrl-Break here, to end with
// STATUS_CONTROL_C_EXIT; POSIX takes the signals that can be caught later,
// when the output first gives a temporary a name that must not be left.
void PrepareProcess();

// Prints report text on standard output, printf-style: `format` is always the
// tool's own, paths are arguments. To a pipe or a file the bytes are UTF-8 as
// given; a Windows console is given the characters themselves, so it shows
// the paths as they were typed.
void Report(const char* format, ...);

// Identifies a file across paths and links, in the system's own terms
// (POSIX: device and inode; Windows: volume serial and 128-bit file id): only
// the system's files fill it in. Unknown never equals anything.
struct FileId {
    bool known = false;
    std::uint64_t parts[4] = {};
};

inline bool SameFile(const FileId& a, const FileId& b) {
    if (!a.known || !b.known) return false;
    for (int i = 0; i < 4; ++i) {
        if (a.parts[i] != b.parts[i]) return false;
    }
    return true;
}

enum class InputKind {
    Sized,   // a regular file that states its size
    Stream,  // a pipe, FIFO, device, or a file that states size 0: read it to its end
};

// What a regular file looked like when it was opened; compared after the last
// read to find a file rewritten while it was read.
struct FileStamp {
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // in the system's own units
    std::int64_t changed = 0;
    std::int64_t links = 0;  // its names: fewer once it was removed or renamed over
};

struct Input {
    std::FILE* stream = nullptr;  // binary
    InputKind kind = InputKind::Stream;
    std::int64_t size = 0;  // for Sized only
    FileId id;
    FileStamp stamp;
};

enum class InputResult {
    Opened,
    CannotOpen,    // it cannot be opened, or is a directory
    CannotBuffer,  // opened, but no memory for its stream
};

// Opens `path` for binary reading.
InputResult OpenInput(const char* path, Input* in);

// True unless the input is a regular file whose size, modification time or
// change time differs from when it was opened.
bool InputUnchanged(const Input& in);

// An anonymous binary file for reading and writing, in TMPDIR (or the
// system's temporary directory), gone once closed. Null when none can be made.
std::FILE* OpenScratch();

enum class OpenResult { Opened, CannotOpen, IsInput };

// What the run keeps of the output between the steps: where the text goes
// and how it is put there. Private to output.cpp.
struct OutputState;

struct Output {
    TextSink* text = nullptr;      // takes the text, in the writer's blocks
    OutputState* state = nullptr;  // set by OpenOutput
};

// Prepares to write OutFile. A regular OutFile, or one that does not exist
// yet, gets a new file in its directory (the directory of a symbolic link's
// target) that replaces it only at CommitOutput; OutFile itself is opened
// only to check that it may be written. A regular OutFile that no new file
// can replace (its directory takes none, the rename would widen access, or
// the system refuses the rename) gets a finished text, beside it without a
// name or elsewhere, that CommitOutput copies into it; only where no such
// text can be made at all is it written in place. A device, a FIFO
// or the caller's own descriptor is written as it is. OutFile that is the
// input, by any path or link, is refused before anything is created or
// truncated. Whatever fails, nothing made on the way is left.
//
// A regular OutFile that may be read is compared with the text as the text
// comes: nothing is written while the two agree, and a text that OutFile
// already holds, byte for byte, leaves it untouched (same file, same times),
// so that a build tool sees nothing to rebuild. Once a block is refused,
// every later one is refused too.
OpenResult OpenOutput(const char* path, const Input& input, Output* out);

// Flushes and closes the output and, when replacing, puts the new text in
// OutFile's place: renamed over it, with OutFile's access as it is then, or,
// where the system refuses that rename or that access could not be carried
// over, copied into it; when OutFile already holds the text and was not
// changed while it was compared, leaves it as it is and succeeds. False if
// any of it failed, the close too: call DiscardOutput then. Either way
// nothing of the output is open afterwards.
bool CommitOutput(Output* out);

// After a failed run: a replaced or copied-into OutFile stays as it was and
// the new text is removed; a regular file written in place is emptied once
// any of the text went into it, even when it was its close that failed;
// devices, FIFOs and descriptors are left alone.
void DiscardOutput(Output* out);

}  // namespace platform

#endif
