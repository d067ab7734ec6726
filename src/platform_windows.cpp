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
#include <share.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "fixed_format.hpp"
#include "platform.hpp"

namespace platform {

// How the text reaches OutFile.
enum class OutputMode {
    Replace,       // a hidden temporary beside OutFile, moved over it at the end
    InPlace,       // OutFile itself, a disk file: emptied when the run fails
    WriteThrough,  // OutFile itself, a device or pipe: left alone when the run fails
};

struct OutputState {
    OutputMode mode = OutputMode::Replace;
    int descriptor = -1;
    unsigned long attributes = 0;  // what the replaced OutFile's attributes were
    bool removedOnClose = false;   // the system deletes the temporary with its last handle
    char target[kPathCapacity] = {};     // the file the new text is moved to
    char temporary[kPathCapacity] = {};  // the new text's name
};

namespace {

// ---- paths -----------------------------------------------------------------

// Paths are UTF-8 throughout and go to the system's wide calls. One too long
// for MAX_PATH becomes absolute with the \\?\ prefix, under which any length
// the file system takes works, whatever the system's long-path setting; one
// that has the prefix already is taken as it is.
constexpr DWORD kWideCapacity = 32768;
wchar_t gWide[2][kWideCapacity];  // at most two paths in one call

const wchar_t* Wide(const char* utf8, int slot = 0) {
    wchar_t* out = gWide[slot];
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, static_cast<int>(kWideCapacity)) <= 0) {
        out[0] = L'\0';  // names no file
        return out;
    }
    if (std::wcsncmp(out, L"\\\\?\\", 4) == 0 || std::wcsncmp(out, L"\\\\.\\", 4) == 0) return out;
    // Decided on the full path: a short name under a deep current directory
    // is a long path too.
    static wchar_t full[kWideCapacity];
    const DWORD fullLength = GetFullPathNameW(out, kWideCapacity, full, nullptr);
    if (fullLength == 0 || fullLength < MAX_PATH - 12 || fullLength + 8 >= kWideCapacity) return out;
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const std::size_t prefixLength = std::wcslen(prefix);
    const std::size_t skipped = unc ? 2 : 0;  // a share's own two separators
    std::wmemcpy(out, prefix, prefixLength);
    std::wmemcpy(out + prefixLength, full + skipped, fullLength - skipped + 1);
    return out;
}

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

// Standard output when it is a console, which is given the report as UTF-16.
HANDLE gConsole = nullptr;

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
    AcquireSRWLockExclusive(&gMoving);  // kept until the process ends
    if (gTemporaryArmed != 0) DeleteFileW(gTemporaryPath);
    // The status every Windows program ends with on Ctrl-C, given here and
    // not left to the system: a build tool must never see 0 for it.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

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

// ---- files ----------------------------------------------------------------

std::int64_t Join(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

std::int64_t TimeOf(const LARGE_INTEGER& time) { return static_cast<std::int64_t>(time.QuadPart); }

// The final path of an open file (through links, in the volume's DOS form)
// into `path`, kWideCapacity units; its length, or 0 when the system cannot
// tell it.
DWORD FinalPathOf(HANDLE handle, wchar_t* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, path, kWideCapacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Some redirectors cannot normalise: the path as opened, then.
    if (length == 0) length = GetFinalPathNameByHandleW(handle, path, kWideCapacity, FILE_NAME_OPENED | VOLUME_NAME_DOS);
    return length < kWideCapacity ? length : 0;
}

// A hash of the final path of an open file, letter case folded as the file
// system folds it; kUndecidable when the system cannot give that path.
constexpr std::uint64_t kUndecidable = ~std::uint64_t{0};

std::uint64_t FinalPathHash(HANDLE handle) {
    static wchar_t path[kWideCapacity];
    static wchar_t folded[kWideCapacity];
    const DWORD length = FinalPathOf(handle, path);
    if (length == 0) return kUndecidable;
    const int foldedLength = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path, static_cast<int>(length),
                                           folded, static_cast<int>(kWideCapacity), nullptr, nullptr, 0);
    if (foldedLength <= 0) return kUndecidable;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (int i = 0; i < foldedLength; ++i) {
        hash = (hash ^ static_cast<std::uint64_t>(folded[i])) * 1099511628211ull;
    }
    return hash == 0 || hash == kUndecidable ? hash + 1 : hash;
}

