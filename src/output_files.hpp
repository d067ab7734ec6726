// The file operations under the output policy (output.cpp): what each
// system does to OutFile, its directory and the new text, one step at a
// time. output.cpp decides which steps a run takes and in which order;
// src/posix/ and src/windows/ carry them out with the system's own calls,
// each in the same files, as the policy meets them: outfile.cpp (finding and
// opening OutFile), temporary.cpp (the new text's file), compare.cpp (the
// comparison's reads and turns), replace.cpp (the text put in OutFile's
// place) and copy_in.cpp (what copying a finished text into OutFile needs:
// room, the start, interrupts held off). Every step returns its result and
// its error together.
#ifndef ARRGEN_OUTPUT_FILES_HPP
#define ARRGEN_OUTPUT_FILES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace files {

// ---- open files --------------------------------------------------------------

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

// ---- where OutFile is --------------------------------------------------------

// OutFile's directory and name, once its links are followed, what was seen
// there, and the new text's name beside it while it has one: each system's
// own. One a run; ResetPlace empties it (closing what it holds) for a new
// try and returns it.
struct Place;
Place* ResetPlace();

enum class Kind {
    Missing,  // nothing there yet: a new OutFile
    Regular,  // a regular file
    Through,  // a device, a FIFO, a pipe or the caller's own descriptor: written as it is
    Refused,  // nothing the tool may write: a directory, a link that cannot be read, a thing that
              // cannot be looked at
};

struct Looked {
    Kind kind = Kind::Refused;
    FileId id;            // a regular file's or a device's, where known
    bool writable = true;  // false for a file marked read-only or immutable, an NTFS stream, or a
                           // path that names no file (nothing ends it)
};

// Looks at `path` through any chain of symbolic links, each read relative to
// its own directory, to the file the text is written to.
Looked Look(const char* path, Place* place);

// The name of the file the text goes to, in its directory.
const char* TargetName(const Place* place);

// ---- opening -----------------------------------------------------------------

enum class Outcome {
    Opened,
    CannotOpen,
    IsInput,  // the file opened is the input
    Raced,    // the file is not the one looked at (a rival run renamed its text over it): try again
};

struct Opening {
    Outcome outcome = Outcome::CannotOpen;
    File file;
    bool readable = false;  // OpenExisting: the file may be read too
    FileStamp stamp;        // OpenExisting, when readable: the file as it was opened
};

// A device, FIFO, pipe or descriptor, opened for writing as it is; refused
// when it is the input, a directory, or not what was looked at.
Opening OpenThrough(Place* place, const Input& input);

// The existing regular OutFile, refused unless it may be written, opened to
// compare the new text with it (`readable`) and to read its access. Whether
// it may be written is asked of the system, so that it is opened without the
// right to write: an OutFile that holds the text is never opened for
// writing. One that may not be read is opened for writing at once (on
// Windows, only one whose access list may not be read either).
Opening OpenExisting(Place* place, const Input& input);

// `existing`, the file OpenExisting opened, for writing, and for reading
// where it may be: to write the text in place or copy a finished one into
// it. CannotOpen when OutFile's name holds another file by now.
Opening OpenToWrite(Place* place, const File& existing);

// A new OutFile made by itself, where the directory takes names but removes
// none and no text can be named OutFile later; Raced when one came meanwhile.
Opening CreateNew(Place* place);

// ---- the new text ------------------------------------------------------------

// Which new names OutFile's directory takes.
enum class Names {
    Any,         // names come and go
    AppendOnly,  // names may be made, never removed or replaced (or the directory's flags cannot be
                 // learned): the new text may get no name there but OutFile's
    None,        // no name may be made
};
Names NamesIn(Place* place);

enum class Refusal {
    None,
    NotSupported,  // the system makes no file without a name here
    Exists,        // the name is taken
    NotAllowed,    // the directory takes no new file (no right to, a read-only volume)
    Failed,        // anything else
};

struct Made {
    File file;
    Refusal refusal = Refusal::Failed;
};

// A file without a name beside OutFile, for reading and writing, that can be
// named later; the replacement of an existing OutFile starts with its mode.
Made MakeUnnamed(Place* place, bool replacing);

