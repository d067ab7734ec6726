#include "declare/declaration.hpp"

#include <cstring>

#include "array_source_writer.hpp"

namespace declare {

namespace {

// The keywords of C (to C23) and C++ (to C++20): no array may be named so.
const char* const kKeywords[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while",
    "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128", "_Decimal32", "_Decimal64",
    "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local", "alignas", "alignof", "and",
    "and_eq", "asm", "bitand", "bitor", "bool", "catch", "char8_t", "char16_t", "char32_t", "class", "compl",
    "concept", "consteval", "constexpr", "constinit", "const_cast", "co_await", "co_return", "co_yield",
    "decltype", "delete", "dynamic_cast", "explicit", "export", "false", "friend", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "reinterpret_cast", "requires", "static_assert", "static_cast", "template", "this", "thread_local", "throw",
    "true", "try", "typeid", "typename", "typeof", "typeof_unqual", "using", "virtual", "wchar_t", "xor",
    "xor_eq"};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `text` is not empty, starts with one of `first` and goes on with `rest`:
// letters, digits and the characters given.
bool Spelled(const std::string& text, const char* first, const char* rest) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = IsLetter(c) || (i > 0 && IsDigit(c));
        if (!letter && (c == '\0' || std::strchr(i == 0 ? first : rest, c) == nullptr)) return false;
    }
    return true;
}

bool IsIdentifier(const std::string& name) { return Spelled(name, "", ""); }

// A section name as the object format spells it, or "" when it is one.
std::string SectionRefusal(const std::string& section, const std::string& object) {
    bool valid = false;
    const char* spelling = "";
    if (object == "macho") {
        const std::size_t comma = section.find(',');
        valid = comma != std::string::npos && Spelled(section.substr(0, comma), "", "") &&
                Spelled(section.substr(comma + 1), ".", ".") && comma <= 16 && section.size() - comma - 1 <= 16;
        spelling = "a Mach-O segment,section pair, each part up to 16 letters, digits, '_' and '.'";
    } else if (object == "coff") {
        valid = Spelled(section, ".$", ".$") && section.size() <= 8;
        spelling = "a COFF section name of up to 8 letters, digits, '_', '.' and '$'";
    } else if (object == "elf") {
        valid = Spelled(section, ".", ".");
        spelling = "an ELF section name of letters, digits, '_' and '.'";
    } else {
        // Not known: what any of the three could take, no more; it goes into
        // a C string.
        valid = Spelled(section, ".$", ".$,");
        spelling = "a section name of letters, digits, '_', '.', '$' (and ',' between a Mach-O segment and section)";
    }
    return valid ? "" : "SECTION " + (section.empty() ? std::string("\"\"") : section) + " is not " + spelling;
}

std::string Hex(std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i) {
        hex[static_cast<std::size_t>(i)] = kDigits[value & 15];
        value >>= 4;
    }
    return hex;
}

// The words that place the array for `family` (put before its
// "unsigned char"), and the line MSVC needs before them.
struct Words {
    std::string before;
    std::string pragma;
};

Words PlacementFor(const Request& request, bool msvc) {
    Words words;
    if (request.aligned) {
        words.before += msvc ? "__declspec(align(" + std::to_string(request.align) + ")) "
                             : "__attribute__((aligned(" + std::to_string(request.align) + "))) ";
    }
    if (request.sectioned) {
        if (msvc) {
            words.pragma = "#pragma section(\"" + request.section + "\", " +
                           (request.constant ? "read" : "read, write") + ")\n";
            words.before += "__declspec(allocate(\"" + request.section + "\")) ";
        } else {
            words.before += "__attribute__((section(\"" + request.section + "\"))) ";
        }
    }
    if (request.constant) words.before += "const ";
    return words;
}

// The bytes: arrgen's text, or, on the embed and auto routes where the
// definition is C compiled by a compiler with C23's #embed (Clang 19 and
// later, GCC 15 and later in C23), <name>.bytes through #embed, many times
// faster to compile.
// The test nests: a preprocessor without __has_embed cannot read it in the
// same #if. C only: Clang 19 gives C++ the bytes as signed values, which an
// unsigned char array refuses as narrowing. Clang's warning for #embed as an
// extension is silenced for these lines, and so is the one for each byte of
// 0x80 and more where a distributed compile (distcc, icecc) compiles
// Clang's preprocessed text, which writes such a byte as a large number:
// converted, it is the same byte; and -Wconversion's for the bytes, which
// #embed gives as int. An empty file gives one zero item, as the
// text does.
std::string Stem(const Request& request) { return request.stem.empty() ? request.name : request.stem; }

