// How OutFile is written, on every system: what OutFile is, which way the
// text goes there, and how the text is put in place or taken away again. The
// promises are platform.hpp's; the steps are the system's own file
// operations (output_files.hpp). Read from the top:
//   Mode, OutputState    the ways a text reaches OutFile, and a run's state
//   the ladder           which way: OutFile looked at, a file for the text made
//   the comparison       the text held against OutFile until the two part
//   copying in           a finished text copied into OutFile itself
//   the steps of a run   OpenOutput, CommitOutput, DiscardOutput
// The hidden name beside OutFile, which the systems make, is in
// output_names.cpp.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_files.hpp"
#include "platform.hpp"

namespace platform {

// How the text reaches OutFile.
enum class Mode {
    Pending,       // nothing made yet: the text is compared with OutFile, and its way is chosen
                   // (below) at the first difference, so that an OutFile that holds the text is
                   // only ever read
    WriteThrough,  // OutFile itself, not a file to replace (a device, a FIFO, a pipe, the caller's
                   // own descriptor): left as it is when the run fails
    InPlace,       // OutFile itself, a regular file, where no file for the text can be made
                   // anywhere: emptied when the run fails
    Replace,       // a new file beside OutFile, moved over it (or made its name) at the end
    CopyIn,        // a finished text without a name, beside OutFile or in the temporary directory,
                   // copied into OutFile at the end: it cannot be replaced, or not without widening
                   // access
    Link,          // a file without a name beside a new OutFile, given OutFile's name at the end:
                   // a directory that takes names but removes none
};

// Takes the writer's text. While every byte so far is what OutFile already
// holds, nothing is written: the text is only compared. At the first
// difference the part held back is written after all, and the rest goes
// straight to the stream.
struct OutputState final : TextSink {
    Mode mode = Mode::Pending;
    std::FILE* stream = nullptr;  // binary, unbuffered (the writer buffers), on `text`
    files::File text;             // what the stream writes: the new text, or OutFile itself
    files::File existing;         // OutFile, open to be compared with, while it may still be copied into
    files::Place* place = nullptr;
    std::uint64_t suffixes = 0;  // the generator of the temporary's names

    bool readable = false;      // OutFile may be read: the text is compared with it
    bool comparing = false;     // no byte of the text differed from OutFile yet
    bool turn = false;          // the run holds its turn at OutFile (TakeTurn)
    bool deferred = false;      // the comparison began before the text's way was chosen
    bool touched = false;       // OutFile, written in place, holds anything of this run's
    std::uint64_t matched = 0;  // bytes of the text that OutFile holds, none of them written yet
    FileStamp held;             // OutFile as it was opened

    bool Take(const char* bytes, std::size_t length) override;
    // OutFile itself: the file the text is compared with.
    const files::File& Old() const { return mode == Mode::InPlace ? text : existing; }
    bool Holds(const char* bytes, std::size_t length);
    bool Diverge();
    bool Unchanged(const FileStamp& now) const;
    files::Outcome Settle();
};

namespace {

OutputState gOutput;  // one output a run

// What OutFile holds, a block at a time, for the comparison; off the stack
// as the other buffers of a run are.
char gHeld[1 << 16];

// ---- the ladder --------------------------------------------------------------

// Prepare's outcome; Raced is tried again.
using files::Outcome;

// The text goes to `text` from now on, the way `mode` says: compared first
// with an existing OutFile that may be read. The comparison is made in the
// run's turn at OutFile, so that no rival copies into OutFile meanwhile: what
// matched is then exactly what this run's text starts with.
Outcome Start(OutputState* state, files::File text, Mode mode) {
    state->stream = files::OpenStream(text);
    if (state->stream == nullptr) return Outcome::CannotOpen;
    state->text = text.Take();
    state->mode = mode;
    state->comparing = state->readable && mode != Mode::WriteThrough && mode != Mode::Link;
    if (state->comparing && mode != Mode::InPlace && !state->turn) {
        state->turn = files::TakeTurn(state->existing, files::Turn::Reading);
        if (!state->turn) return Outcome::CannotOpen;
        state->held = files::Stamp(state->existing);  // as a rival may have left it meanwhile
    }
    return Outcome::Opened;
}

// OutFile itself takes the text, in the run's turn from start to end, so that
// rival runs in place write one after another: emptied first, unless the text
// is compared with it (it is then cut where the two part).
Outcome StartInPlace(OutputState* state, files::File file, bool existed) {
    state->turn = files::TakeTurn(file, files::Turn::Writing);
    if (!state->turn) return Outcome::CannotOpen;
    // As a rival may have left it meanwhile; a comparison that began before
    // keeps what it saw, so that a change since fails the run.
    if (!state->deferred) state->held = files::Stamp(file);
    if (!(existed && state->readable)) {
        if (!files::Truncate(file)) return Outcome::CannotOpen;
        state->touched = true;
    }
    return Start(state, file.Take(), Mode::InPlace);
}

// A file for the new text beside OutFile: without a name where the system
// makes one, so that not even a kill leaves it behind; otherwise under a
// hidden name. In a directory that removes no name, a name would stay for
// good: none is made there.
files::Made MakeBeside(OutputState* state, bool replacing, bool appendOnly) {
    files::Made made = files::MakeUnnamed(state->place, replacing);
    if (made.refusal != files::Refusal::NotSupported) return made;
    if (appendOnly) return files::Made{files::File(), files::Refusal::NotAllowed};
    for (int tries = 0; tries < 100; ++tries) {
        char name[256];
        if (!files::TemporaryName(files::TargetName(state->place), &state->suffixes, name, sizeof name)) break;
        made = files::MakeNamed(state->place, name, replacing);
        if (made.refusal != files::Refusal::Exists) return made;
    }
    return files::Made{files::File(), files::Refusal::Failed};
}

Outcome Prepare(const char* path, const Input& input, Output* out) {
    OutputState* state = out->state;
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
        return Start(state, through.file.Take(), Mode::WriteThrough);
    }
    // What may not be written is refused before anything is made.
    if (!looked.writable) return Outcome::CannotOpen;