// A file named `name` beside OutFile, made exclusively, hidden, and removed by
// any ending of the run that the system lets the tool see.
Made MakeNamed(Place* place, const char* name, bool replacing);

// Gives the replacement `text` the access of `existing`, or finds that it has
// it: owner, group or access list, mode. False when that cannot be done
// without widening access; OutFile is then written into instead.
bool GiveAccess(Place* place, const File& existing, const File& text);

enum class Unnamed {
    Kept,     // the text lost its name and stays, to be copied from
    Dropped,  // the system keeps no file without a name there: the text is gone
    Failed,   // its name could not be removed
};
// The text made beside OutFile becomes a finished text to copy from.
Unnamed Unname(Place* place, File* text);

// A file without a name in the temporary directory, for reading and
// writing, that goes with its last handle: a text to be copied into OutFile.
File MakeScratch();

// Empties an open regular file.
bool Truncate(const File& file);

// Cuts an open regular file to `length` bytes and moves its writing position
// (its streams' too) there.
bool CutAt(const File& file, std::uint64_t length);

// Reads up to `length` bytes from offset `at`, fewer only at the end of the
// file: the count, or -1 when the read fails.
std::int64_t ReadAt(const File& file, std::uint64_t at, void* buffer, std::size_t length);

// Writes the first `length` bytes of `from` into `to` at its writing position
// (where its streams write next), and moves that on: in the kernel where it
// copies between files.
bool CopyStart(const File& from, const File& to, std::uint64_t length);

// The size and modification time of an open file, to learn whether anything
// wrote to it since.
FileStamp Stamp(const File& file);

// ---- turns --------------------------------------------------------------------

// Rival runs on one OutFile take turns at it: a run holds a reading turn
// while it compares the text with OutFile (until the two part and the part
// that matched is copied), which other comparisons share, and a writing turn,
// which no other run shares, while it writes OutFile in place or copies a
// finished text into it. Waits until the turn may be had; it goes with
// EndTurn or when `file` is closed. A file system without locks gives every
// run its turn at once; false when the lock fails otherwise.
enum class Turn { Reading, Writing };
bool TakeTurn(const File& file, Turn turn);
void EndTurn(const File& file);

// A seed that differs between processes, even two that start in the same
// clock tick: the clock, the process id and where the stack lies.
std::uint64_t NameSeed();

// Six characters for a name that differ between runs and between tries,
// lower-case letters and digits, so that names that ignore case differ as
// well; `state` is the caller's generator, seeded on first use when 0. The
// same on every system (output_names.cpp).
void RandomSuffix(std::uint64_t* state, char (&suffix)[7]);

// The hidden name a text has beside OutFile, named `target`, while it is
// written: ".out.h.xy12ab", the target's part shortened, between characters,
// to fit any file system's name limit. The same on every system
// (output_names.cpp makes it); false when it does not fit `capacity`.
bool TemporaryName(const char* target, std::uint64_t* suffixes, char* name, std::size_t capacity);

// ---- putting the text in place ------------------------------------------------

enum class Put {
    Done,
    Refused,  // the system refuses to replace OutFile although OutFile may be written (a mount
              // point, a sticky directory and another user's file): copy into it instead
    Failed,
};

// Puts the complete, closed text in OutFile's place, replacing `existing`
// (OutFile, open since the run looked) or, when it is not open, making a new
// OutFile; where there was none when the run looked, one that came since is
// replaced only as a regular file whose access the text can take. A system
// may close `existing` (Windows does, so that no handle of the tool's holds
// the move up); where it stays open, Put::Refused copies into it.
Put Replace(Place* place, const File& text, File* existing, std::uint64_t* suffixes);

// Gives the text without a name OutFile's name: a new OutFile in a directory
// that removes no name.
bool Link(Place* place, const File& text);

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

// Removes the new text's name where it has one and closes `text`; OutFile
// itself, when `text` is OutFile, is never removed.
void Drop(Place* place, File* text);

}  // namespace files
}  // namespace platform

#endif
