// OutFile's place, under the output policy (output.cpp): its directory and
// name once links are followed, what is there, what the directory offers a
// new text (as data: Offers), and the few steps that make, name, replace and
// remove files there. output.cpp decides which steps a run takes and in
// which order; src/posix/ and src/windows/ carry them out with the system's
// own calls, in the same files on both: outfile.cpp (finding and opening
// OutFile), temporary.cpp (the new text's file), replace.cpp (the text put
// in OutFile's place). Operations on a file once it is open are in
// open_file.hpp. Every step returns its result and its error together.
#ifndef ARRGEN_OUTPUT_PLACE_HPP
#define ARRGEN_OUTPUT_PLACE_HPP

#include <cstddef>
#include <cstdint>

#include "open_file.hpp"
#include "platform.hpp"

namespace platform {
namespace files {

// OutFile's directory and name, once its links are followed, what was seen
// there, and the new text's name beside it while it has one: each system's
// own. One a run; ResetPlace empties it (closing what it holds) for a new
// try and returns it.
struct Place;
Place* ResetPlace();

// ---- what is there ------------------------------------------------------------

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

// ---- opening what is there -----------------------------------------------------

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

// ---- what the directory offers ------------------------------------------------

// Which new names OutFile's directory takes.
enum class Names {
    Any,         // names come and go
    AppendOnly,  // names may be made, never removed or replaced (or the directory's flags cannot be
                 // learned): the new text may get no name there but OutFile's
    None,        // no name may be made
};

enum class Refusal {
    None,
    NotSupported,  // the volume makes no file without a name here
    Exists,        // the name is taken
    NotAllowed,    // the directory takes no new file (no right to, a read-only volume)
    Failed,        // anything else
};

struct Made {
    File file;
    Refusal refusal = Refusal::Failed;
};

// What OutFile's directory offers a new text, as the system finds it once
// the run has looked: which names it takes, and the steps that only some
// systems have, each null where this one has none. A step that is there may
// still be refused by the volume when it is taken (a file system without
// files without a name says NotSupported).
struct Offers {
    Names names = Names::None;
    // A file without a name beside OutFile, for reading and writing, that can
    // be named later; the replacement of an existing OutFile starts with its
    // mode.
    Made (*makeUnnamed)(Place* place, bool replacing) = nullptr;
    // The text made beside OutFile loses its name and stays, open, to be
    // copied from. False when its name could not be removed.
    bool (*unname)(Place* place, File* text) = nullptr;
    // Gives the text without a name OutFile's name: a new OutFile in a
    // directory that removes no name.
    bool (*link)(Place* place, const File& text) = nullptr;
    // A new OutFile made by itself, where the directory takes names but
    // removes none and no text can be named OutFile later; Raced when one
    // came meanwhile.
    Opening (*createNew)(Place* place) = nullptr;
};
Offers OffersOf(Place* place);

// ---- the new text -------------------------------------------------------------

// A file named `name` beside OutFile, made exclusively, hidden, and removed by
// any ending of the run that the system lets the tool see.
Made MakeNamed(Place* place, const char* name, bool replacing);

// Gives the replacement `text` the access of `existing` as it is now, or
// finds that it has it: owner, group or access list, mode. False when that
// cannot be done without widening access; OutFile is then written into
// instead.
bool GiveAccess(Place* place, const File& existing, const File& text);

// Removes the new text's name where it has one and closes `text`; OutFile
// itself, when `text` is OutFile, is never removed.
void Drop(Place* place, File* text);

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

// ---- the hidden name ----------------------------------------------------------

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

}  // namespace files
}  // namespace platform

#endif
