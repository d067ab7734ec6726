// Windows side of the platform interface: Win32 and the C runtime that every
// Windows compiler has. The process runs in the UTF-8 code page (see the
// application manifest), so paths are UTF-8 throughout, as on Linux.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

#include "platform.hpp"

namespace platform {
namespace {

// ---- the temporary output, removed when the console ends the run ----------

volatile LONG gTemporaryArmed = 0;
char gTemporaryPath[kPathCapacity];

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
    if (gTemporaryArmed != 0) DeleteFileA(gTemporaryPath);
    return FALSE;  // and end the process as the event would
}

void ArmTemporary(const char* path) {
    std::memcpy(gTemporaryPath, path, std::strlen(path) + 1);
    InterlockedExchange(&gTemporaryArmed, 1);
}

void DisarmTemporary() { InterlockedExchange(&gTemporaryArmed, 0); }

// ---- files ----------------------------------------------------------------

template <std::size_t N, typename... Args>
bool Format(char (&buffer)[N], const char* format, Args... args) {
    const int length = std::snprintf(buffer, N, format, args...);
    return length >= 0 && static_cast<std::size_t>(length) < N;
}

std::int64_t Join(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

std::int64_t TimeOf(const LARGE_INTEGER& time) { return static_cast<std::int64_t>(time.QuadPart); }

// What a disk file is: its identity, size and times. An identity of zeros,
// as some file systems give, is unknown, never "the same".
bool Describe(HANDLE handle, FileId* id, FileStamp* stamp, bool* directory) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    const std::uint64_t file = static_cast<std::uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
    id->known = info.dwVolumeSerialNumber != 0 && file != 0;
    id->volume = info.dwVolumeSerialNumber;
    id->file = file;
    *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stamp->regular = !*directory;
    stamp->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        stamp->modified = TimeOf(basic.LastWriteTime);
        stamp->changed = TimeOf(basic.ChangeTime);
    } else {
        stamp->modified = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
        stamp->changed = 0;
    }
    return true;
}

bool Same(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

// A binary stream on a handle; the handle is closed with the stream, or at
// once when no stream can be made.
std::FILE* StreamOn(HANDLE handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    _setmode(fd, _O_BINARY);  // never "\r\n" for "\n"
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What `path` names now, without opening it for reading or writing.
struct Existing {
    bool exists = false;
    bool disk = false;
    bool directory = false;
    FileId id;
};

Existing Look(const char* path) {
    Existing found;
    const HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Something is there that cannot be looked at (a device, a locked file).
        found.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return found;
    }
    found.exists = true;
    found.disk = GetFileType(handle) == FILE_TYPE_DISK;
    FileStamp ignored;
    if (found.disk && !Describe(handle, &found.id, &ignored, &found.directory)) found.id = FileId();
    CloseHandle(handle);
    return found;
}

// The part of `path` up to and with its last separator ("" when none).
std::size_t DirectoryLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
    }
    return length;
}

