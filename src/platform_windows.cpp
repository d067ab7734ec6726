// Windows side of the platform interface: Win32 and the C runtime that every
// Windows compiler has. The process runs in the UTF-8 code page (see the
// application manifest), so paths are UTF-8 throughout, as on Linux. This
// file: the process, the report, the input and the scratch file, and what
// both Windows files share (windows_files.hpp); OutFile's steps are in
// platform_windows_output.cpp.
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
#include <initializer_list>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "windows_files.hpp"

namespace platform {
namespace windows {

wchar_t gWide[2][kWideCapacity];
HANDLE gInputHandle = INVALID_HANDLE_VALUE;

// ---- paths -----------------------------------------------------------------

// A path too long for MAX_PATH becomes absolute with the \\?\ prefix, under
// which any length the file system takes works, whatever the system's
// long-path setting; one that has the prefix already is taken as it is.
void AddLongPrefix(wchar_t* out) {
    if (std::wcsncmp(out, L"\\\\?\\", 4) == 0 || std::wcsncmp(out, L"\\\\.\\", 4) == 0) return;
    // Decided on the full path: a short name under a deep current directory
    // is a long path too.
    static wchar_t full[kWideCapacity];
    const DWORD fullLength = GetFullPathNameW(out, kWideCapacity, full, nullptr);
    if (fullLength == 0 || fullLength < MAX_PATH - 12 || fullLength + 8 >= kWideCapacity) return;
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const std::size_t prefixLength = std::wcslen(prefix);
    const std::size_t skipped = unc ? 2 : 0;  // a share's own two separators
    std::wmemcpy(out, prefix, prefixLength);
    std::wmemcpy(out + prefixLength, full + skipped, fullLength - skipped + 1);
}

const wchar_t* Wide(const char* utf8, int slot) {
    wchar_t* out = gWide[slot];
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, static_cast<int>(kWideCapacity)) <= 0) {
        out[0] = L'\0';  // names no file
        return out;
    }
    AddLongPrefix(out);
    return out;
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

// The file's identity: the 64-bit volume serial and 128-bit file id where the
// system gives them (ReFS's ids need all 128 bits), otherwise the 32-bit
// serial and 64-bit index.
// FILE_ID_INFO (Windows 8 and later), which the headers give only to newer
// targets than ours.
struct FullFileId {
    ULONGLONG volumeSerialNumber;
    BYTE fileId[16];
};
const auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

void IdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileId* id) {
    FullFileId full;
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &full, sizeof full)) {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof full.fileId, "a 128-bit id");
        std::memcpy(halves, full.fileId, sizeof halves);
        id->volume = full.volumeSerialNumber;
        id->file = halves[0];
        id->fileHigh = halves[1];
    } else {
        id->volume = info.dwVolumeSerialNumber;
        id->file = static_cast<std::uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
        id->fileHigh = 0;
    }
    id->known = id->volume != 0 && (id->file != 0 || id->fileHigh != 0);
}

