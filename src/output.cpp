// How OutFile is written, on every system: what OutFile is, which way the
// text goes there, and how the text is put in place or taken away again. The
// promises are platform.hpp's; the steps are the system's own: OutFile's
// place and what it offers (output_place.hpp), and operations on open files
// (open_file.hpp). Read from the top:
//   Stage, Way, OutputState  a run's state: Comparing, then Writing by one way, then Finished
//                            or Failed
//   the unchanged rule       Holds, one function: when OutFile is left as it is
//   choosing the way         Prepare (what OutFile is), Choose (the way, and the file for the
//                            text), Part (where the text parts from what OutFile holds)
//   the ways                 each way's commit (CommitWay: copying in, replacing) and discard
//                            (DiscardWay)
//   the steps of a run       Take, OpenOutput, CommitOutput, DiscardOutput
// The hidden name beside OutFile, which the systems make, is in
// output_names.cpp.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_place.hpp"
#include "platform.hpp"

namespace platform {

// Where a run is. Comparing (a regular OutFile that may be read: nothing is
// made or written while the text is what OutFile holds), then Writing by one
// way, then Finished or Failed. Failed is final: every block handed in after
// a refusal is refused, and only a discard follows.
enum class Stage { Comparing, Writing, Finished, Failed };

// How the text reaches OutFile, once it is writing.
enum class Way {
    None,     // not chosen yet: comparing
    Through,  // OutFile itself, not a file to replace (a device, a FIFO, a pipe, the caller's own
              // descriptor): left as it is when the run fails
    InPlace,  // OutFile itself, a regular file, where no file for the text can be made anywhere:
              // emptied when the run fails once anything of this run's is in it
    Replace,  // a new file beside OutFile, moved over it (or made its name) at the end
    CopyIn,   // a finished text without a name, beside OutFile or in the temporary directory,
              // copied into OutFile at the end: it cannot be replaced, or not without widening
              // access
    Link,     // a file without a name beside a new OutFile, given OutFile's name at the end: a
              // directory that takes names but removes none
};

// Takes the writer's text and keeps what the run has of OutFile. Until
// OpenOutput has opened it, it refuses every block.
struct OutputState final : TextSink {
    Stage stage = Stage::Failed;
    Way way = Way::None;
    std::FILE* stream = nullptr;  // Writing: binary, unbuffered (the writer buffers), on `text`
    files::File text;             // Writing: what the stream writes, the new text or OutFile itself
    files::File existing;         // OutFile, open since it was looked at: compared, copied into, replaced
    files::Place* place = nullptr;
    files::Offers offers;        // what OutFile's directory offers, once looked at
    std::uint64_t suffixes = 0;  // the generator of the temporary's names

    bool turn = false;          // the run holds its turn at OutFile (TakeTurn), through `existing`
    bool touched = false;       // InPlace: OutFile holds something of this run's
    std::uint64_t matched = 0;  // Comparing: bytes of the text that OutFile holds, none written
    FileStamp held;             // OutFile as the comparison began

