// Test support: files and fresh directories, by UTF-8 path on every system.
#ifndef ARRGEN_TESTS_FILES_HPP
#define ARRGEN_TESTS_FILES_HPP

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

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
        if (!path_.empty()) std::filesystem::remove_all(PathOf(path_), ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace arrgen_test

#endif
