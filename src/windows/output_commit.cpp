// Windows side of OutFile's file operations (output_files.hpp), the end of a
// run: the temporary, marked to go with its last handle however the run
// ends, moved over OutFile through that same handle once the text is
// complete (or made OutFile's second name where the mark cannot come off);
// or a finished text copied into OutFile; or the text taken away.
//
//   the mark and Ctrl-C      gTemporaryArmed, RemoveTemporaryOnInterrupt, marks, LinksNames
//   Replace                  moved over OutFile
//   Link, CopyInto           copied into OutFile
//   Drop                     taken away
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "output_files.hpp"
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

// Writes the finished text `text` into OutFile itself, in the run's turn:
// the space reserved first so that a full disk fails before the old text is
// touched, then written over the old text and the rest cut off. Emptied when
// a write fails after all.
bool Copied(HANDLE text, HANDLE existing) {
    LARGE_INTEGER size;
    FILE_STANDARD_INFO held;
    if (!GetFileSizeEx(text, &size) || !GetFileInformationByHandleEx(existing, FileStandardInfo, &held, sizeof held)) {
        return false;
    }
    if (held.AllocationSize.QuadPart < size.QuadPart) {
        FILE_ALLOCATION_INFO reserve;
        reserve.AllocationSize = size;
        if (!SetFileInformationByHandle(existing, FileAllocationInfo, &reserve, sizeof reserve)) {
            const DWORD error = GetLastError();
            if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
        }
    }
    static unsigned char buffer[1 << 16];
    std::int64_t at = 0;
    bool copied = true;
    while (copied && at < size.QuadPart) {
        OVERLAPPED from = {};
        from.Offset = static_cast<DWORD>(at);
        from.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        copied = ReadFile(text, buffer, sizeof buffer, &got, &from) && got > 0;
        DWORD put = 0;
        OVERLAPPED to = from;
        copied = copied && WriteFile(existing, buffer, got, &put, &to) && put == got;
        at += got;
    }
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile = size;
    copied = copied && SetFileInformationByHandle(existing, FileEndOfFileInfo, &end, sizeof end);
    if (!copied) {
        end.EndOfFile.QuadPart = 0;  // best effort: the run fails either way
        SetFileInformationByHandle(existing, FileEndOfFileInfo, &end, sizeof end);
    }
    return copied;
}

}  // namespace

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

// ---- moved over OutFile -------------------------------------------------------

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
Put Replace(Place* place, const File& text, File* existing, std::uint64_t*) {
    const bool replacing = existing->open();
    existing->Close();
    const HANDLE handle = HandleOf(text);
    wchar_t* target = gWide[1];
    const DWORD length = GetFullPathNameW(Wide(place->target), kWideCapacity, target, nullptr);
    if (length == 0 || length >= kWideCapacity) return Put::Failed;
    if (!MayReplaceWhatIsThere(target, handle, replacing)) return Put::Failed;
    const bool moved = Retried([place, handle, target] {
        if (!Replaceable(target)) return false;
        AcquireSRWLockExclusive(&gMoving);
        // The old file's hidden, system and archive attributes, or a new
        // file's: until now it was the hidden temporary.
        bool done = SetAttributes(handle, place->attributes);
        if (place->mark == DeletionMark::Kept) {
            done = done && Linked(handle, target, true);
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

// ---- copied into OutFile ------------------------------------------------------

// Every directory here removes names: a new OutFile is never linked.
bool Link(Place*, const File&) { return false; }

// An interrupt waits until the copy is complete.
bool CopyInto(const File& text, File* existing) {
    AcquireSRWLockExclusive(&gMoving);
    TakeTurn(*existing, Turn::Writing);
    const bool copied = Copied(HandleOf(text), HandleOf(*existing));
    EndTurn(*existing);
    existing->Close();
    ReleaseSRWLockExclusive(&gMoving);
    return copied;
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
