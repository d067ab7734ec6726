// arrgen-declare TEXT NAME DIR [CONST] [ALIGN <n>] [SECTION <section>]
//                [ROUTE <route>] [COMPILER <family>] [OBJECT <format>] [FROM <file>] [PLAIN]
//                [CALL <call>]
//
// arrgen-declare --set NAME DIR [BASE <dir>] [PARTS <n>] [TEXT] [placement] [CALL <call>]
//                [@<list>] FILES <file>... | ENTRIES <path> <file>...
//
// Writes into DIR a set of files as one table NAME, each found by its path
// below BASE (see file_set.hpp); the words of <list>, one a line, stand
// where it is named.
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
#include <string>
#include <vector>

#include "declare/declaration.hpp"
#include "declare/whole_file.hpp"
#include "declare/file_set.hpp"

// The program's name and version, for `strings` and `what` to find in it.
const char* volatile gArrgenDeclareIdent = "@(#)arrgen-declare " ARRGEN_VERSION;

namespace {

std::string gCall = "arrgen-declare";

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", gCall.c_str(), message.c_str());
    return 1;
}

// A set of files as one table, found by path.
int MainOfSet(int argc, char** argv) {
    if (argc < 4) return Fail("expected --set NAME DIR [options] FILES <file>... | ENTRIES <path> <file>...");
    const std::vector<std::string> words(argv + 4, argv + argc);
    for (std::size_t i = 0; i + 1 < words.size() && words[i] != "FILES" && words[i] != "ENTRIES"; ++i) {
        if (words[i] == "CALL") gCall = words[i + 1];
    }
    declare::SetRequest request;
    request.placement.name = argv[2];
    std::string refused = declare::ParseSet(words, &request);
    if (refused.empty()) refused = declare::Check(request.placement);
    if (refused.empty()) refused = declare::Plan(&request);
    if (refused.empty()) refused = declare::WriteSet(&request, argv[3]);
    if (!refused.empty()) return Fail(refused);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--set") return MainOfSet(argc, argv);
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
        } else if (!declare::PutInPlace(textPath + ".new", textPath)) {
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
    if (copied && !declare::PutInPlace(base + ".bytes.new", base + ".bytes")) return Fail("cannot write " + base + ".bytes");
    if (!declare::WriteFile(base + ".h", declare::Header(request, decoded.size))) return Fail("cannot write " + base + ".h");
    if (!declare::WriteFile(base + ".def", declare::Definition(request, decoded))) {
        return Fail("cannot write " + base + ".def");
    }
    return 0;
}
