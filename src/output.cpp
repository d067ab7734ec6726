// How OutFile is written, on every system: what OutFile is, which way the
// text goes there, and how the text is put in place or taken away again. The
// promises are platform.hpp's; the steps are the system's own file
// operations (output_files.hpp). Read from the top: the ladder, then commit
// and discard.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_files.hpp"
#include "platform.hpp"

namespace platform {

// How the text reaches OutFile.
enum class Mode {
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

struct OutputState {
    Mode mode = Mode::Replace;
    files::File text;      // what the stream writes: the new text, or OutFile itself
    files::File existing;  // OutFile, open for writing, while it may still be copied into
    files::Place* place = nullptr;
    std::uint64_t suffixes = 0;  // the generator of the temporary's names
};

namespace {

OutputState gOutput;  // one output a run

// ---- the ladder --------------------------------------------------------------

// Prepare's outcome; Raced is tried again.
using files::Outcome;

// The text goes to `text` from now on, the way `mode` says.
Outcome Start(files::File text, Mode mode, Output* out) {
    out->stream = files::OpenStream(text);
    if (out->stream == nullptr) return Outcome::CannotOpen;
    out->state->text = text.Take();
    out->state->mode = mode;
    return Outcome::Opened;
}

Outcome StartInPlace(files::File file, Output* out) {
    if (!files::Truncate(file)) return Outcome::CannotOpen;
    return Start(file.Take(), Mode::InPlace, out);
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
        return Start(through.file.Take(), Mode::WriteThrough, out);
    }
    // What may not be written is refused before anything is made.
    if (!looked.writable) return Outcome::CannotOpen;

    // The existing OutFile, opened to learn that it may be written.
    const bool exists = looked.kind == files::Kind::Regular;
    if (exists) {
        files::Opening existing = files::OpenExisting(state->place, input);
        if (existing.outcome != Outcome::Opened) return existing.outcome;
        state->existing = existing.file.Take();
    }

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
        if (made.file.open()) return Start(made.file.Take(), appendOnly ? Mode::Link : Mode::Replace, out);
        if (!appendOnly) return Outcome::CannotOpen;
        files::Opening created = files::CreateNew(state->place);
        if (created.outcome != Outcome::Opened) return created.outcome;
        return StartInPlace(created.file.Take(), out);
    }

    // The replacement must have OutFile's access, or it would widen it.
    if (made.file.open() && !appendOnly && files::GiveAccess(state->place, state->existing, made.file)) {
        files::ReadyToReplace(&state->existing);
        return Start(made.file.Take(), Mode::Replace, out);
    }

    // OutFile is written into, from a finished text that never needs a name:
    // the one made beside it loses its name, or one is made elsewhere.
    if (made.file.open()) {
        const files::Unnamed unnamed = files::Unname(state->place, &made.file);
        if (unnamed == files::Unnamed::Failed) return Outcome::CannotOpen;
    }
    if (!made.file.open()) made.file = files::MakeScratch();
    if (made.file.open()) return Start(made.file.Take(), Mode::CopyIn, out);

    // No room for the text anywhere but OutFile itself.
    return StartInPlace(state->existing.Take(), out);
}

// Closes everything the output holds; removes nothing.
void Release(OutputState* state) {
    state->text.Close();
    state->existing.Close();
    state->place = files::ResetPlace();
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
        if (outcome == Outcome::Opened) return OpenResult::Opened;
        // Whatever was made on the way is gone again.
        DiscardOutput(out);
        if (outcome == Outcome::IsInput) return OpenResult::IsInput;
        if (outcome == Outcome::CannotOpen || tries == 8) return OpenResult::CannotOpen;
    }
}

bool CommitOutput(Output* out) {
    OutputState* state = out->state;
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    // The stream is closed, and its last error known, before OutFile
    // changes: a text whose close fails never reaches OutFile.
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    if (!closed) return false;

    bool done = true;
    switch (state->mode) {
    case Mode::WriteThrough:
    case Mode::InPlace:
        break;
    case Mode::Link:
        done = files::Link(state->place, state->text);
        break;
    case Mode::CopyIn:
        done = files::CopyInto(state->text, &state->existing);
        break;
    case Mode::Replace:
        switch (files::Replace(state->place, state->text, state->existing.open(), &state->suffixes)) {
        case files::Put::Done:
            break;
        case files::Put::Refused:
            // Copied in instead: the text needs its name no more.
            done = files::Unname(state->place, &state->text) == files::Unnamed::Kept &&
                   files::CopyInto(state->text, &state->existing);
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
    if (out->stream != nullptr) std::fclose(out->stream);  // best effort: the run fails either way
    out->stream = nullptr;
    // OutFile written in place is emptied, whatever failed: a write, the
    // close, or the run itself.
    if (state->mode == Mode::InPlace && state->text.open()) files::Truncate(state->text);
    files::Drop(state->place, &state->text);
    Release(state);
}

// ---- names ---------------------------------------------------------------------

namespace files {

namespace {

// How much of `name` fits in `limit` bytes without splitting a UTF-8
// character: file systems that keep names as characters refuse half of one.
int CutOnCharacter(const char* name, std::size_t limit) {
    std::size_t length = std::strlen(name);
    if (length <= limit) return static_cast<int>(length);
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return static_cast<int>(length);
}

}  // namespace

bool TemporaryName(const char* target, std::uint64_t* suffixes, char* name, std::size_t capacity) {
    char suffix[7];
    RandomSuffix(suffixes, suffix);
    const int length = std::snprintf(name, capacity, ".%.*s.%s", CutOnCharacter(target, 200), target, suffix);
    return length >= 0 && static_cast<std::size_t>(length) < capacity;
}

}  // namespace files

}  // namespace platform
