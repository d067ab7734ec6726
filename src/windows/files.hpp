// What the Windows files share: wide paths, file identities, streams on
// handles, and the scratch file. Private to src/windows/.
//
// One run, one thread: the buffers of a path's size in these files are
// static, not on the stack, and the two wide-path buffers (gWide) are shared
// by the calls below, each of which says which one it fills. On the stack, a
// buffer of 32767 units would put every call below it on pages the process
// never touched, and a fresh page costs a small conversion about 8 µs
// (docs/performance.md, `bench/compare.sh`, small conversions).
#ifndef ARRGEN_WINDOWS_FILES_HPP
#define ARRGEN_WINDOWS_FILES_HPP

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace windows {

// Paths in UTF-8 are kept in fixed buffers of this many bytes: the tool
// allocates nothing for them.
constexpr std::size_t kPathCapacity = 4096;

// Paths are UTF-8 throughout and go to the system's wide calls, in one of
// two buffers of the longest path the system takes.
constexpr DWORD kWideCapacity = 32768;
extern wchar_t gWide[2][kWideCapacity];

// Gives the path `out` (kWideCapacity units) the \\?\ prefix when it is too
// long for MAX_PATH.
void AddLongPrefix(wchar_t* out);

// `utf8` as a wide path in gWide[slot], prefixed where it is too long; a
// path that names no file when it is not UTF-8.
const wchar_t* Wide(const char* utf8, int slot = 0);

// A call of a system DLL that the process has loaded (kernel32, ntdll), as
// `Call`, where this system has it; nullptr where it does not: the newer
// calls, and ntdll's, which the import libraries do not give.
template <typename Call>
Call SystemCall(const wchar_t* module, const char* name) {
    const HMODULE loaded = GetModuleHandleW(module);
    const FARPROC found = loaded != nullptr ? GetProcAddress(loaded, name) : nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

// The final path of an open file (through links, in the volume's DOS form)
// into `path`, kWideCapacity units; its length, or 0 when the system cannot
// tell it.
DWORD FinalPathOf(HANDLE handle, wchar_t* path);

// What FileId's parts hold on Windows: the volume serial and the 128-bit
// file id; for a disk file without an id, a hash of its final path.
enum FileIdPart { kVolume = 0, kFileLow = 1, kFileHigh = 2, kPathHash = 3 };
constexpr std::uint64_t kUndecidable = ~std::uint64_t{0};  // a final path that cannot be told

// What a disk file is: its identity, size, times and attributes.
bool Describe(HANDLE handle, FileId* id, FileStamp* stamp, bool* directory, DWORD* attributes = nullptr);

// Two files without identities compared by their final paths.
enum class PathVerdict { Same, Different, Unknown };
PathVerdict SamePath(const FileId& a, const FileId& b);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A binary stream on a handle; the handle is closed with the stream, or at
// once when no stream can be made.
std::FILE* StreamOn(HANDLE handle, int flags, const char* mode);

// A scratch file in the temporary directory, for reading and writing,
// already marked to go with its last handle; INVALID_HANDLE_VALUE when none
// can be made.
HANDLE CreateScratch();

// Ctrl-C and Ctrl-Break: the temporary output removed, the run ended with
// STATUS_CONTROL_C_EXIT.
BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD);

}  // namespace windows
}  // namespace platform

#endif
