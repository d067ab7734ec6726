// Windows side of the platform interface, OutFile: looked at through its
// links, replaced by a hidden temporary moved over it through its own handle,
// or written into from a finished text where no replace can serve; see
// platform.hpp for what is promised.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "windows_files.hpp"

namespace platform {

// How the text reaches OutFile.
enum class OutputMode {
    Replace,       // a hidden temporary beside OutFile, moved over it at the end
    CopyIn,        // a finished text in %TEMP%, copied into OutFile at the end: OutFile's directory takes
                   // no new file, or a replacement would not have OutFile's access
    InPlace,       // OutFile itself, a disk file, where no text can be made anywhere else: emptied when
                   // the run fails
    WriteThrough,  // OutFile itself, a device or pipe: left alone when the run fails
};

// How the temporary is marked to go with its last handle.
enum class DeletionMark {
    None,         // not marked (a volume that takes no mark): removed by name
    OnClose,      // made with FILE_FLAG_DELETE_ON_CLOSE, taken off with FileDispositionInfoEx
    Disposition,  // marked through FileDispositionInfo just after it was made
};

struct OutputState {
    OutputMode mode = OutputMode::Replace;
    int descriptor = -1;
    HANDLE existing = INVALID_HANDLE_VALUE;  // OutFile, open for writing: kept to copy into
    unsigned long attributes = 0;            // what the replaced OutFile's attributes were
    DeletionMark mark = DeletionMark::None;
    char target[kPathCapacity] = {};     // the file the new text is moved to
    char temporary[kPathCapacity] = {};  // the new text's name
};

using namespace windows;

namespace {

// ---- the temporary output, removed however the run ends --------------------

// While it is written, the temporary is marked for deletion through its
// handle, so that the system removes it when its last handle closes: after
// TerminateProcess, a crash or a failure alike. Its name is kept as well, for
// the console's interrupt and for volumes that take no such mark.
volatile LONG gTemporaryArmed = 0;
wchar_t gTemporaryPath[kWideCapacity];

// Held while the temporary is moved into place, so that an interrupt never
// comes between taking its deletion mark off and the move.
SRWLOCK gMoving = SRWLOCK_INIT;

}  // namespace

BOOL WINAPI windows::RemoveTemporaryOnInterrupt(DWORD) {
    AcquireSRWLockExclusive(&gMoving);  // kept until the process ends
    if (gTemporaryArmed != 0) DeleteFileW(gTemporaryPath);
    // The status every Windows program ends with on Ctrl-C, given here and
    // not left to the system: a build tool must never see 0 for it.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

namespace {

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

enum class Proof { Same, Different, Unknown };

// Where a volume gives no identities, two handles are proved one file or two
// by a byte-range lock: the file system (a server's too) keeps locks per
// file, whatever path or link opened it, so a lock through the input's handle
// stops the same lock through OutFile's only when they are one file. The
// range lies far past any end: no reader or writer of the bytes is held up.
Proof ProveByLock(HANDLE input, HANDLE output) {
    if (input == INVALID_HANDLE_VALUE) return Proof::Unknown;
    constexpr DWORD kExclusiveNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    OVERLAPPED range = {};
    range.OffsetHigh = 0x7FFFFFF0;
    if (!LockFileEx(input, kExclusiveNow, 0, 1, 0, &range)) return Proof::Unknown;
    OVERLAPPED tried = range;
    Proof proof = Proof::Different;
    if (LockFileEx(output, kExclusiveNow, 0, 1, 0, &tried)) {
        UnlockFileEx(output, 0, 1, 0, &tried);
    } else {
        proof = GetLastError() == ERROR_LOCK_VIOLATION ? Proof::Same : Proof::Unknown;
    }
    UnlockFileEx(input, 0, 1, 0, &range);
    return proof;
}

// OutFile, open as `output`, is the input: identities decide where both files
// have one; elsewhere the lock proof, and where even that cannot be made,
// their final paths (see Same), so that the input is never put at risk.
bool IsTheInput(const FileId& input, const FileId& outFile, HANDLE output) {
    if (input.known && outFile.known) return Same(input, outFile);
    const Proof proof = ProveByLock(gInputHandle, output);
    if (proof != Proof::Unknown) return proof == Proof::Same;
    return Same(input, outFile);
}

// The part of `path` up to and with its last separator ("" when none); the
// colon of a drive ("C:out.h") counts as one, any other colon does not.
std::size_t DirectoryLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) length = i + 1;
    }
    return length;
}

