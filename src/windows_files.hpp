// What the Windows files of the platform interface share: wide paths, file
// identities, streams on handles, and the scratch file. Private to them.
#ifndef ARRGEN_WINDOWS_FILES_HPP
#define ARRGEN_WINDOWS_FILES_HPP

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform.hpp"

namespace platform {
namespace windows {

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

// The final path of an open file (through links, in the volume's DOS form)
// into `path`, kWideCapacity units; its length, or 0 when the system cannot
// tell it.
DWORD FinalPathOf(HANDLE handle, wchar_t* path);

// What a disk file is: its identity, size, times and attributes.
bool Describe(HANDLE handle, FileId* id, FileStamp* stamp, bool* directory, DWORD* attributes = nullptr);

// Whether two files are one (see the definition for files without ids).
bool Same(const FileId& a, const FileId& b);

// The input's handle, for the identity proof; a disk file's only.
extern HANDLE gInputHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A binary stream on a handle; the handle is closed with the stream, or at
// once when no stream can be made.
std::FILE* StreamOn(HANDLE handle, int flags, const char* mode);

// Six characters that differ between runs and between tries.
void RandomSuffix(char (&suffix)[7]);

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
