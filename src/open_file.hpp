// Operations on an open file, under the output policy (output.cpp): OutFile
// read, cut, stamped and locked through its handle, and the new text written
// and copied. Each system gives them with its own calls, in
// src/posix/compare.cpp and copy_in.cpp, src/windows/compare.cpp and
// copy_in.cpp (and the handle and stream in files.cpp and outfile.cpp). What
// concerns OutFile's directory is in output_place.hpp.
#ifndef ARRGEN_OPEN_FILE_HPP
#define ARRGEN_OPEN_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace files {

// A system's handle on an open file as a number: a descriptor on POSIX, a
// HANDLE on Windows; kNone for none on both.
using Native = std::intptr_t;
constexpr Native kNone = -1;
void CloseNative(Native native);

// Owns one open file: closed when it goes, moved, never copied.
class File {
public:
    File() = default;
    explicit File(Native native) : native_(native) {}
    File(File&& other) noexcept : native_(other.Release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Reset(); }

    bool open() const { return native_ != kNone; }
    Native get() const { return native_; }
    // The file, handed on: this one is then closed.
    File Take() { return File(Release()); }
    Native Release() {
        const Native native = native_;
        native_ = kNone;
        return native;
    }
    void Reset(Native native = kNone) {
        if (native_ != kNone) CloseNative(native_);
        native_ = native;
    }
    void Close() { Reset(); }

private:
    Native native_ = kNone;
};

// A binary stream, unbuffered, that writes `file` through a handle of its
// own: closing the stream leaves `file` open. Null when none can be made.
std::FILE* OpenStream(const File& file);

// A file without a name in the temporary directory, for reading and
// writing, that goes with its last handle: a text to be copied into OutFile.
File MakeScratch();

// ---- reading and cutting -------------------------------------------------------

// Reads up to `length` bytes from offset `at`, fewer only at the end of the
// file: the count, or -1 when the read fails.
std::int64_t ReadAt(const File& file, std::uint64_t at, void* buffer, std::size_t length);

// The size, times and names of an open file, to learn whether anything
// changed it since.
FileStamp Stamp(const File& file);

// Empties an open regular file.
bool Truncate(const File& file);

// Cuts an open regular file to `length` bytes and moves its writing position
// (its streams' too) there.
bool CutAt(const File& file, std::uint64_t length);

// Writes the first `length` bytes of `from` into `to` at its writing position
// (where its streams write next), and moves that on: in the kernel where it
// copies between files.
bool CopyStart(const File& from, const File& to, std::uint64_t length);

// ---- turns --------------------------------------------------------------------

// Rival runs on one OutFile take turns at it: a run holds a reading turn
// while it compares the text with OutFile (until the two part and the part
// that matched is copied), which other comparisons share, and a writing turn,
// which no other run shares, while it writes OutFile in place or copies a
// finished text into it. Waits until the turn may be had; it goes with
// EndTurn or when `file` is closed. A file system without locks gives every
// run its turn at once. False only on POSIX, where the kernel refuses the
// lock for another reason than having none; Windows takes a lock it cannot
// have as a volume without locks, and gives the turn.
enum class Turn { Reading, Writing };
bool TakeTurn(const File& file, Turn turn);
void EndTurn(const File& file);

// ---- copying a finished text into OutFile -------------------------------------

// From HoldInterrupts to LetInterruptsIn an interrupt waits (a signal but
// SIGKILL and SIGSTOP; Ctrl-C, Ctrl-Break, a closing console): the process
// ends of it only after, with what it did meanwhile done whole. Not nested.
void HoldInterrupts();
void LetInterruptsIn();

// Room for `length` bytes in `file`, taken before its bytes are written over,
// so that a full disk fails now rather than part-way; true where the system
// reserves nothing ahead.
bool Reserve(const File& file, std::uint64_t length);

// Moves the writing position of `file` to its start, its bytes kept.
bool Rewind(const File& file);

}  // namespace files
}  // namespace platform

#endif
