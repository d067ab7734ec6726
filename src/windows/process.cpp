// Windows side of the platform interface: Win32 and the C runtime that every
// Windows compiler has. The process runs in the UTF-8 code page (see the
// application manifest), so paths are UTF-8 throughout, as on Linux. This
// file: the process, the command line, the report, the input and the
// scratch stream; what the Windows files share is in files.cpp, OutFile's
// file operations in outfile.cpp and its neighbours (output_place.hpp and
// open_file.hpp say which is which).
#include "windows/files.hpp"  // first: windows.h, as the files here take it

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