std::string Bytes(const Request& request) {
    const std::string& name = request.name;
    const std::string stem = Stem(request);
    const std::string text = "#include \"" + stem + ".inc\"\n";
    if (request.route != "embed" && request.route != "auto") return text;
    return "#if defined(__has_embed)\n"
           "#if __has_embed(\"" + stem + ".bytes\") && !defined(__cplusplus) && "
           "(defined(__clang__) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L))\n"
           "#define ARRGEN_EMBED_BYTES 1\n#endif\n#endif\n"
           "#if defined(ARRGEN_EMBED_BYTES)\n"
           "#if defined(__clang__)\n#pragma clang diagnostic push\n"
           "#pragma clang diagnostic ignored \"-Wc23-extensions\"\n"
           "#pragma clang diagnostic ignored \"-Wconstant-conversion\"\n"
           "#pragma clang diagnostic ignored \"-Wsign-conversion\"\n#endif\n"
           "unsigned char " + name + "[] = {\n#embed \"" + stem + ".bytes\" if_empty(0)\n};\n"
           "#if defined(__clang__)\n#pragma clang diagnostic pop\n#endif\n"
           "#else\n" + text + "#endif\n#undef ARRGEN_EMBED_BYTES\n";
}

}  // namespace

std::string Parse(const std::vector<std::string>& words, Request* request) {
    const char* const usage =
        "expected [CONST] [ALIGN <n>] [SECTION <section>] [ROUTE <route>] [COMPILER <family>] "
        "[OBJECT <format>] [FROM <file>] [PLAIN]";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool valued =
            word == "ALIGN" || word == "SECTION" || word == "COMPILER" || word == "OBJECT" || word == "CALL" ||
            word == "FROM" || word == "ROUTE";
        if (valued && i + 1 == words.size()) return word + " needs a value; " + usage;
        if (word == "CONST") {
            request->constant = true;
        } else if (word == "ROUTE") {
            request->route = words[++i];
            if (request->route != "text" && request->route != "embed" && request->route != "incbin" &&
                request->route != "auto") {
                return "ROUTE " + request->route + " is not text, embed, incbin or auto";
            }
        } else if (word == "ALIGN") {
            const std::string& value = words[++i];
            request->aligned = true;
            request->align = 0;
            bool digits = !value.empty() && value.size() <= 6;
            for (char c : value) digits = digits && IsDigit(c);
            if (!digits) return "ALIGN " + value + " is not a power of two";
            request->align = std::stoul(value);
        } else if (word == "SECTION") {
            request->sectioned = true;
            request->section = words[++i];
        } else if (word == "FROM") {
            request->from = words[++i];
        } else if (word == "PLAIN") {
            request->plain = true;
        } else if (word == "CALL") {
            ++i;  // the driver's
        } else if (word == "COMPILER") {
            request->compiler = words[++i];
        } else if (word == "OBJECT") {
            request->object = words[++i];
            if (request->object != "elf" && request->object != "coff" && request->object != "macho" &&
                request->object != "any") {
                return "OBJECT " + request->object + " is not elf, coff, macho or any";
            }
        } else {
            return "'" + word + "' is not an option; " + usage;
        }
    }
    return "";
}

std::string Check(const Request& request) {
    if (!IsIdentifier(request.name)) return "'" + request.name + "' is not a C identifier";
    for (const char* keyword : kKeywords) {
        if (request.name == keyword) return "'" + request.name + "' is a keyword of C or C++, not a name for an array";
    }
    const bool placed = request.aligned || request.sectioned;
    const bool known = request.compiler == "gnu" || request.compiler == "msvc" || request.compiler == "any";
    if (request.aligned) {
        // The largest alignment a COFF section takes is 8192.
        const unsigned long largest = request.object == "coff" ? 8192 : 32768;
        const unsigned long align = request.align;
        if (align == 0 || (align & (align - 1)) != 0 || align > largest) {
            return "ALIGN " + std::to_string(align) + " is not a power of two up to " + std::to_string(largest);
        }
    }
    if (request.sectioned) {
        const std::string refused = SectionRefusal(request.section, request.object);
        if (!refused.empty()) return refused;
    }
    if (placed && !known) {
        return std::string(request.aligned ? "ALIGN" : "SECTION") + " cannot be honoured by the " + request.compiler +
               " compiler";
    }
    return "";
}