// What a disk file is: its identity, size and times. An identity of zeros,
// as some file systems give, is unknown, never "the same".
bool Describe(HANDLE handle, FileId* id, FileStamp* stamp, bool* directory) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    const std::uint64_t file = static_cast<std::uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
    id->known = info.dwVolumeSerialNumber != 0 && file != 0;
    id->volume = info.dwVolumeSerialNumber;
    id->file = file;
    // Needed where the volume gives no identity (some network, virtual-machine
    // and user-mode file systems give zeros).
    id->path = id->known ? 0 : FinalPathHash(handle);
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

// Identities decide where both files have one. Where either has none, their
// final paths decide; and where a final path cannot be told, the two may be
// one file: taken as the same, so that the input is never put at risk. A
// file that is not on a disk (a pipe, a device) is never the same.
bool Same(const FileId& a, const FileId& b) {
    if (a.known && b.known) return a.volume == b.volume && a.file == b.file;
    if (a.known || b.known) return false;         // one volume gives identities, the other none
    if (a.path == 0 || b.path == 0) return false;  // not a disk file, or none there
    if (a.path == kUndecidable || b.path == kUndecidable) return true;
    return a.path == b.path;
}

// The input's handle, for the proof below; a disk file's only.
HANDLE gInputHandle = INVALID_HANDLE_VALUE;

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
    // A disk file's final path: through a symbolic link, the file it leads
    // to; otherwise the file itself ("" when the system cannot tell).
    char final[kPathCapacity] = {};
};

Existing Look(const char* path) {
    Existing found;
    const HANDLE handle = CreateFileW(Wide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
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

// The part of `path` up to and with its last separator ("" when none); the
// colon of a drive ("C:out.h") counts as one, any other colon does not.
std::size_t DirectoryLength(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) length = i + 1;
    }
    return length;
}

// Retries a file operation that another program's handle holds up for a
// moment (a virus scanner, an indexer, a backup client, a rival run): for
// up to two seconds, then it fails as it failed.
template <typename Operation>
bool Retried(Operation operation) {
    for (int tries = 0;; ++tries) {
        if (operation()) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                          error == ERROR_LOCK_VIOLATION;
        if (!held || tries == 100) return false;
        Sleep(20);
        SetLastError(error);
    }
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

// Six characters that differ between runs and between tries.
void RandomSuffix(char (&suffix)[7]) {
    static unsigned long long state = 0;
    if (state == 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        state = static_cast<unsigned long long>(now.QuadPart) ^
                (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // names ignore case here
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        suffix[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
}

// A hidden name beside the target that tells whose it is: ".out.h.Xy12Ab".
bool TemporaryNameFor(const char* target, char (&name)[kPathCapacity]) {
    char suffix[7];
    RandomSuffix(suffix);
    const std::size_t directory = DirectoryLength(target);
    return Format(name, "%.*s.%.200s.%s", static_cast<int>(directory), target, target + directory, suffix);
}

OpenResult Opened(HANDLE handle, Output* out) {
    out->stream = StreamOn(handle, _O_WRONLY, "wb");
    if (out->stream == nullptr) return OpenResult::CannotOpen;
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(out->stream, nullptr, _IONBF, 0);
    out->state->descriptor = _fileno(out->stream);
    return OpenResult::Opened;
}

// Devices, pipes, and disk files whose directory takes no new file.
OpenResult OpenInPlace(const char* path, bool truncate, Output* out) {
    const HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenResult::CannotOpen;
    out->state->mode = truncate ? OutputMode::InPlace : OutputMode::WriteThrough;
    return Opened(handle, out);
}

}  // namespace

void PrepareProcess() {
    // A standard descriptor that is not open would be the next one handed
    // out: give it the null device, so no file of the tool can become one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
        int null = -1;
        if (_sopen_s(&null, "NUL", _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) null = -1;
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE);
    // A console is written with its wide call, so it shows the paths as they
    // were typed whatever its code page and whatever the C runtime would
    // make of UTF-8 bytes on a console. A pipe or a file gets UTF-8.
    DWORD mode = 0;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(output, &mode)) gConsole = output;
    // The report keeps the console's text mode ("\r\n" line ends); the C
    // runtime has no line buffering, so each report line is written at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (gConsole == nullptr) {
        std::vprintf(format, args);  // text mode: "\r\n" line ends
        va_end(args);
        return;
    }
    // Room for any path Windows takes (32767 UTF-16 units, 3 bytes each in
    // UTF-8) and the report's own words.
    constexpr int kUnits = static_cast<int>(kWideCapacity) + 256;
    static char text[3 * kUnits];
    static wchar_t wide[kUnits];
    static wchar_t lines[2 * kUnits];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length <= 0) return;
    const int bytes = length < static_cast<int>(sizeof text) ? length : static_cast<int>(sizeof text) - 1;
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, kUnits);
    // "\r\n" for "\n", as text mode gives everywhere else.
    DWORD count = 0;
    for (int i = 0; i < units; ++i) {
        if (wide[i] == L'\n') lines[count++] = L'\r';
        lines[count++] = wide[i];
    }
    DWORD written = 0;
    WriteConsoleW(gConsole, lines, count, &written, nullptr);
}

