// POSIX side of the new text's file (output_place.hpp), from its making to
// its end: what OutFile's directory offers (names that come and go, files
// without a name), the text made there without a name (where the kernel has
// anonymous files) or under a hidden one that a signal handler removes, the
// scratch file in TMPDIR for a text to be copied in, and the text taken
// away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

namespace {

Refusal RefusalOf(int error) {
    if (error == EOPNOTSUPP) return Refusal::NotSupported;
    if (error == EEXIST) return Refusal::Exists;
    // A directory that takes no new file: no right to, a read-only mount.
    if (error == EACCES || error == EPERM || error == EROFS) return Refusal::NotAllowed;
    return Refusal::Failed;
}

Made MadeOf(int fd) {
    if (fd >= 0) return Made{File(fd), Refusal::None};
    return Made{File(), RefusalOf(errno)};
}

// Removes the new text's name, when it has one; its descriptors still read
// it.
bool RemoveTemporary(Place* place) {
    if (place->temporary[0] == '\0') return true;
    SignalsBlocked blocked;
    const bool removed = unlinkat(Fd(place->directory), place->temporary, 0) == 0;
    DisarmTemporary();
    place->temporary[0] = '\0';
    return removed;
}

}  // namespace

namespace {

// An append-only directory takes new names but removes none; one whose flags
// cannot be learned is taken as one.
Names NamesIn(const Place* place) {
    switch (kernel::FlagsOf(Fd(place->directory))) {
    case kernel::DirectoryFlags::None:
        return Names::Any;
    case kernel::DirectoryFlags::Immutable:
        return Names::None;
    case kernel::DirectoryFlags::AppendOnly:
    case kernel::DirectoryFlags::Unknown:
        break;
    }
    return Names::AppendOnly;
}

}  // namespace

// A text whose name is removed stays, read through its descriptor; files
// without a name, and naming them later, where the kernel has them; a new
// OutFile made by itself.
Offers OffersOf(Place* place) {
    Offers offers;
    offers.names = NamesIn(place);
    offers.makeUnnamed = kernel::kAnonymousFiles ? MakeUnnamed : nullptr;
    offers.unname = Unname;
    offers.link = kernel::kAnonymousFiles ? Link : nullptr;
    offers.createNew = CreateNew;
    return offers;
}

// A new OutFile's text is made with 0666, so that the umask and the
// directory's default access list apply as to any new file. A replacement
// takes the old file's access later (GiveAccess): an anonymous one, which no
// other process can open by a name, starts with the old mode, so that it
// mostly has it already; a named one starts at 0600.
Made MakeUnnamed(Place* place, bool replacing) {
    const mode_t mode = replacing ? (place->st.st_mode & 0777) : 0666;
    return MadeOf(kernel::OpenAnonymous(Fd(place->directory), mode));
}

Made MakeNamed(Place* place, const char* name, bool replacing) {
    if (!Format(place->temporary, "%s", name)) return Made{};
    SignalsBlocked blocked;
    const int fd = openat(Fd(place->directory), place->temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          replacing ? 0600 : 0666);
    if (fd >= 0) {
        ArmTemporary(Fd(place->directory), place->temporary);
    } else {
        place->temporary[0] = '\0';
    }
    return MadeOf(fd);
}

// A file without a name stays readable through its descriptor.
bool Unname(Place* place, File*) { return RemoveTemporary(place); }

File MakeScratch() { return File(OpenScratchFile()); }

bool Truncate(const File& file) { return ftruncate(Fd(file), 0) == 0; }

void Drop(Place* place, File* text) {
    RemoveTemporary(place);
    text->Close();
}

}  // namespace files
}  // namespace platform
