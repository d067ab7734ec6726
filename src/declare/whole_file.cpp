/*
 * Content goes to a sibling ".new" file, is compared with the target, and is then either dropped
 * or renamed over it, so the target itself is never opened for writing.
 */
#include "declare/whole_file.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace declare {

namespace {

// A file that cannot be opened counts as different, so a missing target leads to the rename.
bool SameBytes(const std::string& a, const std::string& b) {
    std::FILE* x = std::fopen(a.c_str(), "rb");
    std::FILE* y = std::fopen(b.c_str(), "rb");
    bool same = x != nullptr && y != nullptr;
    static char bx[1 << 16];
    static char by[1 << 16];
    while (same) {
        const std::size_t nx = std::fread(bx, 1, sizeof bx, x);
        const std::size_t ny = std::fread(by, 1, sizeof by, y);
        same = nx == ny && std::char_traits<char>::compare(bx, by, nx) == 0;
        // A 65536-byte file fills round one and ends in round two, where both reads give 0.
        if (nx == 0 || nx < sizeof bx) break;
    }
    // `same` is tested first because it is false when either stream is null.
    same = same && !std::ferror(x) && !std::ferror(y);
    if (x != nullptr) std::fclose(x);
    if (y != nullptr) std::fclose(y);
    return same;
}

}  // namespace

// `fresh`, written whole, takes `path`'s place unless `path` holds the same
// bytes already (then its time stays, and nothing that includes it is
// rebuilt).
bool PutInPlace(const std::string& fresh, const std::string& path) {
    std::error_code error;
    if (SameBytes(fresh, path)) return std::filesystem::remove(fresh, error);
    std::filesystem::rename(fresh, path, error);
    if (error) std::filesystem::remove(fresh, error);
    return !error;
}

bool WriteFile(const std::string& path, const std::string& content) {
    const std::string fresh = path + ".new";
    std::FILE* out = std::fopen(fresh.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // Closing comes first so that it happens even after a short write; it also flushes, so a full
    // disk may show only here.
    if (std::fclose(out) != 0 || !written) {
        std::remove(fresh.c_str());
        return false;
    }
    return PutInPlace(fresh, path);
}

}  // namespace declare
