// What the Windows files share; see files.hpp: wide paths, file identities,
// streams on handles and the scratch file. The temporary names' letters are
// the same on every system: output_names.cpp.
#include "windows/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "output_place.hpp"

namespace platform {
namespace windows {

wchar_t gWide[2][kWideCapacity];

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
        id->parts[kVolume] = full.volumeSerialNumber;
        id->parts[kFileLow] = halves[0];
        id->parts[kFileHigh] = halves[1];
    } else {
        id->parts[kVolume] = info.dwVolumeSerialNumber;
        id->parts[kFileLow] = static_cast<std::uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
        id->parts[kFileHigh] = 0;
    }
    id->known = id->parts[kVolume] != 0 && (id->parts[kFileLow] != 0 || id->parts[kFileHigh] != 0);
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
    id->parts[kPathHash] = id->known ? 0 : FinalPathHash(handle);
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

// Where a file has no identity, its final path decides, compared by hash:
// two files without ids are one when their final paths are one. A file with
// an id and one without are two; a file that is not on a disk (a pipe, a
// device) is never one with another; and where a final path cannot be told,
// the two cannot be told apart (Unknown).
PathVerdict SamePath(const FileId& a, const FileId& b) {
    if (a.known || b.known) return PathVerdict::Different;  // one volume gives identities, the other none
    const std::uint64_t x = a.parts[kPathHash];
    const std::uint64_t y = b.parts[kPathHash];
    if (x == 0 || y == 0) return PathVerdict::Different;  // not a disk file, or none there
    if (x == kUndecidable || y == kUndecidable) return PathVerdict::Unknown;
    return x == y ? PathVerdict::Same : PathVerdict::Different;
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
    const TempPath tempPath2 = SystemCall<TempPath>(L"kernel32.dll", "GetTempPath2W");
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
    std::uint64_t suffixes = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[7];
        files::RandomSuffix(&suffixes, suffix);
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

namespace files {

void CloseNative(Native native) { CloseHandle(reinterpret_cast<HANDLE>(native)); }

std::uint64_t NameSeed() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
           (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)) << 8);
}

}  // namespace files
}  // namespace platform