std::string Header(const Request& request, long long size) {
    const std::string& name = request.name;
    // An empty file's array has one item: the declaration says as much, so
    // that sizeof agrees with the definition; <name>_SIZE stays 0.
    return "/* Generated by arrgen_embed: declares " + name + ", defined once in its target. */\n"
           "#ifndef ARRGEN_EMBED_" + name + "_H\n#define ARRGEN_EMBED_" + name + "_H\n\n"
           "#define " + name + "_SIZE " + std::to_string(size) + "\n\n"
           "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
           "extern " + (request.constant ? "const " : "") + "unsigned char " + name + "[" + name + "_SIZE > 0 ? " +
           name + "_SIZE : 1];\n"
           "#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
}

namespace {

// The bytes by the assembler's .incbin, in a top-level asm statement of the
// definition, which is C (or C++) still: the compiler gives the object its
// own marks (no executable stack). Where the
// compiler does not drive a GNU-style assembler for ELF, COFF or Mach-O
// (MSVC, clang-cl, any other), the other route is taken. The section is the
// one given, or read-only data for CONST, data otherwise; the object's
// type and size on ELF. An empty file gives one zero byte, as the text does.
// The assembler finds <name>.bytes in the directory the build names with
// -Wa,-I.
std::string Incbin(const Request& request, const Decoded& decoded) {
    const long long size = decoded.size;
    const std::string& name = request.name;
    const bool constant = request.constant;
    const std::string elf = request.sectioned ? request.section : (constant ? ".rodata." : ".data.") + name;
    const std::string coff = request.sectioned ? request.section : (constant ? ".rdata" : ".data");
    const std::string macho = request.sectioned ? request.section : (constant ? "__TEXT,__const" : "__DATA,__data");
    const std::string symbol = "ARRGEN_INCBIN_NAME";
    // The symbol as the C compiler names it: with the prefix Mach-O and
    // 32-bit Windows give C names (__USER_LABEL_PREFIX__, spelled out: an
    // empty macro argument is not C90).
    std::string text =
        "#if defined(__APPLE__) || (defined(_WIN32) && !defined(_WIN64))\n"
        "#define " + symbol + " \"_" + name + "\"\n#else\n#define " + symbol + " \"" + name + "\"\n#endif\n"
        "__asm__(\n"
        "#if defined(__ELF__)\n"
        "    \"\\t.pushsection " + elf + ",\\\"" + (constant ? "a" : "aw") + "\\\",%progbits\\n\"\n"
        "#elif defined(_WIN32)\n"
        "    \"\\t.section " + coff + ",\\\"" + (constant ? "dr" : "dw") + "\\\"\\n\"\n"
        "#else\n"
        "    \"\\t.pushsection " + macho + "\\n\"\n"
        "#endif\n";
    if (request.aligned && request.align > 1) text += "    \"\\t.balign " + std::to_string(request.align) + "\\n\"\n";
    text += "    \"\\t.globl \" " + symbol + " \"\\n\"\n"
            "#if defined(__ELF__)\n    \"\\t.type \" " + symbol + " \", %object\\n\"\n#endif\n"
            "    " + symbol + " \":\\n\"\n"
            "    \"\\t.incbin \\\"" + Stem(request) + ".bytes\\\"\\n\"\n"
            // The bytes named in the compile's own text as well, past the
            // preprocessor (a cache that hashes its output, as sccache
            // does, sees them change): a comment every GNU assembler takes.
            "    \"\\t/* " + Stem(request) + ".bytes: " + Fingerprint(decoded) + " */\\n\"\n";
    if (size == 0) text += "    \"\\t.byte 0\\n\"\n";
    text += "#if defined(__ELF__)\n    \"\\t.size \" " + symbol + " \", " + std::to_string(size > 0 ? size : 1) +
            "\\n\"\n#endif\n"
            // COFF's assembler keeps no stack of sections; nothing else is in this file.
            "#if defined(_WIN32)\n    \"\\t.text\\n\"\n#else\n    \"\\t.popsection\\n\"\n#endif\n"
            ");\n#undef " + symbol + "\n";
    return text;
}

}  // namespace

