// Windows side of copying a finished text into OutFile itself
// (open_file.hpp): the room reserved, the start found, and Ctrl-C held
// off by the lock its handler waits for.
#include <cstdint>

#include "open_file.hpp"
#include "windows/files.hpp"
#include "windows/place.hpp"

namespace platform {
namespace files {

using namespace windows;

void HoldInterrupts() { AcquireSRWLockExclusive(&gMoving); }

void LetInterruptsIn() { ReleaseSRWLockExclusive(&gMoving); }

// Only a full disk fails: a file system that cannot reserve ahead writes
// without.
bool Reserve(const File& file, std::uint64_t length) {
    FILE_STANDARD_INFO held;
    if (!GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &held, sizeof held)) return false;
    if (held.AllocationSize.QuadPart >= static_cast<LONGLONG>(length)) return true;
    FILE_ALLOCATION_INFO reserve;
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (SetFileInformationByHandle(HandleOf(file), FileAllocationInfo, &reserve, sizeof reserve)) return true;
    const DWORD error = GetLastError();
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

bool Rewind(const File& file) {
    const LARGE_INTEGER start = {};
    return SetFilePointerEx(HandleOf(file), start, nullptr, FILE_BEGIN) != 0;
}

}  // namespace files
}  // namespace platform