// Another program's handle holds a file up (a virus scanner, an indexer, a
// backup client, a rival run), or it is being deleted.
bool HeldUp(DWORD error) {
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

// A name the system gives to a device (NUL, CON, COM1, nul.h on older
// systems), whatever the directory: its full path is \\.\NAME.
bool NamesDevice(const wchar_t* path) {
    static wchar_t full[kWideCapacity];
    const DWORD length = GetFullPathNameW(path, kWideCapacity, full, nullptr);
    return length > 4 && length < kWideCapacity && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

// The reparse data of a symbolic link (REPARSE_DATA_BUFFER's first form),
// which only the driver kit's headers give.
struct SymbolicLinkData {
    ULONG reparseTag;
    USHORT reparseDataLength;
    USHORT reserved;
    USHORT substituteNameOffset;
    USHORT substituteNameLength;
    USHORT printNameOffset;
    USHORT printNameLength;
    ULONG flags;
    WCHAR pathBuffer[1];
};
constexpr ULONG kSymbolicLinkRelative = 0x1;

// Where the symbolic link `link` (UTF-8) leads when what it leads to does not
// exist: into `target`, relative to the link's directory where the link is
// relative. False when `link` is no such link. Wine shows no dangling link
// to programs: there `link` is simply not found.
bool DanglingTarget(const char* link, char (&target)[kPathCapacity]) {
    const HANDLE handle = CreateFileW(Wide(link), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    alignas(SymbolicLinkData) static unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(handle);
    const SymbolicLinkData* data = reinterpret_cast<const SymbolicLinkData*>(buffer);
    if (!read || got < offsetof(SymbolicLinkData, pathBuffer) || data->reparseTag != IO_REPARSE_TAG_SYMLINK) {
        return false;
    }
    // The name to show is the path as DOS writes it; the substitute one is
    // the system's own (\??\C:\...).
    const bool shown = data->printNameLength > 0;
    std::size_t offset = shown ? data->printNameOffset : data->substituteNameOffset;
    std::size_t length = shown ? data->printNameLength : data->substituteNameLength;
    const std::size_t end = offsetof(SymbolicLinkData, pathBuffer) + offset + length;
    if (end > got || end > sizeof buffer) return false;
    const wchar_t* name = data->pathBuffer + offset / sizeof(wchar_t);
    length /= sizeof(wchar_t);
    if (!shown && length >= 4 && std::wcsncmp(name, L"\\??\\", 4) == 0) {
        name += 4;
        length -= 4;
    }
    static char leads[kPathCapacity];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), leads, sizeof leads - 1,
                                          nullptr, nullptr);
    if (bytes <= 0) return false;
    leads[bytes] = '\0';
    // Relative to the link's directory; one from a drive's root (\dir) as given.
    const bool relative = (data->flags & kSymbolicLinkRelative) != 0 && leads[0] != '\\';
    const std::size_t directory = relative ? DirectoryLength(link) : 0;
    return Format(target, "%.*s%s", static_cast<int>(directory), link, leads);
}

// What `path` names now, without opening it for reading or writing.
struct Existing {
    bool exists = false;
    bool unknown = false;  // something is there that cannot be looked at: refused
    bool disk = false;
    bool directory = false;
    DWORD attributes = 0;  // of the file a link leads to
    FileId id;
    // A disk file's final path: through a symbolic link, the file it leads
    // to; otherwise the file itself ("" when the system cannot tell).
    char final[kPathCapacity] = {};
};

Existing Look(const char* path) {
    Existing found;
    const wchar_t* const wide = Wide(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A file held up, or being deleted, is waited for as any step is.
    const bool opened = Retried([&] {
        handle = CreateFileW(wide, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            // A symbolic link to a file not made yet stays a link: the file
            // it leads to is made (through a chain of such links, the last).
            char link[kPathCapacity];
            Format(link, "%s", path);
            for (int hops = 0; hops < 31 && DanglingTarget(link, found.final); ++hops) Format(link, "%s", found.final);
            return found;
        }
        found.exists = true;
        // A device that cannot be looked at (CON without a console) is still
        // the device; anything else unknown is refused, never written into.
        found.unknown = !NamesDevice(wide);
        return found;
    }
    found.exists = true;
    found.disk = GetFileType(handle) == FILE_TYPE_DISK;
    FileStamp ignored;
    if (found.disk && !Describe(handle, &found.id, &ignored, &found.directory, &found.attributes)) {
        found.unknown = true;
    }
    if (found.disk && !found.directory) {
        wchar_t* final = gWide[1];
        if (FinalPathOf(handle, final) == 0 ||
            WideCharToMultiByte(CP_UTF8, 0, final, -1, found.final, sizeof found.final, nullptr, nullptr) <= 0) {
            found.final[0] = '\0';
        }
    }
    CloseHandle(handle);
    return found;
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

// The attributes a replaced OutFile keeps; a new one is as any new file.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A hidden name beside the target that tells whose it is: ".out.h.Xy12Ab".
bool TemporaryNameFor(const char* target, char (&name)[kPathCapacity]) {
    char suffix[7];
    RandomSuffix(suffix);
    const std::size_t directory = DirectoryLength(target);
    return Format(name, "%.*s.%.200s.%s", static_cast<int>(directory), target, target + directory, suffix);
}

OpenResult Opened(HANDLE handle, OutputMode mode, Output* out) {
    out->stream = StreamOn(handle, _O_WRONLY, "wb");
    if (out->stream == nullptr) return OpenResult::CannotOpen;
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(out->stream, nullptr, _IONBF, 0);
    out->state->descriptor = _fileno(out->stream);
    out->state->mode = mode;
    return OpenResult::Opened;
}

HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// Devices and pipes: written as they are.
OpenResult OpenThrough(const char* path, Output* out) {
    const HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenResult::CannotOpen;
    return Opened(handle, OutputMode::WriteThrough, out);
}

// The temporary beside the target, hidden while it exists (as its dot-name
// says on other systems). It is made already marked to go with its last
// handle where the system can take that mark off again (FileDispositionInfoEx,
// Windows 10 1709 and later); elsewhere (older systems, Wine) that mark
// cannot come off, so the file goes at once and one is made unmarked and
// marked by the next call, the one instant in which a killed run can leave
// it. INVALID_HANDLE_VALUE, with the system's error, when none can be made.
HANDLE CreateTemporary(OutputState* state) {
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE | READ_CONTROL;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryNameFor(state->target, state->temporary)) break;
        const wchar_t* const name = Wide(state->temporary);
        HANDLE handle = CreateFileW(name, kAccess, kShare, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ArmTemporary(state->temporary);
            if (MarkOnClose(handle, true)) {
                state->mark = DeletionMark::OnClose;
                return handle;
            }
            CloseHandle(handle);
            handle = CreateFileW(name, kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                state->mark = MarkForDeletion(handle, true) ? DeletionMark::Disposition : DeletionMark::None;
                return handle;
            }
            DisarmTemporary();
        }
        const DWORD error = GetLastError();
        state->temporary[0] = '\0';
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    state->temporary[0] = '\0';
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// A file's owner and access list, as the system reports them.
struct Access {
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // holds the two below
    PSID owner = nullptr;
    PACL list = nullptr;
    bool isProtected = false;  // takes nothing from its directory
    Access() = default;
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() { LocalFree(descriptor); }
    bool Read(HANDLE handle) {
        constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (GetSecurityInfo(handle, SE_FILE_OBJECT, kWhat, &owner, nullptr, &list, nullptr, &descriptor) !=
            ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
        return true;
    }
};

// Two access lists grant and deny alike: the same entries in the same order.
bool SameList(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;  // no list grants everything
    if (a->AceCount != b->AceCount) return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* x = nullptr;
        void* y = nullptr;
        if (!GetAce(a, i, &x) || !GetAce(b, i, &y)) return false;
        const WORD size = static_cast<const ACE_HEADER*>(x)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
    }
    return true;
}

bool SameAccess(const Access& a, const Access& b) {
    // A volume without security (FAT) gives neither an owner nor a list.
    const bool sameOwner = a.owner == nullptr || b.owner == nullptr ? a.owner == b.owner : EqualSid(a.owner, b.owner) != 0;
    return sameOwner && a.isProtected == b.isProtected && SameList(a.list, b.list);
}

// The replacement `text` has the owner and access list of OutFile `old`, as
// a new file in that directory mostly has (both take what the directory
// passes on). Where they differ, OutFile is written into instead, so that
// the replace never widens access. Setting the old list on the replacement
// would not do: Wine keeps a file's list as its Unix mode, and what it reads
// back matches the old list while the mode has grown.
bool HasAccessOf(HANDLE old, HANDLE text) {
    Access before;
    Access now;
    return before.Read(old) && now.Read(text) && SameAccess(before, now);
}

// Writes the finished text `text` into OutFile itself: rival runs' copies
// one after another (a lock on a byte far past any end, apart from the one
// the identity proof takes), the space reserved first so that a full disk
// fails before the old text is touched, then written over the old text and
// the rest cut off. Emptied when a write fails after all.
bool CopyInto(HANDLE text, HANDLE existing) {
    OVERLAPPED turn = {};
    turn.OffsetHigh = 0x7FFFFFE0;
    const bool locked = LockFileEx(existing, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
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
    if (locked) UnlockFileEx(existing, 0, 1, 0, &turn);
    return copied;
}

void CloseExisting(OutputState* state) {
    if (state->existing != INVALID_HANDLE_VALUE) CloseHandle(state->existing);
    state->existing = INVALID_HANDLE_VALUE;
}

// Drops the temporary: marked for deletion through its handle, whatever
// mark it was made with, and closed, so the system removes it; by name where
// the volume takes no mark.
void DropTemporary(Output* out) {
    OutputState* state = out->state;
    if (out->stream != nullptr) {
        if (state->temporary[0] != '\0' && MarkForDeletion(HandleOf(state->descriptor), true)) {
            state->temporary[0] = '\0';
        }
        std::fclose(out->stream);
        out->stream = nullptr;
    }
    if (state->temporary[0] != '\0') Retried([state] { return DeleteFileW(Wide(state->temporary)) != 0; });
    DisarmTemporary();
    state->temporary[0] = '\0';
    state->mark = DeletionMark::None;
}

OutputState gOutput;  // one output a run

OpenResult PrepareOutput(const char* path, const FileId& input, Output* out) {
    OutputState* state = out->state;
    const Existing existing = Look(path);
    if (existing.unknown || existing.directory) return OpenResult::CannotOpen;
    // Where both files have an identity it decides at once; where not, the
    // proof needs OutFile open (below).
    if (existing.id.known && input.known && Same(existing.id, input)) return OpenResult::IsInput;
    if (existing.exists && !existing.disk) return OpenThrough(path, out);
    // No file name to give the new text: an empty path, or one ending in a
    // separator. A name with a colon is an NTFS stream of a file: refused,
    // so that the file is neither made nor emptied.
    if (!Format(state->target, "%s", path) || state->target[DirectoryLength(state->target)] == '\0' ||
        std::strchr(state->target + DirectoryLength(state->target), ':') != nullptr) {
        return OpenResult::CannotOpen;
    }

    // A symbolic link stays a link: the file it leads to is replaced, or
    // made where it does not exist yet.
    if (existing.final[0] != '\0') Format(state->target, "%s", existing.final);

    state->attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (existing.exists) {
        // A read-only file may not be written, whatever rights the user has.
        if ((existing.attributes & FILE_ATTRIBUTE_READONLY) != 0) return OpenResult::CannotOpen;
        state->attributes = existing.attributes & kKeptAttributes;
        // OutFile itself: to learn that it may be written, to read its access
        // and, where it is not replaced, to write into.
        const wchar_t* const wide = Wide(path);
        const bool opened = Retried([&] {
            state->existing = CreateFileW(wide, GENERIC_WRITE | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
            if (state->existing == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
                // Writable, but its access may not be read: written into.
                state->existing = CreateFileW(wide, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
            }
            return state->existing != INVALID_HANDLE_VALUE;
        });
        if (!opened) return OpenResult::CannotOpen;
        if (IsTheInput(input, existing.id, state->existing)) return OpenResult::IsInput;
    }

    const HANDLE text = CreateTemporary(state);
    const DWORD refusal = text == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (text != INVALID_HANDLE_VALUE) {
        const bool replaces = !existing.exists || HasAccessOf(state->existing, text);
        // OutFile is replaced by a move that no handle of the tool's may hold up.
        if (replaces) CloseExisting(state);
        const OpenResult result = Opened(text, OutputMode::Replace, out);
        if (replaces || result != OpenResult::Opened) return result;
        DropTemporary(out);
    } else if (!existing.exists || refusal != ERROR_ACCESS_DENIED) {
        return OpenResult::CannotOpen;
    }
    // OutFile is written into from a finished text: its directory takes no
    // new file, or a replacement would not have its access.
    const HANDLE scratch = CreateScratch();
    if (scratch != INVALID_HANDLE_VALUE) return Opened(scratch, OutputMode::CopyIn, out);
    // No room for the text anywhere but OutFile itself.
    FILE_END_OF_FILE_INFO empty;
    empty.EndOfFile.QuadPart = 0;
    if (!SetFileInformationByHandle(state->existing, FileEndOfFileInfo, &empty, sizeof empty)) {
        return OpenResult::CannotOpen;
    }
    const HANDLE handle = state->existing;
    state->existing = INVALID_HANDLE_VALUE;
    return Opened(handle, OutputMode::InPlace, out);
}

// Moves the complete temporary over OutFile through its own handle, still
// open: no moment in which it is closed and another program can take it
// before the move. A program that holds OutFile is waited for with the mark
// still on; then the mark comes off and the move follows with nothing in
// between, an interrupt held off meanwhile. The final attributes are set
// after the move.
bool MoveIntoPlace(Output* out) {
    OutputState* state = out->state;
    const HANDLE handle = HandleOf(state->descriptor);
    wchar_t* target = gWide[1];
    const DWORD length = GetFullPathNameW(Wide(state->target), kWideCapacity, target, nullptr);
    if (length == 0 || length >= kWideCapacity) return false;
    const bool moved = Retried([state, handle, target] {
        if (!Replaceable(target)) return false;
        AcquireSRWLockExclusive(&gMoving);
        const bool done = SetMark(handle, state->mark, false) && MoveByHandle(handle, target);
        const DWORD error = GetLastError();
        if (done) {
            DisarmTemporary();
            state->temporary[0] = '\0';
            state->mark = DeletionMark::None;
        } else {
            SetMark(handle, state->mark, true);
        }
        ReleaseSRWLockExclusive(&gMoving);
        SetLastError(error);
        return done;
    });
    if (!moved) return false;
    // The old file's hidden, system and archive attributes, or a new file's;
    // until now it was the hidden temporary.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = state->attributes != 0 ? state->attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    return true;
}

}  // namespace

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    gOutput = OutputState{};
    out->state = &gOutput;
    const OpenResult result = PrepareOutput(path, input, out);
    // Whatever was made on the way is gone again.
    if (result != OpenResult::Opened) DiscardOutput(out);
    return result;
}

bool CommitOutput(Output* out) {
    OutputState* state = out->state;
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    bool done = true;
    if (state->mode == OutputMode::Replace) {
        done = MoveIntoPlace(out);
    } else if (state->mode == OutputMode::CopyIn) {
        // An interrupt waits until the copy is complete.
        AcquireSRWLockExclusive(&gMoving);
        done = CopyInto(HandleOf(state->descriptor), state->existing);
        CloseExisting(state);
        ReleaseSRWLockExclusive(&gMoving);
    }
    if (!done) return false;
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    return closed || state->mode == OutputMode::CopyIn;  // the copy is in OutFile: nothing undoes it
}

void DiscardOutput(Output* out) {
    OutputState* state = out->state;
    if (state == nullptr) return;
    if (out->stream != nullptr && state->mode == OutputMode::InPlace) {
        FILE_END_OF_FILE_INFO empty;
        empty.EndOfFile.QuadPart = 0;  // best effort: the run fails either way
        SetFileInformationByHandle(HandleOf(state->descriptor), FileEndOfFileInfo, &empty, sizeof empty);
    }
    DropTemporary(out);
    CloseExisting(state);
}

}  // namespace platform
