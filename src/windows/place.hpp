// What the files of OutFile's operations on Windows share (outfile.cpp,
// access.cpp, temporary.cpp, compare.cpp, replace.cpp, copy_in.cpp): the
// place a run keeps, waiting out other
// programs, who may do what to OutFile, and the lock that holds Ctrl-C off.
// Private to them.
#ifndef ARRGEN_WINDOWS_PLACE_HPP
#define ARRGEN_WINDOWS_PLACE_HPP

#include <cstddef>

#include "output_place.hpp"
#include "windows/files.hpp"

namespace platform {
namespace windows {

// How the temporary is marked to go with its last handle.
enum class DeletionMark {
    None,         // not marked (a volume that takes no mark): removed by name
    OnClose,      // made with FILE_FLAG_DELETE_ON_CLOSE, taken off with FileDispositionInfoEx
    Kept,         // made with FILE_FLAG_DELETE_ON_CLOSE where it cannot come off: OutFile is made a
                  // second name of the file, and the temporary's own name goes with its handle
    Disposition,  // marked through FileDispositionInfo just after it was made
};

// The temporary's path, removed by Ctrl-C from ArmTemporary until
// DisarmTemporary (temporary.cpp).
void ArmTemporary(const char* path);
void DisarmTemporary();

// The temporary's mark to go with its last handle: FileDispositionInfo, or
// FileDispositionInfoEx's on-close mark, which FILE_FLAG_DELETE_ON_CLOSE
// makes and only it can take off.
bool MarkForDeletion(HANDLE handle, bool remove);
bool MarkOnClose(HANDLE handle, bool remove);

// The volume of the file open as `handle`, at `path`, gives a file a second
// name (NTFS, ReFS, Wine's Unix directories; not FAT or exFAT): asked by
// linking the file to the name it has, which such a volume refuses as a
// name that exists.
bool LinksNames(HANDLE handle, const wchar_t* path);

// Held while the temporary is moved into place, and while a text is copied
// into OutFile, so that an interrupt never comes between taking the
// temporary's deletion mark off and the move, nor in the middle of a copy.
extern SRWLOCK gMoving;

// The part of `path` up to and with its last separator ("" when none); the
// colon of a drive ("C:out.h") counts as one, any other colon does not.
std::size_t DirectoryLength(const char* path);

// The replacement `text` has the owner and access list of OutFile `old`:
// only then may it take OutFile's place (access.cpp).
bool HasAccessOf(HANDLE old, HANDLE text);

// The process may write OutFile at `path`, open as `handle` with `rights`,
// learnt without a write open where the system can tell (access.cpp).
bool MayWrite(const wchar_t* path, HANDLE handle, DWORD rights);

// Another program's handle holds a file up (a virus scanner, an indexer, a
// backup client, a rival run), or it is being deleted.
inline bool HeldUp(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Retries a file operation that is held up for a moment: for up to two
// seconds, then it fails as it failed.
template <typename Operation>
bool Retried(Operation operation) {
    for (int tries = 0;; ++tries) {
        if (operation()) return true;
        const DWORD error = GetLastError();
        if (!HeldUp(error) || tries == 100) return false;
        Sleep(20);
        SetLastError(error);
    }
}

inline HANDLE HandleOf(const files::File& file) { return reinterpret_cast<HANDLE>(file.get()); }

}  // namespace windows

namespace files {

struct Place {
    const char* path = nullptr;  // OutFile as given
    FileId id;                   // OutFile's, where it exists and has one
    DWORD attributes = 0;        // what the replaced OutFile's attributes were, or a new one's
    windows::DeletionMark mark = windows::DeletionMark::None;
    char target[windows::kPathCapacity] = {};     // the file the new text is moved to
    char temporary[windows::kPathCapacity] = {};  // the new text's path; empty while it has none
};

}  // namespace files
}  // namespace platform

#endif
