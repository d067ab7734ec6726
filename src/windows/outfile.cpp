// Windows side of finding and opening OutFile (output_place.hpp): OutFile
// looked at through its links and devices, opened without the right to
// write, and whether it is the input. Who may write OutFile and whether a
// replacement has its access are in access.cpp; the new text in
// temporary.cpp; putting it in place in replace.cpp and copy_in.cpp; the
// comparison's reads in compare.cpp.
#include "windows/files.hpp"  // first: windows.h, which winioctl.h needs

#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "fixed_format.hpp"
#include "output_place.hpp"
#include "platform.hpp"
#include "windows/place.hpp"

namespace platform {
namespace windows {

// The part of `path` up to and with its last separator ("" when none); the
// colon of a drive ("C:out.h") counts as one, any other colon does not.
std::size_t DirectoryLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) length = i + 1;
    }
    return length;
}

namespace {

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
// have one; elsewhere the lock proof through the input's own handle (a disk
// file's); and where even the final paths cannot tell the two apart, they
// are taken as one, so that the input is never put at risk.
bool IsTheInput(const Input& input, const FileId& outFile, HANDLE output) {
    if (input.id.known && outFile.known) return SameFile(input.id, outFile);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input.stream)));
    if (GetFileType(handle) != FILE_TYPE_DISK) handle = INVALID_HANDLE_VALUE;
    const Proof proof = ProveByLock(handle, output);
    if (proof != Proof::Unknown) return proof == Proof::Same;
    return SamePath(input.id, outFile) != PathVerdict::Different;
}

// The full path of `path`, in a buffer of its own; null when it has none.
const wchar_t* FullPath(const wchar_t* path) {
    static wchar_t full[kWideCapacity];
    const DWORD length = GetFullPathNameW(path, kWideCapacity, full, nullptr);
    return length > 0 && length < kWideCapacity ? full : nullptr;
}

