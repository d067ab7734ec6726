// Windows side of putting the complete text in OutFile's place
// (output_place.hpp): the temporary moved over OutFile through its own
// handle, or, where its deletion mark cannot come off, OutFile made a second
// name of it; only over a file, only with OutFile's access, under the lock
// that holds Ctrl-C off.
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "fixed_format.hpp"
#include "output_place.hpp"
#include "windows/files.hpp"
#include "windows/place.hpp"

namespace platform {
namespace windows {

namespace {

// FILE_LINK_INFORMATION, and the ntdll calls that give an open file a
// second name, which the user-mode headers lack.
struct LinkInfo {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};
struct NtName {
    USHORT length;  // in bytes
    USHORT capacity;
    PWSTR buffer;
};
struct IoStatus {
    void* status;
    ULONG_PTR information;
};
constexpr int kFileLinkInformation = 11;
using SetInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
using NtNameOf = BOOLEAN(WINAPI*)(PCWSTR, NtName*, PWSTR*, void*);
using ErrorOf = ULONG(WINAPI*)(LONG);

// Gives the file open as `handle` the name `path` as well, replacing the
// file there when `replace`: one call, so that the name holds the old file
// or this one at every instant. False, with the error, where it cannot.
bool Linked(HANDLE handle, const wchar_t* path, bool replace) {
    const auto set = SystemCall<SetInformationFile>(L"ntdll.dll", "NtSetInformationFile");
    const auto ntName = SystemCall<NtNameOf>(L"ntdll.dll", "RtlDosPathNameToNtPathName_U");
    const auto errorOf = SystemCall<ErrorOf>(L"ntdll.dll", "RtlNtStatusToDosError");
    NtName name = {};
    if (set == nullptr || ntName == nullptr || errorOf == nullptr || !ntName(path, &name, nullptr, nullptr)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    alignas(LinkInfo) static unsigned char buffer[sizeof(LinkInfo) + kWideCapacity * sizeof(wchar_t)];
    LinkInfo* info = reinterpret_cast<LinkInfo*>(buffer);
    std::memset(info, 0, sizeof(LinkInfo));
    info->replaceIfExists = replace ? TRUE : FALSE;
    info->fileNameLength = name.length;
    std::memcpy(info->fileName, name.buffer, name.length);
    HeapFree(GetProcessHeap(), 0, name.buffer);
    IoStatus io = {};
    const LONG status = set(handle, &io, info, static_cast<ULONG>(sizeof(LinkInfo) + name.length), kFileLinkInformation);
    if (status >= 0) return true;
    SetLastError(static_cast<DWORD>(errorOf(status)));
    return false;
}

}  // namespace

bool LinksNames(HANDLE handle, const wchar_t* path) {
    return !Linked(handle, path, false) && GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

// Puts the temporary's mark on or takes it off, the way it was made.
bool SetMark(HANDLE handle, DeletionMark mark, bool remove) {
    if (mark == DeletionMark::OnClose) return MarkOnClose(handle, remove);
    if (mark == DeletionMark::Disposition) return MarkForDeletion(handle, remove);
    return true;
}

// FILE_RENAME_INFO as Windows 10 has it, where a DWORD of flags shares the
// first field; the headers give that form only to newer targets than ours.
struct RenameInfo {
    union {
        BOOLEAN replaceIfExists;  // FileRenameInfo
        DWORD flags;              // FileRenameInfoEx
    };
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};
static_assert(offsetof(RenameInfo, rootDirectory) == offsetof(FILE_RENAME_INFO, RootDirectory), "layout");
static_assert(offsetof(RenameInfo, fileName) == offsetof(FILE_RENAME_INFO, FileName), "layout");
const auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Moves the open file to `target` (absolute), replacing what is there. With
// POSIX semantics, where the system has them, an OutFile that another
// program has open is replaced as well; elsewhere (before Windows 10, Wine)
// the classic replace.
bool MoveByHandle(HANDLE handle, const wchar_t* target) {
    alignas(RenameInfo) static unsigned char buffer[sizeof(RenameInfo) + kWideCapacity * sizeof(wchar_t)];
    RenameInfo* info = reinterpret_cast<RenameInfo*>(buffer);
    const std::size_t length = std::wcslen(target);
    std::memset(info, 0, sizeof(RenameInfo));
    info->fileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(info->fileName, target, (length + 1) * sizeof(wchar_t));
    const DWORD size = static_cast<DWORD>(sizeof(RenameInfo) + length * sizeof(wchar_t));
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    if (SetFileInformationByHandle(handle, kFileRenameInfoEx, info, size)) return true;
    info->flags = 0;
    info->replaceIfExists = TRUE;
    return SetFileInformationByHandle(handle, FileRenameInfo, info, size) != 0;
}

// Nothing holds `target` (absolute) against being replaced now: it is not
// there, or it opens for deleting. False, with the holder's error, when
// another program has it open without sharing that.
bool Replaceable(const wchar_t* target) {
    const HANDLE probe = CreateFileW(target, DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(probe);
    return true;
}

}  // namespace

}  // namespace windows

namespace files {

using namespace windows;

namespace {

// What OutFile's name holds may be replaced: a file, not a directory or a
// link put there meanwhile; and where there was no OutFile when the run
// looked, one that came since (a rival run's text) only where the text has
// its access, so that a narrower file is never widened. Nothing there at all
// will do as well.
bool MayReplaceWhatIsThere(const wchar_t* target, HANDLE text, bool replacing) {
    HANDLE there = INVALID_HANDLE_VALUE;
    const bool opened = Retried([&] {
        there = CreateFileW(target, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        return there != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    FILE_BASIC_INFO basic = {};
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const bool file = GetFileInformationByHandleEx(there, FileBasicInfo, &basic, sizeof basic) &&
                      (basic.FileAttributes & kNotAFile) == 0;
    const bool may = file && (replacing || HasAccessOf(there, text));
    CloseHandle(there);
    return may;
}

// Gives the text a second, hidden name beside the target and moves that
// over the target; the second name goes again when the move fails.
bool MovedOverHiddenName(Place* place, HANDLE handle, const wchar_t* target, std::uint64_t* suffixes) {
    char name[kPathCapacity];
    char second[kPathCapacity];
    const std::size_t directory = DirectoryLength(place->target);
    if (!TemporaryName(place->target + directory, suffixes, name, sizeof name) ||
        !Format(second, "%.*s%s", static_cast<int>(directory), place->target, name)) {
        return false;
    }
    const wchar_t* const wide = Wide(second);
    if (!Linked(handle, wide, false)) return false;
    if (MoveFileExW(wide, target, MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    DeleteFileW(wide);
    SetLastError(error);
    return false;
}

bool SetAttributes(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

// Moves the complete temporary over OutFile through its own handle, still
// open: no moment in which it is closed and another program can take it
// before the move. OutFile's own handle goes first, so that none of the
// tool's holds the move up. A program that holds OutFile is waited for with
// the mark still on; then the temporary takes OutFile's attributes, the mark
// comes off and the move follows, an interrupt held off meanwhile. Where the
// mark cannot come off, OutFile's name is linked to the temporary in one
// call instead, and the temporary's own name goes when its handle closes.
Put Replace(Place* place, const File& text, File* existing, std::uint64_t* suffixes) {
    const bool replacing = existing->open();
    existing->Close();
    const HANDLE handle = HandleOf(text);
    wchar_t* target = gWide[1];
    const DWORD length = GetFullPathNameW(Wide(place->target), kWideCapacity, target, nullptr);
    if (length == 0 || length >= kWideCapacity) return Put::Failed;
    if (!MayReplaceWhatIsThere(target, handle, replacing)) return Put::Failed;
    const bool moved = Retried([place, handle, target, replacing, suffixes] {
        if (!Replaceable(target)) return false;
        AcquireSRWLockExclusive(&gMoving);
        // The old file's hidden, system and archive attributes, or a new
        // file's: until now it was the hidden temporary.
        bool done = SetAttributes(handle, place->attributes);
        if (place->mark == DeletionMark::Kept) {
            done = done && Linked(handle, target, true);
            // A name that nothing can open or remove, yet taken: a symbolic
            // link that leads nowhere, which Wine shows to no program. Only a
            // move replaces it, from a second name of the text.
            if (!done && !replacing && GetLastError() == ERROR_ALREADY_EXISTS) {
                done = MovedOverHiddenName(place, handle, target, suffixes);
            }
        } else {
            done = done && SetMark(handle, place->mark, false) && MoveByHandle(handle, target);
        }
        const DWORD error = GetLastError();
        if (done) {
            DisarmTemporary();
            place->temporary[0] = '\0';
            place->mark = DeletionMark::None;
        } else {
            SetMark(handle, place->mark, true);
            SetAttributes(handle, FILE_ATTRIBUTE_HIDDEN);
        }
        ReleaseSRWLockExclusive(&gMoving);
        SetLastError(error);
        return done;
    });
    return moved ? Put::Done : Put::Failed;
}

bool GiveAccess(Place*, const File& existing, const File& text) { return HasAccessOf(HandleOf(existing), HandleOf(text)); }

}  // namespace files
}  // namespace platform