InputResult OpenInput(const char* path, Input* in) {
    const HANDLE handle = CreateFileW(Wide(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return InputResult::CannotOpen;  // directories too
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        bool directory = false;
        if (!Describe(handle, &in->id, &in->stamp, &directory) || directory) {
            CloseHandle(handle);
            return InputResult::CannotOpen;
        }
        if (in->stamp.size > 0) {
            in->kind = InputKind::Sized;
            in->size = in->stamp.size;
        }
    }
    in->stream = StreamOn(handle, _O_RDONLY, "rb");
    if (in->stream == nullptr) return InputResult::CannotBuffer;
    if (GetFileType(handle) == FILE_TYPE_DISK) gInputHandle = handle;
    return InputResult::Opened;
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
    // Named and created by the tool itself, already marked to go with its
    // last handle: there is no moment in which a killed run leaves it.
    static wchar_t name[kWideCapacity];
    const DWORD length = GetTempPathW(kWideCapacity, name);
    const wchar_t kPrefix[] = L"arrgen-";
    const std::size_t prefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
    if (length == 0 || length + prefixLength + 12 >= kWideCapacity) return nullptr;
    std::wmemcpy(name + length, kPrefix, prefixLength);
    wchar_t* const suffixAt = name + length + prefixLength;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[7];
        RandomSuffix(suffix);
        for (int i = 0; i < 6; ++i) suffixAt[i] = static_cast<wchar_t>(suffix[i]);
        std::wmemcpy(suffixAt + 6, L".tmp", 5);
        const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return StreamOn(handle, _O_RDWR, "w+b");
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    static OutputState state;  // one output a run
    state = OutputState{};
    out->state = &state;
    const Existing existing = Look(path);
    // Where both files have an identity it decides at once; where not, the
    // proof needs OutFile open (below).
    if (existing.id.known && input.known && Same(existing.id, input)) return OpenResult::IsInput;
    if (existing.directory) return OpenResult::CannotOpen;
    if (existing.exists && !existing.disk) return OpenInPlace(path, false, out);
    // No file name to give the new text: an empty path, or one ending in a
    // separator. A name with a colon is an NTFS stream of a file: refused,
    // so that the file is neither made nor emptied.
    if (!Format(out->state->target, "%s", path) || out->state->target[DirectoryLength(out->state->target)] == '\0' ||
        std::strchr(out->state->target + DirectoryLength(out->state->target), ':') != nullptr) {
        return OpenResult::CannotOpen;
    }

    // A symbolic link stays a link: the file it leads to is replaced.
    if (existing.exists && existing.final[0] != '\0') Format(out->state->target, "%s", existing.final);

    out->state->attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (existing.exists) {
        // OutFile itself is opened only to learn whether it may be written;
        // a read-only file may not, whatever rights the user has.
        const DWORD attributes = GetFileAttributesW(Wide(path));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return OpenResult::CannotOpen;
        }
        if (attributes != INVALID_FILE_ATTRIBUTES) out->state->attributes = attributes & kKeptAttributes;
        HANDLE handle = INVALID_HANDLE_VALUE;
        const bool opened = Retried([&] {
            handle = CreateFileW(Wide(path), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            return handle != INVALID_HANDLE_VALUE;
        });
        if (!opened) return OpenResult::CannotOpen;
        const bool isInput = IsTheInput(input, existing.id, handle);
        CloseHandle(handle);
        if (isInput) return OpenResult::IsInput;
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryNameFor(out->state->target, out->state->temporary)) break;
        // Hidden while it exists, as its dot-name says on other systems.
        const HANDLE handle = CreateFileW(Wide(out->state->temporary), GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ArmTemporary(out->state->temporary);
            out->state->removedOnClose = MarkForDeletion(handle, true);
            return Opened(handle, out);
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        out->state->temporary[0] = '\0';
        // A writable OutFile in a directory that takes no new file: written in place.
        if (existing.exists && error == ERROR_ACCESS_DENIED) return OpenInPlace(path, true, out);
        return OpenResult::CannotOpen;
    }
    out->state->temporary[0] = '\0';
    return OpenResult::CannotOpen;
}

bool CommitOutput(Output* out) {
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    if (out->state->mode != OutputMode::Replace) {
        const bool closed = std::fclose(out->stream) == 0;
        out->stream = nullptr;
        return closed;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(out->state->descriptor));
    // Moved through its own handle, still open: no moment in which it is
    // closed and another program can take it before the move. Its deletion
    // mark is off only for the move itself, and only once OutFile is free to
    // be replaced: a program that holds it is waited for with the mark on.
    wchar_t* target = gWide[1];
    const DWORD length = GetFullPathNameW(Wide(out->state->target), kWideCapacity, target, nullptr);
    if (length == 0 || length >= kWideCapacity) return false;
    const bool moved = Retried([out, handle, target] {
        if (!Replaceable(target)) return false;
        AcquireSRWLockExclusive(&gMoving);
        const bool done = (!out->state->removedOnClose || MarkForDeletion(handle, false)) && MoveByHandle(handle, target);
        const DWORD error = GetLastError();
        if (done) {
            DisarmTemporary();
            out->state->temporary[0] = '\0';
            out->state->removedOnClose = false;
        } else if (out->state->removedOnClose) {
            MarkForDeletion(handle, true);
        }
        ReleaseSRWLockExclusive(&gMoving);
        SetLastError(error);
        return done;
    });
    if (!moved) return false;
    // The old file's hidden, system and archive attributes, or a new file's;
    // until now it was the hidden temporary.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = out->state->attributes != 0 ? out->state->attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    return closed;
}

void DiscardOutput(Output* out) {
    if (out->stream != nullptr) {
        if (out->state->mode == OutputMode::InPlace) (void)_chsize(out->state->descriptor, 0);
        if (out->state->temporary[0] != '\0') {
            // Removed through the handle: no other program's handle stops it.
            if (MarkForDeletion(reinterpret_cast<HANDLE>(_get_osfhandle(out->state->descriptor)), true)) {
                out->state->temporary[0] = '\0';
            }
        }
        std::fclose(out->stream);
        out->stream = nullptr;
    }
    if (out->state->temporary[0] != '\0') Retried([out] { return DeleteFileW(Wide(out->state->temporary)) != 0; });
    DisarmTemporary();
    out->state->temporary[0] = '\0';
}

}  // namespace platform
