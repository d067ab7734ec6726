// arrgen-declare TEXT NAME DIR [CONST] [ALIGN <n>] [SECTION <section>]
//                [ROUTE <route>] [COMPILER <family>] [OBJECT <format>] [FROM <file>] [PLAIN]
//                [CALL <call>]
//
// Run by a build after arrgen has written TEXT for the array NAME: writes
// into DIR the header that declares NAME (NAME.h), the definition that the
// target's one source file includes (NAME.def), and on every ROUTE but the
// text the bytes themselves for #embed or .incbin (NAME.bytes), decoded from
// TEXT, so that the file is read once, by arrgen. With FROM, a build that runs no shell around arrgen
// (to keep its report quiet) has the text written into TEXT from <file> by
// arrgen's own writer first; with PLAIN that text is all, the header that
// defines the array. Each file is written only when it would change, and
// put in place whole. Nothing is printed on success; a failure is one line
// on standard error, "<call>: <message>", and status 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "declare/declaration.hpp"

// The program's name and version, for `strings` and `what` to find in it.
const char* volatile gArrgenDeclareIdent = "@(#)arrgen-declare " ARRGEN_VERSION;

namespace {

std::string gCall = "arrgen-declare";

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", gCall.c_str(), message.c_str());
    return 1;
}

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
        if (nx == 0 || nx < sizeof bx) break;
    }
    same = same && !std::ferror(x) && !std::ferror(y);
    if (x != nullptr) std::fclose(x);
    if (y != nullptr) std::fclose(y);
    return same;
}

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

bool Write(const std::string& path, const std::string& content) {
    const std::string fresh = path + ".new";
    std::FILE* out = std::fopen(fresh.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    if (std::fclose(out) != 0 || !written) {
        std::remove(fresh.c_str());
        return false;
    }
    return PutInPlace(fresh, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return Fail("expected TEXT NAME DIR [CONST] [ALIGN <n>] [SECTION <section>] [ROUTE <route>] "
                    "[COMPILER <family>] [OBJECT <format>] [FROM <file>] [PLAIN] [CALL <call>]");
    }
    const std::vector<std::string> words(argv + 4, argv + argc);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "CALL") gCall = words[i + 1];
    }
    declare::Request request;
    request.name = argv[2];
    const std::string dir = argv[3];
    std::string refused = declare::Parse(words, &request);
    if (refused.empty()) refused = declare::Check(request);
    if (!refused.empty()) return Fail(refused);

    const std::string base = dir + "/" + request.name;
    const std::string textPath = argv[1];
    std::FILE* bytes = nullptr;
    const bool copied = request.route != "text" && !request.plain;  // the bytes, for #embed or .incbin
    if (copied) {
        bytes = std::fopen((base + ".bytes.new").c_str(), "wb");
        if (bytes == nullptr) return Fail("cannot write " + base + ".bytes");
    }
    declare::Decoded decoded;
    std::string wrong;
    if (!request.from.empty()) {
        // The text from the file itself, by arrgen's writer.
        std::FILE* file = std::fopen(request.from.c_str(), "rb");
        std::FILE* text = std::fopen((textPath + ".new").c_str(), "wb");
        wrong = file == nullptr ? "cannot read " + request.from
                : text == nullptr ? "cannot write " + textPath
                                  : declare::Convert(file, request.name, text, bytes, &decoded);
        if (file != nullptr) std::fclose(file);
        if (text != nullptr && std::fclose(text) != 0 && wrong.empty()) wrong = "cannot write " + textPath;
        if (!wrong.empty()) {
            std::remove((textPath + ".new").c_str());
            wrong = request.from + ": " + wrong;
        } else if (!PutInPlace(textPath + ".new", textPath)) {
            wrong = "cannot write " + textPath;
        }
    } else {
        std::FILE* text = std::fopen(textPath.c_str(), "rb");
        wrong = text == nullptr ? "cannot read " + textPath
                                : textPath + ": " + declare::Decode(text, request.name, bytes, &decoded);
        if (text != nullptr) {
            std::fclose(text);
            if (wrong == textPath + ": ") wrong.clear();
        }
    }
    if (bytes != nullptr && std::fclose(bytes) != 0 && wrong.empty()) wrong = "cannot write " + base + ".bytes";
    if (!wrong.empty()) {
        if (bytes != nullptr) std::remove((base + ".bytes.new").c_str());
        return Fail(wrong);
    }
    if (request.plain) return 0;
    if (copied && !PutInPlace(base + ".bytes.new", base + ".bytes")) return Fail("cannot write " + base + ".bytes");
    if (!Write(base + ".h", declare::Header(request, decoded.size))) return Fail("cannot write " + base + ".h");
    if (!Write(base + ".def", declare::Definition(request, decoded))) {
        return Fail("cannot write " + base + ".def");
    }
    return 0;
}
