// Windows side of the comparison's file operations (open_file.hpp):
// OutFile read where the text has come to, the part that matched copied into
// the new text, OutFile written in place cut where the two part, the stamp
// that shows a rival's writes, and the lock by which rival runs take turns.
// The policy that uses them is in output.cpp.
#include "windows/files.hpp"  // first: windows.h

#include <cstddef>
#include <cstdint>

#include "open_file.hpp"
#include "platform.hpp"
#include "windows/place.hpp"

namespace platform {
namespace files {

using namespace windows;

// The handle's file pointer is its duplicates' too: the stream's.
bool CutAt(const File& file, std::uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(HandleOf(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(HandleOf(file));
}

std::int64_t ReadAt(const File& file, std::uint64_t at, void* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t from = at + done;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        const std::size_t left = length - done;
        const DWORD part = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
        DWORD got = 0;
        if (!ReadFile(HandleOf(file), static_cast<char*>(buffer) + done, part, &got, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

// At the handle's file pointer, which its duplicates (the stream's) share:
// the start of a text that went on differently, and a finished text copied
// into OutFile.
bool CopyStart(const File& from, const File& to, std::uint64_t length) {
    static char buffer[1 << 16];
    for (std::uint64_t at = 0; at < length;) {
        const std::uint64_t left = length - at;
        const std::size_t part = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
        const std::int64_t got = ReadAt(from, at, buffer, part);
        if (got <= 0) return false;
        DWORD put = 0;
        if (!WriteFile(HandleOf(to), buffer, static_cast<DWORD>(got), &put, nullptr) || put != got) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

FileStamp Stamp(const File& file) {
    FileStamp stamp;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(HandleOf(file), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &standard, sizeof standard)) {
        return stamp;
    }
    stamp.regular = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    stamp.size = standard.EndOfFile.QuadPart;
    // A file being deleted has, for the comparison, lost its name already.
    stamp.links = standard.DeletePending ? 0 : static_cast<std::int64_t>(standard.NumberOfLinks);
    stamp.modified = basic.LastWriteTime.QuadPart;
    stamp.changed = basic.ChangeTime.QuadPart;
    return stamp;
}

namespace {

// The turn is a lock on one byte far past any end, apart from the one the
// identity proof takes. A volume that keeps no locks gives it at once.
OVERLAPPED TurnByte() {
    OVERLAPPED turn = {};
    turn.OffsetHigh = 0x7FFFFFE0;
    return turn;
}

}  // namespace

bool TakeTurn(const File& file, Turn turn) {
    OVERLAPPED byte = TurnByte();
    LockFileEx(HandleOf(file), turn == Turn::Writing ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &byte);
    return true;
}

void EndTurn(const File& file) {
    OVERLAPPED turn = TurnByte();
    UnlockFileEx(HandleOf(file), 0, 1, 0, &turn);
}

}  // namespace files
}  // namespace platform
