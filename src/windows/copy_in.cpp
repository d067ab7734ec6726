// Windows side of copying a finished text into OutFile itself
// (output_files.hpp): in the run's turn at OutFile, under the lock that
// holds Ctrl-C off.
#include <cstdint>

#include "output_files.hpp"
#include "windows/files.hpp"
#include "windows/place.hpp"

namespace platform {
namespace windows {
namespace {

// Writes the finished text `text` into OutFile itself, in the run's turn:
// the space reserved first so that a full disk fails before the old text is
// touched, then written over the old text and the rest cut off. Emptied when
// a write fails after all.
bool Copied(const files::File& text, const files::File& existing) {
    LARGE_INTEGER size;
    FILE_STANDARD_INFO held;
    if (!GetFileSizeEx(HandleOf(text), &size) ||
        !GetFileInformationByHandleEx(HandleOf(existing), FileStandardInfo, &held, sizeof held)) {
        return false;
    }
    if (held.AllocationSize.QuadPart < size.QuadPart) {
        FILE_ALLOCATION_INFO reserve;
        reserve.AllocationSize = size;
        if (!SetFileInformationByHandle(HandleOf(existing), FileAllocationInfo, &reserve, sizeof reserve)) {
            const DWORD error = GetLastError();
            if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
        }
    }
    const LARGE_INTEGER start = {};
    bool copied = SetFilePointerEx(HandleOf(existing), start, nullptr, FILE_BEGIN) &&
                  files::CopyStart(text, existing, static_cast<std::uint64_t>(size.QuadPart));
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile = size;
    copied = copied && SetFileInformationByHandle(HandleOf(existing), FileEndOfFileInfo, &end, sizeof end);
    if (!copied) {
        end.EndOfFile.QuadPart = 0;  // best effort: the run fails either way
        SetFileInformationByHandle(HandleOf(existing), FileEndOfFileInfo, &end, sizeof end);
    }
    return copied;
}

}  // namespace
}  // namespace windows

namespace files {

using namespace windows;

// An interrupt waits until the copy is complete.
bool CopyInto(const File& text, File* existing) {
    AcquireSRWLockExclusive(&gMoving);
    TakeTurn(*existing, Turn::Writing);
    const bool copied = Copied(text, *existing);
    EndTurn(*existing);
    existing->Close();
    ReleaseSRWLockExclusive(&gMoving);
    return copied;
}

}  // namespace files
}  // namespace platform