    // The existing OutFile, refused unless it may be written. Where it may be
    // read, the text is compared with it first, in the run's reading turn,
    // and nothing is made until the two differ.
    if (looked.kind == files::Kind::Regular) {
        files::Opening existing = files::OpenExisting(state->place, input);
        if (existing.outcome != Outcome::Opened) return existing.outcome;
        state->existing = existing.file.Take();
        state->readable = existing.readable;
        if (state->readable) {
            state->turn = files::TakeTurn(state->existing, files::Turn::Reading);
            if (!state->turn) return Outcome::CannotOpen;
            state->held = files::Stamp(state->existing);  // as a rival may have left it meanwhile
            state->deferred = true;
            state->comparing = true;
            return Outcome::Opened;
        }
    }
    return state->Settle();
}

}  // namespace

// The way the text goes, chosen once the run knows that OutFile will not
// hold the text (at once, or at the first difference), and the file it is
// written to.
Outcome OutputState::Settle() {
    OutputState* state = this;
    const bool exists = existing.open();

    // A new file beside it, for the text.
    const files::Names names = files::NamesIn(state->place);
    if (names == files::Names::None) return Outcome::CannotOpen;
    const bool appendOnly = names == files::Names::AppendOnly;
    files::Made made = MakeBeside(state, exists, appendOnly);
    // A directory that takes no new file may still hold a writable OutFile.
    if (!made.file.open() && made.refusal != files::Refusal::NotAllowed) return Outcome::CannotOpen;

    if (!exists) {
        // A new OutFile: the new file renamed or linked as it, or, where the
        // directory takes a name but removes none and no file without a name
        // can be made, OutFile made by itself and written in place.
        if (made.file.open()) return Start(state, made.file.Take(), appendOnly ? Mode::Link : Mode::Replace);
        if (!appendOnly) return Outcome::CannotOpen;
        files::Opening created = files::CreateNew(state->place);
        if (created.outcome != Outcome::Opened) return created.outcome;
        return StartInPlace(state, created.file.Take(), false);
    }

    // The replacement must have OutFile's access, or it would widen it.
    if (made.file.open() && !appendOnly && files::GiveAccess(state->place, state->existing, made.file)) {
        return Start(state, made.file.Take(), Mode::Replace);
    }

    // OutFile is written into, from a finished text that never needs a name:
    // the one made beside it loses its name, or one is made elsewhere.
    if (made.file.open()) {
        const files::Unnamed unnamed = files::Unname(state->place, &made.file);
        if (unnamed == files::Unnamed::Failed) return Outcome::CannotOpen;
    }
    if (!made.file.open()) made.file = files::MakeScratch();
    if (made.file.open()) return Start(state, made.file.Take(), Mode::CopyIn);

    // No room for the text anywhere but OutFile itself, written through a
    // handle of its own; the one it was compared through ends its reading
    // turn and goes first, so that the writing turn waits for no lock of
    // this run's and no close of another handle ends it.
    files::Opening writer = files::OpenToWrite(state->place, state->existing);
    if (writer.outcome != Outcome::Opened) return Outcome::CannotOpen;
    if (state->turn) files::EndTurn(state->existing);
    state->turn = false;
    state->existing.Close();
    return StartInPlace(state, writer.file.Take(), true);
}

namespace {

// Closes everything the output holds; removes nothing.
void Release(OutputState* state) {
    state->text.Close();
    state->existing.Close();
    state->place = files::ResetPlace();
}

}  // namespace

// ---- the comparison ---------------------------------------------------------

// OutFile holds `bytes` where the text has come to. Reads no more of it than
// the text's length.
bool OutputState::Holds(const char* bytes, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const std::size_t part = length - done < sizeof gHeld ? length - done : sizeof gHeld;
        if (files::ReadAt(Old(), matched + done, gHeld, part) != static_cast<std::int64_t>(part)) return false;
        if (std::memcmp(gHeld, bytes + done, part) != 0) return false;
        done += part;
    }
    return true;
}