std::string Definition(const Request& request, const Decoded& decoded) {
    return "/* Generated by arrgen_embed: the one definition of " + request.name + ". */\n"
           "#include \"" + request.name + ".h\"\n" + DefinitionBody(request, decoded);
}

std::string DefinitionBody(const Request& request, const Decoded& decoded) {
    std::string text;
    if (request.route != "text") text += "/* " + Stem(request) + ".bytes: " + Fingerprint(decoded) + " */\n";
    const bool incbin = request.route == "incbin" || request.route == "auto";
    if (incbin) {
        text += "#if defined(__GNUC__) && !defined(_MSC_VER) && (defined(__ELF__) || defined(_WIN32) || "
                "defined(__APPLE__))\n" +
                Incbin(request, decoded) + "#else\n";
    }
    const std::string end = incbin ? "#endif\n" : "";
    const std::string bytes = Bytes(request);
    if (!request.constant && !request.aligned && !request.sectioned) return text + bytes + end;
    // arrgen's text stays as it is, byte for byte: its one "unsigned"
    // becomes the placement's words and "unsigned" while it is included.
    // Legal where no standard header is included; Clang's warning about a
    // keyword's macro is silenced for these lines alone.
    std::string choose;
    if (!request.aligned && !request.sectioned) {
        // const alone: every compiler's.
        choose = "#define unsigned const unsigned\n";
    } else if (request.compiler == "msvc") {
        const Words msvc = PlacementFor(request, true);
        choose = msvc.pragma + "#define unsigned " + msvc.before + "unsigned\n";
    } else if (request.compiler != "any") {
        // GCC, Clang and their kin; another compiler has only CONST here
        // (Check refuses it the rest).
        choose = "#define unsigned " + PlacementFor(request, false).before + "unsigned\n";
    } else {
        // Chosen by the compiler that compiles it: GCC, Clang and their kin
        // take attributes, MSVC and clang-cl __declspec and a #pragma
        // section; any other stops.
        const Words msvc = PlacementFor(request, true);
        choose = "#if defined(_MSC_VER)\n" + msvc.pragma + "#define unsigned " + msvc.before + "unsigned\n" +
                 "#elif defined(__GNUC__)\n#define unsigned " + PlacementFor(request, false).before + "unsigned\n" +
                 "#else\n#error \"arrgen_embed: this compiler cannot place the array as asked (const, align, "
                 "section)\"\n#endif\n";
    }
    return text + "#if defined(__clang__)\n#pragma clang diagnostic push\n"
                  "#pragma clang diagnostic ignored \"-Wkeyword-macro\"\n#endif\n" +
           choose + bytes + "#undef unsigned\n#if defined(__clang__)\n#pragma clang diagnostic pop\n#endif\n" + end;
}

namespace {

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// FNV-1a, 64 bits.
constexpr std::uint64_t kOffset = 14695981039346656037ull;
constexpr std::uint64_t kPrime = 1099511628211ull;

}  // namespace

