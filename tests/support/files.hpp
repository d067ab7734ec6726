// Test support: files and fresh directories, by UTF-8 path on every system.
#ifndef ARRGEN_TESTS_FILES_HPP
#define ARRGEN_TESTS_FILES_HPP

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace arrgen_test {

inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test's own file: one that cannot be written ends the test program
// loudly, rather than leave the test to check a file it never made.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "test support: cannot write %s\n", path.c_str());
        std::abort();
    }
}

inline bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), ignored));
}

// Where fresh directories go: TMPDIR or /tmp on POSIX; on Windows the
// current directory (the build tree), where files have real identities.
inline std::string TemporaryDirectory() {
#ifdef _WIN32
    return std::filesystem::current_path().u8string();
#else
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
#endif
}

// A fresh directory, under the temporary directory unless told otherwise,
// removed at the end.
class TempDir {
public:
    explicit TempDir(const std::string& base = TemporaryDirectory()) {
        static unsigned counter = 0;
        const auto seed = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
        for (unsigned tries = 0; tries < 1000 && path_.empty(); ++tries) {
            const std::string candidate =
                base + "/arrgen-test-" + std::to_string(seed % 1000000007ull) + "-" + std::to_string(++counter);
            std::error_code error;
            if (std::filesystem::create_directory(PathOf(candidate), error)) path_ = candidate;
        }
        // Without a directory every path would be "/" and a name: the test
        // program ends here, before it touches one.
        if (path_.empty()) {
            std::fprintf(stderr, "test support: no fresh directory under %s\n", base.c_str());
            std::abort();
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (path_.empty()) return;
        std::filesystem::remove_all(PathOf(path_), ignored);
#ifdef _WIN32
        if (std::filesystem::exists(PathOf(path_), ignored)) {
            std::wstring whole = std::filesystem::absolute(PathOf(path_), ignored).wstring();
            std::replace(whole.begin(), whole.end(), L'/', L'\\');
            RemoveLong(L"\\\\?\\" + whole);
        }
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
#ifdef _WIN32
    // Names deeper than MAX_PATH, which remove_all passes over, are reached
    // through the path's \\?\ form (backslashes alone).
    static void RemoveLong(const std::wstring& dir) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = dir + L"\\" + name;
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                const DWORD kind = found.dwFileAttributes;
                if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0 && (kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    RemoveDirectoryW(path.c_str());  // the link alone, never what it leads to
                } else if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveLong(path);
                } else {
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(dir.c_str());
    }
#endif
    std::string path_;
};

}  // namespace arrgen_test

#endif