// The text parts from OutFile after `matched` bytes: its way is chosen now if
// it was not yet, the part that matched is written after all, and the
// comparison ends. OutFile written in place holds them already
// and is cut there, once it is seen as it was opened: never after a text
// that another program emptied or wrote meanwhile. A text of its own is
// given them from OutFile, and the run's reading turn ends. Rival runs wait
// for their turn, so OutFile changes meanwhile only where the file system
// keeps no locks or a program that is not a run writes it: the run then
// fails, rather than put together a text from two.
bool OutputState::Diverge() {
    if (mode == Mode::Pending && Settle() != Outcome::Opened) {
        comparing = false;
        return false;
    }
    comparing = false;
    if (mode == Mode::InPlace) {
        // What matched stays in OutFile: only as this run saw it. With none
        // matched, nothing of OutFile's is kept, whatever a rival left.
        if ((matched > 0 && !Unchanged(files::Stamp(text))) || !files::CutAt(text, matched)) return false;
        touched = true;
        return true;
    }
    // Nothing went through the stream yet: the text's own handle writes the
    // start, and the stream goes on from there.
    if (matched > 0 && !files::CopyStart(existing, text, matched)) return false;
    const FileStamp now = files::Stamp(existing);
    if (turn) files::EndTurn(existing);
    turn = false;
    return matched == 0 || Unchanged(now);
}

// OutFile is as it was opened: its size, and its modification and change
// times (which no program can set back).
bool OutputState::Unchanged(const FileStamp& now) const {
    return now.regular && now.size == held.size && now.modified == held.modified && now.changed == held.changed;
}

bool OutputState::Take(const char* bytes, std::size_t length) {
    if (comparing) {
        if (Holds(bytes, length)) {
            matched += length;
            return true;
        }
        if (!Diverge()) return false;
    }
    return std::fwrite(bytes, 1, length, stream) == length;
}

// ---- copying in -----------------------------------------------------------------

namespace {

// Interrupts wait for the end of the scope.
class InterruptsHeld {
public:
    InterruptsHeld() { files::HoldInterrupts(); }
    ~InterruptsHeld() { files::LetInterruptsIn(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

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

// OutFile holds the whole text and nothing past it: it stays as it is, and
// what was made for the text goes.
bool LeaveAsItIs(OutputState* state) {
    char past;
    if (files::ReadAt(state->Old(), state->matched, &past, 1) != 0) return false;
    if (state->stream != nullptr) std::fclose(state->stream);  // nothing was written through it
    state->stream = nullptr;
    files::Drop(state->place, &state->text);
    Release(state);
    return true;
}

}  // namespace

// ---- the steps of a run --------------------------------------------------------

OpenResult OpenOutput(const char* path, const Input& input, Output* out) {
    out->state = &gOutput;
    // A rival run that renames its text over OutFile between the look and
    // the open is waited out: its text is replaced as any other.
    for (int tries = 0;; ++tries) {
        gOutput = OutputState{};
        gOutput.place = files::ResetPlace();
        const Outcome outcome = Prepare(path, input, out);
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
    if (state->comparing) {
        if (LeaveAsItIs(state)) return true;
        // OutFile holds more than the text: the text is written after all.
        if (!state->Diverge()) return false;
    }
    if (std::fflush(state->stream) != 0 || std::ferror(state->stream)) return false;
    // The stream is closed, and its last error known, before OutFile
    // changes: a text whose close fails never reaches OutFile.
    const bool closed = std::fclose(state->stream) == 0;
    state->stream = nullptr;
    if (!closed) return false;

    bool done = true;
    switch (state->mode) {
    case Mode::Pending:  // settled by the Diverge above
    case Mode::WriteThrough:
    case Mode::InPlace:
        break;
    case Mode::Link:
        done = files::Link(state->place, state->text);
        break;
    case Mode::CopyIn:
        done = CopyIntoOutFile(state);
        break;
    case Mode::Replace:
        switch (files::Replace(state->place, state->text, &state->existing, &state->suffixes)) {
        case files::Put::Done:
            break;
        case files::Put::Refused:
            // Copied in instead: the text needs its name no more.
            done = state->existing.open() && files::Unname(state->place, &state->text) == files::Unnamed::Kept &&
                   CopyIntoOutFile(state);
            break;
        case files::Put::Failed:
            done = false;
            break;
        }
        break;
    }
    if (done) Release(state);
    return done;
}

void DiscardOutput(Output* out) {
    OutputState* state = out->state;
    if (state == nullptr) return;
    if (state->stream != nullptr) std::fclose(state->stream);  // best effort: the run fails either way
    state->stream = nullptr;
    // OutFile written in place is emptied, whatever failed: a write, the
    // close, or the run itself; while nothing of this run's was written, it
    // stays as it was.
    if (state->mode == Mode::InPlace && state->text.open() && state->touched) files::Truncate(state->text);
    files::Drop(state->place, &state->text);
    Release(state);
}

}  // namespace platform