std::string Decode(std::FILE* text, const std::string& name, std::FILE* bytes, Decoded* decoded) {
    // The two lines before the items, as arrgen writes them.
    const std::string sizeLine = "#define " + name + "_SIZE ";
    const std::string opening = "unsigned char " + name + "[] = {\r\n";
    std::string line;
    int c = 0;
    while ((c = std::fgetc(text)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (line.compare(0, sizeLine.size(), sizeLine) != 0 || line.size() < sizeLine.size() + 2 ||
        line.back() != '\r') {
        return "the text does not start with the size of " + name;
    }
    long long size = 0;
    for (std::size_t i = sizeLine.size(); i + 1 < line.size(); ++i) {
        if (!IsDigit(line[i]) || size > 0x7FFFFFFF) return "the text does not start with the size of " + name;
        size = size * 10 + (line[i] - '0');
    }
    for (char expected : opening) {
        if (std::fgetc(text) != static_cast<unsigned char>(expected)) return "the text does not declare " + name;
    }
    // Items: "0x" and two upper-case digits, apart by separators, until the
    // closing brace; an empty file's one item is no byte.
    std::uint64_t hash = kOffset;
    long long items = 0;
    unsigned char block[1 << 16];
    std::size_t held = 0;
    bool closed = false;
    while (!closed && (c = std::fgetc(text)) != EOF) {
        if (c == '0') {
            const int x = std::fgetc(text);
            const int high = HexValue(std::fgetc(text));
            const int low = HexValue(std::fgetc(text));
            if (x != 'x' || high < 0 || low < 0) return "the text holds an item that is not a byte";
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            if (items++ < size) {
                hash = (hash ^ byte) * kPrime;
                block[held++] = byte;
                if (held == sizeof block) {
                    if (bytes != nullptr && std::fwrite(block, 1, held, bytes) != held) return "cannot write the bytes";
                    held = 0;
                }
            }
        } else if (c == '}') {
            closed = true;
        } else if (c != ',' && c != ' ' && c != '\r' && c != '\n') {
            return "the text holds something that is not an item";
        }
    }
    if (!closed || items != (size == 0 ? 1 : size)) {
        return "the text holds " + std::to_string(items) + " items for a size of " + std::to_string(size);
    }
    if (bytes != nullptr && held > 0 && std::fwrite(block, 1, held, bytes) != held) return "cannot write the bytes";
    decoded->size = size;
    decoded->hash = hash;
    return "";
}

std::string Convert(std::FILE* file, const std::string& name, std::FILE* text, std::FILE* bytes, Decoded* decoded,
                    bool terminated) {
    // From its start; a directory opens, and fails its first read.
    if (std::fseek(file, 0, SEEK_SET) != 0) return "cannot read the file";
    if (std::fgetc(file) == EOF && std::ferror(file)) return "cannot read the file";
    if (std::fseek(file, 0, SEEK_END) != 0) return "cannot measure the file";
    const long end = std::ftell(file);
    if (end < 0 || static_cast<unsigned long>(end) > 0x7FFFFFFFul) return "cannot measure the file, or it is too large";
    std::rewind(file);
    static ArraySourceWriter writer;
    if (terminated && end == 0x7FFFFFFF) return "the file is too large";
    if (text != nullptr) writer.BeginArray(text, name.c_str(), static_cast<std::int32_t>(end + (terminated ? 1 : 0)));
    std::uint64_t hash = kOffset;
    static unsigned char chunk[8192];
    long left = end;
    while (left > 0) {
        const std::size_t want = left < static_cast<long>(sizeof chunk) ? static_cast<std::size_t>(left) : sizeof chunk;
        if (std::fread(chunk, 1, want, file) != want) return "cannot read the file, or it changed";
        for (std::size_t i = 0; i < want; ++i) hash = (hash ^ chunk[i]) * kPrime;
        if (bytes != nullptr && std::fwrite(chunk, 1, want, bytes) != want) return "cannot write the bytes";
        if (text != nullptr) writer.WriteBytes(chunk, want);
        left -= static_cast<long>(want);
    }
    if (std::fgetc(file) != EOF) return "the file grew while it was read";
    if (terminated) {
        static const unsigned char kNul[1] = {0};
        hash = (hash ^ 0u) * kPrime;
        if (bytes != nullptr && std::fwrite(kNul, 1, 1, bytes) != 1) return "cannot write the bytes";
        if (text != nullptr) writer.WriteBytes(kNul, 1);
    }
    if (text != nullptr && (writer.Failed() || std::fflush(text) != 0)) return "cannot write the text";
    decoded->size = end + (terminated ? 1 : 0);
    decoded->hash = hash;
    return "";
}

std::uint64_t HashBytes(const unsigned char* bytes, std::size_t size, std::uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kPrime;
    return hash;
}

std::string HashName(const std::string& bytes) {
    std::uint64_t hash = kOffset;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
    return Hex(hash);
}

std::string Fingerprint(const Decoded& decoded) {
    return std::to_string(decoded.size) + " bytes, FNV-1a " + Hex(decoded.hash);
}

}  // namespace declare
