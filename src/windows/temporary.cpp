// Windows side of the new text's file (output_place.hpp), from its making
// to its end: the temporary beside OutFile, hidden and marked to go with its
// last handle however the run ends, its name removed by Ctrl-C while it is
// armed; the scratch file for a text to be copied in; the text taken away.
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "fixed_format.hpp"
#include "output_place.hpp"
#include "windows/files.hpp"
#include "windows/place.hpp"

namespace platform {
namespace windows {

SRWLOCK gMoving = SRWLOCK_INIT;

// ---- the temporary, removed however the run ends ----------------------------

// While it is written, the temporary is marked for deletion through its
// handle, so that the system removes it when its last handle closes: after
// TerminateProcess, a crash or a failure alike. Its name is kept as well, for
// the console's interrupt and for volumes that take no such mark.
namespace {
volatile LONG gTemporaryArmed = 0;
wchar_t gTemporaryPath[kWideCapacity];
}  // namespace

void ArmTemporary(const char* path) {
    const wchar_t* const wide = Wide(path);
    std::wmemcpy(gTemporaryPath, wide, std::wcslen(wide) + 1);
    InterlockedExchange(&gTemporaryArmed, 1);
}

void DisarmTemporary() { InterlockedExchange(&gTemporaryArmed, 0); }

bool MarkForDeletion(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO mark;
    mark.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &mark, sizeof mark) != 0;
}

// FileDispositionInfoEx (Windows 10 1709 and later): with its on-close flag
// it sets or clears the mark that FILE_FLAG_DELETE_ON_CLOSE makes, which
// FileDispositionInfo cannot take off. The headers give it only to newer
// targets than ours.
const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionOnClose = 0x8;

bool MarkOnClose(HANDLE handle, bool remove) {
    DWORD flags = kDispositionOnClose | (remove ? kDispositionDelete : 0);
    return SetFileInformationByHandle(handle, kFileDispositionInfoEx, &flags, sizeof flags) != 0;
}

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
    AcquireSRWLockExclusive(&gMoving);  // kept until the process ends
    if (gTemporaryArmed != 0) DeleteFileW(gTemporaryPath);
    // The status every Windows program ends with on Ctrl-C, given here and
    // not left to the system: a build tool must never see 0 for it.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace windows

namespace files {

using namespace windows;

// Names come and go in every Windows directory (one that takes no new file
// refuses MakeNamed). Windows has no file without a name: the temporary is a
// hidden one (MakeNamed), which goes with its name, so a finished text to
// copy in is made elsewhere (MakeScratch); and with every name removable, a
// new OutFile is never made by itself.
Offers OffersOf(Place*) {
    Offers offers;
    offers.names = Names::Any;
    return offers;
}

File MakeScratch() { return File(reinterpret_cast<Native>(CreateScratch())); }

bool Truncate(const File& file) {
    FILE_END_OF_FILE_INFO empty;
    empty.EndOfFile.QuadPart = 0;
    return SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &empty, sizeof empty) != 0;
}

// The temporary beside the target, hidden while it exists (as its dot-name
// says on other systems). It is made already marked to go with its last
// handle. Where the system can take that mark off again (FileDispositionInfoEx,
// Windows 10 1709 and later), it comes off for the move; elsewhere (older
// systems, Wine) it stays, and OutFile is made a second name of the file at
// the end. Only on a volume that gives no second name (FAT, exFAT) on such a
// system does the file go at once, to be made unmarked and marked by the next
// call: the one instant in which a killed run can leave it.
Made MakeNamed(Place* place, const char* name, bool) {
    const std::size_t directory = DirectoryLength(place->target);
    if (!Format(place->temporary, "%.*s%s", static_cast<int>(directory), place->target, name)) return Made{};
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE | READ_CONTROL;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    const wchar_t* const wide = Wide(place->temporary);
    HANDLE handle = CreateFileW(wide, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ArmTemporary(place->temporary);
        place->mark = MarkOnClose(handle, true)    ? DeletionMark::OnClose
                      : LinksNames(handle, wide) ? DeletionMark::Kept
                                                 : DeletionMark::None;
        if (place->mark != DeletionMark::None) return Made{File(reinterpret_cast<Native>(handle)), Refusal::None};
        CloseHandle(handle);
        handle = CreateFileW(wide, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            place->mark = MarkForDeletion(handle, true) ? DeletionMark::Disposition : DeletionMark::None;
            return Made{File(reinterpret_cast<Native>(handle)), Refusal::None};
        }
        DisarmTemporary();
    }
    const DWORD error = GetLastError();
    place->temporary[0] = '\0';
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Made{File(), Refusal::Exists};
    return Made{File(), error == ERROR_ACCESS_DENIED ? Refusal::NotAllowed : Refusal::Failed};
}

// ---- taken away ---------------------------------------------------------------

// Marked for deletion through its handle, whatever mark it was made with,
// and closed, so the system removes it; by name where the volume takes no
// mark.
void Drop(Place* place, File* text) {
    if (text->open()) {
        if (place->temporary[0] != '\0' && MarkForDeletion(HandleOf(*text), true)) place->temporary[0] = '\0';
        text->Close();
    }
    if (place->temporary[0] != '\0') Retried([place] { return DeleteFileW(Wide(place->temporary)) != 0; });
    DisarmTemporary();
    place->temporary[0] = '\0';
    place->mark = DeletionMark::None;
}

}  // namespace files
}  // namespace platform