    bool Take(const char* bytes, std::size_t length) override;
    bool Holds(const char* bytes, std::size_t length, bool end);
    bool Part();
    bool Fail() {
        stage = Stage::Failed;
        return false;
    }
};

namespace {

OutputState gOutput;  // one output a run

// What OutFile holds, a block at a time, for the comparison; off the stack
// as the other buffers of a run are.
char gHeld[1 << 16];

using files::Outcome;

// OutFile as it was: its size, and its modification and change times (which
// no program can set back), through the same open file, so the same file.
// A change time moved by the loss of a name alone (OutFile removed or
// renamed over, which orders what the run saw before that) is no change of
// its bytes.
bool SameStamp(const FileStamp& now, const FileStamp& then) {
    return now.regular && now.size == then.size && now.modified == then.modified &&
           (now.changed == then.changed || now.links < then.links);
}

}  // namespace

// ---- the unchanged rule -------------------------------------------------------

// An OutFile that holds the text is left untouched, only ever read: the same
// file, the same times, so that a build tool sees nothing to rebuild. It
// holds it when, block by block, its bytes are the text's, it was not changed
// from the start of the comparison to the check of the last block (so that
// at that moment it held the whole text), and, at the end (`end`, with no
// bytes), nothing lies past the text.
//
// A change after the last block's check is ordered after the verdict, as if
// the other program had acted just after the run: a truncation then, or
// OutFile renamed over, removed or replaced meanwhile. A change before it
// fails the run, which cannot tell what OutFile held, and leaves OutFile as
// the other program made it.
bool OutputState::Holds(const char* bytes, std::size_t length, bool end) {
    if (end) {
        char past;
        return files::ReadAt(existing, matched, &past, 1) == 0;
    }
    for (std::size_t done = 0; done < length;) {
        const std::size_t part = length - done < sizeof gHeld ? length - done : sizeof gHeld;
        if (files::ReadAt(existing, matched + done, gHeld, part) != static_cast<std::int64_t>(part)) return false;
        if (std::memcmp(gHeld, bytes + done, part) != 0) return false;
        done += part;
    }
    return SameStamp(files::Stamp(existing), held);
}

// ---- choosing the way ---------------------------------------------------------

namespace {

// The run writes by `way` from now on, through a stream on `text`.
Outcome Start(OutputState* state, files::File text, Way way) {
    state->stream = files::OpenStream(text);
    if (state->stream == nullptr) return Outcome::CannotOpen;
    state->text = text.Take();
    state->way = way;
    state->stage = Stage::Writing;
    return Outcome::Opened;
}

// OutFile itself takes the text, in the run's writing turn from start to
// end, so that rival runs in place write one after another. A new OutFile,
// or one that was not compared, is emptied first; one that was compared is
// cut where the two part (Part).
Outcome StartInPlace(OutputState* state, files::File file, bool compared) {
    if (!files::TakeTurn(file, files::Turn::Writing)) return Outcome::CannotOpen;
    if (!compared) {
        if (!files::Truncate(file)) return Outcome::CannotOpen;
        state->touched = true;
    }
    return Start(state, file.Take(), Way::InPlace);
}

// A file for the new text beside OutFile: without a name where the system
// makes one, so that not even a kill leaves it behind; otherwise under a
// hidden name. In a directory that removes no name, a name would stay for
// good: none is made there.
files::Made MakeBeside(OutputState* state, bool replacing, bool appendOnly) {
    if (state->offers.makeUnnamed != nullptr) {
        files::Made made = state->offers.makeUnnamed(state->place, replacing);
        if (made.refusal != files::Refusal::NotSupported) return made;
    }
    if (appendOnly) return files::Made{files::File(), files::Refusal::NotAllowed};
    files::Made made;
    for (int tries = 0; tries < 100; ++tries) {
        char name[256];
        if (!files::TemporaryName(files::TargetName(state->place), &state->suffixes, name, sizeof name)) break;
        made = files::MakeNamed(state->place, name, replacing);
        if (made.refusal != files::Refusal::Exists) return made;
    }
    return files::Made{files::File(), files::Refusal::Failed};
}

// The way the text goes, chosen once the run knows that OutFile will not
// hold the text (at once, or at the first difference), and the file it is
// written to.
Outcome Choose(OutputState* state) {
    const bool exists = state->existing.open();

    // A new file beside it, for the text.
    const files::Offers& offers = state->offers;
    if (offers.names == files::Names::None) return Outcome::CannotOpen;
    const bool appendOnly = offers.names == files::Names::AppendOnly;
    files::Made made = MakeBeside(state, exists, appendOnly);
    // A directory that takes no new file may still hold a writable OutFile.
    if (!made.file.open() && made.refusal != files::Refusal::NotAllowed) return Outcome::CannotOpen;

    if (!exists) {
        // A new OutFile: the new file renamed or linked as it, or, where the
        // directory takes a name but removes none and no file without a name
        // can be made, OutFile made by itself and written in place.
        if (made.file.open()) return Start(state, made.file.Take(), appendOnly ? Way::Link : Way::Replace);
        if (!appendOnly || offers.createNew == nullptr) return Outcome::CannotOpen;
        files::Opening created = offers.createNew(state->place);
        if (created.outcome != Outcome::Opened) return created.outcome;
        return StartInPlace(state, created.file.Take(), false);
    }

    // The replacement must have OutFile's access as it is now, or it would
    // widen it; it is checked again at the replace.
    if (made.file.open() && !appendOnly && files::GiveAccess(state->place, state->existing, made.file)) {
        return Start(state, made.file.Take(), Way::Replace);
    }

    // OutFile is written into, from a finished text that never needs a name:
    // the one made beside it loses its name where the place keeps such a
    // file, or goes, and one is made elsewhere.
    if (made.file.open()) {
        if (offers.unname == nullptr) {
            files::Drop(state->place, &made.file);
        } else if (!offers.unname(state->place, &made.file)) {
            return Outcome::CannotOpen;
        }
    }
    if (!made.file.open()) made.file = files::MakeScratch();
    if (made.file.open()) return Start(state, made.file.Take(), Way::CopyIn);

    // No room for the text anywhere but OutFile itself, written through a
    // handle of its own; the one it was compared through ends its reading
    // turn and goes first, so that the writing turn waits for no lock of
    // this run's and no close of another handle ends it.
    files::Opening writer = files::OpenToWrite(state->place, state->existing);
    if (writer.outcome != Outcome::Opened) return Outcome::CannotOpen;
    if (state->turn) files::EndTurn(state->existing);
    state->turn = false;
    state->existing.Close();
    return StartInPlace(state, writer.file.Take(), state->stage == Stage::Comparing);
}

Outcome Prepare(const char* path, const Input& input, OutputState* state) {
    // What OutFile is, once its links are followed.
    const files::Looked looked = files::Look(path, state->place);
    if (looked.kind == files::Kind::Refused) return Outcome::CannotOpen;
    // Before anything is opened: opening a FIFO that is the input for
    // writing would wait for a reader forever.
    if (SameFile(looked.id, input.id)) return Outcome::IsInput;
    // Devices, FIFOs, pipes and descriptors are written through.
    if (looked.kind == files::Kind::Through) {
        files::Opening through = files::OpenThrough(state->place, input);
        if (through.outcome != Outcome::Opened) return through.outcome;
        return Start(state, through.file.Take(), Way::Through);
    }
    // What may not be written is refused before anything is made.
    if (!looked.writable) return Outcome::CannotOpen;
    state->offers = files::OffersOf(state->place);

    // The existing OutFile, refused unless it may be written. Where it may be
    // read, the text is compared with it first, in the run's reading turn,
    // so that no rival copies into OutFile meanwhile, and nothing is made
    // until the two differ.
    if (looked.kind == files::Kind::Regular) {
        files::Opening existing = files::OpenExisting(state->place, input);
        if (existing.outcome != Outcome::Opened) return existing.outcome;
        state->existing = existing.file.Take();
        if (existing.readable) {
            state->turn = files::TakeTurn(state->existing, files::Turn::Reading);
            if (!state->turn) return Outcome::CannotOpen;
            state->held = files::Stamp(state->existing);  // as a rival may have left it meanwhile
            state->stage = Stage::Comparing;
            return Outcome::Opened;
        }
    }
    return Choose(state);
}

}  // namespace

// The text parts from OutFile after `matched` bytes: the way is chosen now,
// the part that matched goes into the text after all, and the comparison
// ends. OutFile written in place holds that part already and is cut there,
// once it is seen unchanged: never after a text that another program emptied
// or wrote meanwhile. A text of its own is given it from OutFile, and the
// run's reading turn ends. Rival runs wait for their turn, so OutFile changes
// meanwhile only where the file system keeps no locks or a program that is
// not a run writes it: the run then fails, rather than put together a text
// from two.
bool OutputState::Part() {
    if (Choose(this) != Outcome::Opened) return false;
    if (way == Way::InPlace) {
        // What matched stays in OutFile: only as this run saw it. With none
        // matched, nothing of OutFile's is kept, whatever a rival left.
        if (matched > 0 && !SameStamp(files::Stamp(text), held)) return false;
        if (!files::CutAt(text, matched)) return false;
        touched = true;
        return true;
    }
    // Nothing went through the stream yet: the text's own handle writes the
    // start, and the stream goes on from there.
    if (matched > 0 && !files::CopyStart(existing, text, matched)) return false;
    const FileStamp now = files::Stamp(existing);
    if (turn) files::EndTurn(existing);
    turn = false;
    return matched == 0 || SameStamp(now, held);
}

// ---- the ways -----------------------------------------------------------------

namespace {

// The text without a name, to be copied from, where the place keeps one.
bool Unnamed(OutputState* state) {
    return state->offers.unname != nullptr && state->offers.unname(state->place, &state->text);
}

// Closes everything the output holds; removes nothing.
void Release(OutputState* state) {
    state->text.Close();
    state->existing.Close();
    state->place = files::ResetPlace();
}

// Interrupts wait for the end of the scope.
class InterruptsHeld {
public:
    InterruptsHeld() { files::HoldInterrupts(); }
    ~InterruptsHeld() { files::LetInterruptsIn(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// ---- copying in

// The finished text copied into OutFile, through a handle that may write it,
// opened only now, in the run's writing turn and with interrupts held off.
// The room is reserved first, so that a full disk fails before the old text
// is touched; then the text goes over the old one from the start and the
// rest is cut off. A copy that fails part-way empties OutFile rather than
// leave a new start on an old end. Once it is complete nothing undoes it:
// the run has succeeded.
bool CopyIntoOutFile(OutputState* state) {
    files::Opening writer = files::OpenToWrite(state->place, state->existing);
    if (writer.outcome != Outcome::Opened) return false;
    const FileStamp text = files::Stamp(state->text);
    const auto size = static_cast<std::uint64_t>(text.size);
    const InterruptsHeld held;
    const bool turn = text.regular && files::TakeTurn(writer.file, files::Turn::Writing);
    bool copied = turn && files::Reserve(writer.file, size) && files::Rewind(writer.file);
    if (copied) {
        copied = files::CopyStart(state->text, writer.file, size) && files::CutAt(writer.file, size);
        if (!copied) files::Truncate(writer.file);  // best effort: the run fails either way
    }
    if (turn) files::EndTurn(writer.file);  // at once: a close may let a lock go only later
    writer.file.Close();
    return copied;
}

// ---- replacing

// The new text takes OutFile's place. Its access is taken again from OutFile
// as it is now, so that a change made since the way was chosen (in the wait
// for a rival's turn, or while the text was written) is kept and never
// widened. Where it cannot be given, or the system refuses the move, the
// text is copied into OutFile instead.
bool CommitReplace(OutputState* state) {
    const bool replacing = state->existing.open();
    if (replacing && !files::GiveAccess(state->place, state->existing, state->text)) {
        return Unnamed(state) && CopyIntoOutFile(state);
    }
    switch (files::Replace(state->place, state->text, &state->existing, &state->suffixes)) {
    case files::Put::Done:
        return true;
    case files::Put::Refused:
        // Copied in instead: the text needs its name no more.
        return state->existing.open() && Unnamed(state) && CopyIntoOutFile(state);
    case files::Put::Failed:
        break;
    }
    return false;
}

// Puts the closed, complete text where the way says.
bool CommitWay(OutputState* state) {
    switch (state->way) {
    case Way::None:  // never: a run that writes has a way
        return false;
    case Way::Through:
    case Way::InPlace:
        return true;
    case Way::Link:
        return state->offers.link != nullptr && state->offers.link(state->place, state->text);
    case Way::CopyIn:
        return CopyIntoOutFile(state);
    case Way::Replace:
        return CommitReplace(state);
    }
    return false;
}

// Takes away what the way made. OutFile written in place is emptied once it
// holds anything of this run's, whatever failed: a write, the close, or the
// run itself; while nothing of this run's was written, it stays as it was.
// Every other way made a file of its own, which goes; OutFile stays.
void DiscardWay(OutputState* state) {
    if (state->way == Way::InPlace && state->text.open() && state->touched) files::Truncate(state->text);
    files::Drop(state->place, &state->text);
}

}  // namespace

// ---- the steps of a run --------------------------------------------------------

bool OutputState::Take(const char* bytes, std::size_t length) {
    switch (stage) {
    case Stage::Comparing:
        if (Holds(bytes, length, false)) {
            matched += length;
            return true;
        }
        if (!Part()) return Fail();
        break;
    case Stage::Writing:
        break;
    case Stage::Finished:
    case Stage::Failed:
        return false;
    }
    return std::fwrite(bytes, 1, length, stream) == length || Fail();
}

OpenResult OpenOutput(const char* path, const Input& input, Output* out) {
    out->state = &gOutput;
    // A rival run that renames its text over OutFile between the look and
    // the open is waited out: its text is replaced as any other.
    for (int tries = 0;; ++tries) {
        gOutput = OutputState{};
        gOutput.place = files::ResetPlace();
        const Outcome outcome = Prepare(path, input, &gOutput);
        if (outcome == Outcome::Opened) {
            out->text = &gOutput;
            return OpenResult::Opened;
        }
        // Whatever was made on the way is gone again.
        DiscardOutput(out);
        if (outcome == Outcome::IsInput) return OpenResult::IsInput;
        if (outcome == Outcome::CannotOpen || tries == 8) return OpenResult::CannotOpen;
    }
}

bool CommitOutput(Output* out) {
    OutputState* state = out->state;
    if (state->stage == Stage::Comparing) {
        if (state->Holds(nullptr, 0, true)) {
            // Left as it is: nothing was made.
            state->stage = Stage::Finished;
            Release(state);
            return true;
        }
        // OutFile holds more than the text: the text is written after all.
        if (!state->Part()) return state->Fail();
    }
    if (state->stage != Stage::Writing) return false;
    if (std::fflush(state->stream) != 0 || std::ferror(state->stream)) return state->Fail();
    // The stream is closed, and its last error known, before OutFile
    // changes: a text whose close fails never reaches OutFile.
    const bool closed = std::fclose(state->stream) == 0;
    state->stream = nullptr;
    if (!closed || !CommitWay(state)) return state->Fail();
    state->stage = Stage::Finished;
    Release(state);
    return true;
}

void DiscardOutput(Output* out) {
    OutputState* state = out->state;
    if (state == nullptr) return;
    if (state->stream != nullptr) std::fclose(state->stream);  // best effort: the run fails either way
    state->stream = nullptr;
    if (state->stage != Stage::Finished) DiscardWay(state);
    state->stage = Stage::Failed;
    Release(state);
}

}  // namespace platform