// What a disk file is: its identity, size, times and attributes. An identity
// of zeros, as some file systems give, is unknown, never "the same".
bool Describe(HANDLE handle, FileId* id, FileStamp* stamp, bool* directory, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    IdentityOf(handle, info, id);
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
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
    if (a.known && b.known) return a.volume == b.volume && a.file == b.file && a.fileHigh == b.fileHigh;
    if (a.known || b.known) return false;         // one volume gives identities, the other none
    if (a.path == 0 || b.path == 0) return false;  // not a disk file, or none there
    if (a.path == kUndecidable || b.path == kUndecidable) return true;
    return a.path == b.path;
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

// The directory for the tool's scratch files, with its final separator, into
// `directory` (kWideCapacity units): GetTempPath2W where the system has it
// (a SYSTEM process gets its own), GetTempPathW elsewhere; both stop at
// MAX_PATH, so a TMP or TEMP longer than that, which they would pass over,
// is taken as it is. Its length, or 0 when there is none.
DWORD TemporaryDirectory(wchar_t* directory) {
    for (const wchar_t* variable : {L"TMP", L"TEMP"}) {
        const DWORD length = GetEnvironmentVariableW(variable, directory, kWideCapacity);
        if (length == 0 || length >= kWideCapacity - 2) continue;
        if (length < MAX_PATH) break;  // the system's call reads it
        if (directory[length - 1] == L'\\') return length;
        directory[length] = L'\\';
        directory[length + 1] = L'\0';
        return length + 1;
    }
    using TempPath = DWORD(WINAPI*)(DWORD, LPWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    const TempPath tempPath2 = reinterpret_cast<TempPath>(reinterpret_cast<void (*)()>(found));
    const DWORD length = tempPath2 != nullptr ? tempPath2(kWideCapacity, directory) : GetTempPathW(kWideCapacity, directory);
    return length < kWideCapacity ? length : 0;
}

// A scratch file in the temporary directory, for reading and writing: named
// and created by the tool itself, already marked to go with its last handle,
// so there is no moment in which a killed run leaves it.
HANDLE CreateScratch() {
    static wchar_t name[kWideCapacity];
    const DWORD length = TemporaryDirectory(name);
    const wchar_t kPrefix[] = L"arrgen-";
    const std::size_t prefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
    if (length == 0 || length + prefixLength + 12 >= kWideCapacity - 8) return INVALID_HANDLE_VALUE;
    std::wmemcpy(name + length, kPrefix, prefixLength);
    wchar_t* const suffixAt = name + length + prefixLength;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[7];
        RandomSuffix(suffix);
        for (int i = 0; i < 6; ++i) suffixAt[i] = static_cast<wchar_t>(suffix[i]);
        std::wmemcpy(suffixAt + 6, L".tmp", 5);
        static wchar_t path[kWideCapacity];
        std::wmemcpy(path, name, std::wcslen(name) + 1);
        AddLongPrefix(path);
        const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace windows

using namespace windows;

namespace {

// Standard output when it is a console, which is given the report as UTF-16.
HANDLE gConsole = nullptr;

// Splits the wide command line as the C runtime splits it for wmain: the
// program's name up to the first blank (quotes taken as they are), then
// arguments separated by blanks, where quotes group, 2n backslashes before
// a quote give n and the quote groups, 2n+1 give n and a quote, and "" inside
// quotes gives a quote. Each argument goes into `text` as UTF-8. The number
// of arguments, or -1 when they do not fit.
int SplitCommandLine(const wchar_t* line, char* text, std::size_t capacity, char** arguments, int most) {
    static wchar_t argument[kWideCapacity];
    std::size_t used = 0;
    int count = 0;
    const wchar_t* at = line;
    while (*at != L'\0') {
        std::size_t length = 0;
        bool quoted = false;
        if (count == 0) {
            for (; *at != L'\0' && (quoted || (*at != L' ' && *at != L'\t')); ++at) {
                if (*at == L'"') {
                    quoted = !quoted;
                } else {
                    argument[length++] = *at;
                }
            }
        } else {
            while (*at != L'\0' && (quoted || (*at != L' ' && *at != L'\t'))) {
                std::size_t backslashes = 0;
                while (*at == L'\\') {
                    ++backslashes;
                    ++at;
                }
                if (*at == L'"') {
                    for (std::size_t i = 0; i < backslashes / 2; ++i) argument[length++] = L'\\';
                    if (backslashes % 2 == 1) {
                        argument[length++] = L'"';
                    } else if (quoted && at[1] == L'"') {
                        argument[length++] = L'"';
                        ++at;
                    } else {
                        quoted = !quoted;
                    }
                    ++at;
                } else {
                    for (std::size_t i = 0; i < backslashes; ++i) argument[length++] = L'\\';
                    if (*at != L'\0' && (quoted || (*at != L' ' && *at != L'\t'))) argument[length++] = *at++;
                }
            }
        }
        argument[length] = L'\0';
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, argument, -1, text + used, static_cast<int>(capacity - used),
                                              nullptr, nullptr);
        if (bytes <= 0 || count == most) return -1;
        arguments[count++] = text + used;
        used += static_cast<std::size_t>(bytes);
        while (*at == L' ' || *at == L'\t') ++at;
    }
    return count;
}

}  // namespace

char** Arguments(int argc, char** argv) {
    // The wide command line: the narrow one holds only the characters of the
    // system's code page before Windows 10 1903 let programs have UTF-8.
    static char text[3 * kWideCapacity];
    static char* arguments[64];
    const int count = SplitCommandLine(GetCommandLineW(), text, sizeof text, arguments, 63);
    if (count != argc) return argv;  // split otherwise than the C runtime did: left as it is
    arguments[count] = nullptr;
    return arguments;
}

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
    const HANDLE handle = CreateScratch();
    return handle != INVALID_HANDLE_VALUE ? StreamOn(handle, _O_RDWR, "w+b") : nullptr;
}

}  // namespace platform