// A hidden name beside the target that tells whose it is: ".out.h.Xy12Ab".
bool TemporaryNameFor(const char* target, char (&name)[kPathCapacity]) {
    static unsigned long long state = 0;
    if (state == 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        state = static_cast<unsigned long long>(now.QuadPart) ^
                (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // names ignore case here
    char suffix[7];
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        suffix[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
    const std::size_t directory = DirectoryLength(target);
    return Format(name, "%.*s.%.200s.%s", static_cast<int>(directory), target, target + directory, suffix);
}

OpenResult Opened(HANDLE handle, Output* out) {
    out->stream = StreamOn(handle, _O_WRONLY, "wb");
    if (out->stream == nullptr) return OpenResult::CannotOpen;
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(out->stream, nullptr, _IONBF, 0);
    out->descriptor = _fileno(out->stream);
    return OpenResult::Opened;
}

// Devices, pipes, and disk files whose directory takes no new file.
OpenResult OpenInPlace(const char* path, bool truncate, Output* out) {
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenResult::CannotOpen;
    out->inPlace = true;
    out->regular = truncate;
    return Opened(handle, out);
}

}  // namespace

void PrepareProcess() {
    // A standard descriptor that is not open would be the next one handed
    // out: give it the null device, so no file of the tool can become one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
        const int null = _open("NUL", _O_RDWR | _O_BINARY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE);
    // The report keeps the console's text mode ("\r\n" line ends); the C
    // runtime has no line buffering, so each report line is written at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool OpenInput(const char* path, Input* in) {
    const HANDLE handle = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;  // directories too
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        bool directory = false;
        if (!Describe(handle, &in->id, &in->stamp, &directory) || directory) {
            CloseHandle(handle);
            return false;
        }
        if (in->stamp.size > 0) {
            in->kind = InputKind::Sized;
            in->size = in->stamp.size;
        }
    }
    in->stream = StreamOn(handle, _O_RDONLY, "rb");
    return in->stream != nullptr;
}

bool InputUnchanged(const Input& in) {
    if (!in.stamp.regular) return true;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in.stream)));
    FileId id;
    FileStamp now;
    bool directory = false;
    if (!Describe(handle, &id, &now, &directory)) return false;
    return now.size == in.stamp.size && now.modified == in.stamp.modified && now.changed == in.stamp.changed;
}

std::FILE* OpenScratch() {
    char directory[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > sizeof directory || GetTempFileNameA(directory, "arg", 0, name) == 0) return nullptr;
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return nullptr;
    }
    return StreamOn(handle, _O_RDWR, "w+b");
}

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    const Existing existing = Look(path);
    if (Same(existing.id, input)) return OpenResult::IsInput;
    if (existing.directory) return OpenResult::CannotOpen;
    if (existing.exists && !existing.disk) return OpenInPlace(path, false, out);
    // No file name to give the new text: an empty path, or one ending in a separator.
    if (!Format(out->target, "%s", path) || out->target[DirectoryLength(out->target)] == '\0') {
        return OpenResult::CannotOpen;
    }

    if (existing.exists) {
        // OutFile itself is opened only to learn whether it may be written;
        // a read-only file may not, whatever rights the user has.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return OpenResult::CannotOpen;
        }
        const HANDLE handle = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return OpenResult::CannotOpen;
        CloseHandle(handle);
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryNameFor(out->target, out->temporary)) break;
        const HANDLE handle = CreateFileA(out->temporary, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ArmTemporary(out->temporary);
            return Opened(handle, out);
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        out->temporary[0] = '\0';
        // A writable OutFile in a directory that takes no new file: written in place.
        if (existing.exists && error == ERROR_ACCESS_DENIED) return OpenInPlace(path, true, out);
        return OpenResult::CannotOpen;
    }
    out->temporary[0] = '\0';
    return OpenResult::CannotOpen;
}

bool CommitOutput(Output* out) {
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    if (out->inPlace) {
        const bool closed = std::fclose(out->stream) == 0;
        out->stream = nullptr;
        return closed;
    }
    // Closed first: a file with an open handle cannot be renamed over another.
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    if (!closed || !MoveFileExA(out->temporary, out->target, MOVEFILE_REPLACE_EXISTING)) return false;
    DisarmTemporary();
    out->temporary[0] = '\0';
    return true;
}

void DiscardOutput(Output* out) {
    if (out->stream != nullptr) {
        if (out->inPlace && out->regular) (void)_chsize(out->descriptor, 0);
        if (out->temporary[0] != '\0') {
            // Removed through the handle: no other program's handle stops it.
            FILE_DISPOSITION_INFO remove;
            remove.DeleteFile = TRUE;
            const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(out->descriptor));
            if (SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove)) {
                out->temporary[0] = '\0';
            }
        }
        std::fclose(out->stream);
        out->stream = nullptr;
    }
    if (out->temporary[0] != '\0') DeleteFileA(out->temporary);
    DisarmTemporary();
    out->temporary[0] = '\0';
}

}  // namespace platform