// A name the system gives to a device (NUL, CON, COM1, nul.h on older
// systems), whatever the directory: its full path is \\.\NAME.
bool NamesDevice(const wchar_t* path) {
    const wchar_t* const full = FullPath(path);
    return full != nullptr && std::wcslen(full) > 4 && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

// A named pipe of this machine (\\.\pipe\NAME, \\?\pipe\NAME): any open of
// it, even one that only looks, is a connection its server sees.
bool NamesPipe(const wchar_t* path) {
    const wchar_t* const full = FullPath(path);
    return full != nullptr && (_wcsnicmp(full, L"\\\\.\\pipe\\", 9) == 0 || _wcsnicmp(full, L"\\\\?\\pipe\\", 9) == 0);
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

Existing LookAt(const char* path) {
    Existing found;
    const wchar_t* const wide = Wide(path);
    // A pipe is written as it is, and opened once: to write the text.
    if (NamesPipe(wide)) {
        found.exists = true;
        return found;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A file held up, or being deleted, is waited for as any step is.
    const bool opened = Retried([&] {
        handle = CreateFileW(wide, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        const DWORD error = GetLastError();
        // A device that is not there (COM9 on a machine with fewer ports)
        // is still a device: never a file to make.
        if (NamesDevice(wide)) {
            found.exists = true;
            return found;
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            // A symbolic link to a file not made yet stays a link: the file
            // it leads to is made (through a chain of such links, the last).
            char link[kPathCapacity];
            Format(link, "%s", path);
            for (int hops = 0; hops < 31 && DanglingTarget(link, found.final); ++hops) Format(link, "%s", found.final);
            return found;
        }
        // Something that cannot be looked at and is no device: refused,
        // never written into.
        found.exists = true;
        found.unknown = true;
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

// The attributes a replaced OutFile keeps; a new one is as any new file.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

}  // namespace windows

namespace files {

using namespace windows;

namespace {

Place gPlace;  // one a run

}  // namespace

Place* ResetPlace() {
    // Field by field: the place holds two paths' worth of bytes, which a
    // whole new one would write again on every try.
    gPlace.path = nullptr;
    gPlace.id = FileId{};
    gPlace.attributes = 0;
    gPlace.mark = DeletionMark::None;
    gPlace.target[0] = '\0';
    gPlace.temporary[0] = '\0';
    return &gPlace;
}

const char* TargetName(const Place* place) { return place->target + DirectoryLength(place->target); }

std::FILE* OpenStream(const File& file) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, HandleOf(file), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
    std::FILE* stream = StreamOn(copy, _O_WRONLY, "wb");
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// ---- what is there -------------------------------------------------------------

Looked Look(const char* path, Place* place) {
    place->path = path;
    const Existing existing = LookAt(path);
    Looked looked;
    if (existing.unknown || existing.directory) return looked;
    looked.id = existing.id;
    // Devices and pipes are written as they are.
    if (existing.exists && !existing.disk) {
        looked.kind = Kind::Through;
        return looked;
    }
    looked.kind = existing.exists ? Kind::Regular : Kind::Missing;
    // No file name to give the new text: an empty path, or one ending in a
    // separator. A name with a colon is an NTFS stream of a file: refused,
    // so that the file is neither made nor emptied.
    if (!Format(place->target, "%s", path) || place->target[DirectoryLength(place->target)] == '\0' ||
        std::strchr(place->target + DirectoryLength(place->target), ':') != nullptr) {
        looked.writable = false;
        return looked;
    }
    // A symbolic link stays a link: the file it leads to is replaced, or
    // made where it does not exist yet.
    if (existing.final[0] != '\0') Format(place->target, "%s", existing.final);
    place->id = existing.id;
    place->attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (existing.exists) {
        // A read-only file may not be written, whatever rights the user has.
        if ((existing.attributes & FILE_ATTRIBUTE_READONLY) != 0) looked.writable = false;
        place->attributes = existing.attributes & kKeptAttributes;
    }
    return looked;
}

// ---- opening it ----------------------------------------------------------------

Opening OpenThrough(Place* place, const Input&) {
    const HANDLE handle = CreateFileW(Wide(place->path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Opening{};
    Opening opening;
    opening.outcome = Outcome::Opened;
    opening.file.Reset(reinterpret_cast<Native>(handle));
    return opening;
}

namespace {

// The rights OutFile is opened with, tried in turn: none of them writes, so
// that an OutFile that holds the text is only ever read, and none conflicts
// with a reader that shares reading only. Each one refused, or held by a
// program that does not share it, is done without: not to be read means no
// comparison, an access that may not be read means that OutFile is written
// into. Only a file that may be neither read nor looked into is opened for
// writing at once.
constexpr DWORD kLookRights[] = {GENERIC_READ | READ_CONTROL, READ_CONTROL, GENERIC_READ, GENERIC_WRITE};

bool Refused(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

}  // namespace

// OutFile itself: to compare the new text with, to read its access, and to
// learn that it may be written, without writing it.
Opening OpenExisting(Place* place, const Input& input) {
    const wchar_t* const wide = Wide(place->path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD rights = 0;
    const bool opened = Retried([&] {
        for (const DWORD tried : kLookRights) {
            rights = tried;
            handle = CreateFileW(wide, tried, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle != INVALID_HANDLE_VALUE || !Refused(GetLastError())) break;
        }
        return handle != INVALID_HANDLE_VALUE;
    });
    if (!opened) {
        // Gone since it was looked at (deleted, or renamed away): looked at
        // again, as on POSIX.
        const DWORD error = GetLastError();
        Opening gone;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) gone.outcome = Outcome::Raced;
        return gone;
    }
    Opening opening;
    opening.outcome = Outcome::Opened;
    opening.file.Reset(reinterpret_cast<Native>(handle));
    if (IsTheInput(input, place->id, handle)) {
        opening.file.Close();
        opening.outcome = Outcome::IsInput;
        return opening;
    }
    if (!MayWrite(Wide(place->path), handle, rights)) {
        opening.file.Close();
        opening.outcome = Outcome::CannotOpen;
        return opening;
    }
    opening.readable = (rights & GENERIC_READ) != 0;
    return opening;
}

// The very file OpenExisting opened, opened again for writing: a rename
// over OutFile's name meanwhile changes nothing here.
Opening OpenToWrite(Place*, const File& existing) {
    Opening opening;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = Retried([&] {
        constexpr DWORD kWriteRights[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE};
        for (const DWORD tried : kWriteRights) {
            handle = ReOpenFile(HandleOf(existing), tried, kShareAll, 0);
            if (handle != INVALID_HANDLE_VALUE || !Refused(GetLastError())) break;
        }
        return handle != INVALID_HANDLE_VALUE;
    });
    if (opened) {
        opening.file.Reset(reinterpret_cast<Native>(handle));
        opening.outcome = Outcome::Opened;
    }
    return opening;
}

}  // namespace files
}  // namespace platform
