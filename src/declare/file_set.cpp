/*
 * Turns a list of files into generated C sources: parts that define one byte array per file, an
 * index holding a table sorted by path, and a header with the lookups. ParseSet, Plan and WriteSet
 * run in that order on one SetRequest. ParseSet fills the entries from the words, Plan gives each
 * its path, symbol, stem and part and sorts them, and WriteSet has Take convert each file before
 * SetPart, SetIndex and SetHeader compose the text. The order Plan sorts into is what the
 * generated binary searches rely on. A failure comes back as a message and ends the step; an empty
 * string means success.
 */
#include "declare/file_set.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "declare/whole_file.hpp"

namespace declare {

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "expected [BASE <dir>] [PARTS <n>] [TEXT] [CONST] [ALIGN <n>] [SECTION <section>] [ROUTE <route>] "
    "[COMPILER <family>] [OBJECT <format>] [@<file>] FILES <file>... | ENTRIES <path> <file>...";

// Splits on '\n' in binary mode, so a '\r' before it is taken off by hand. "a\r\nb" gives "a" and
// "b"; an empty line in the middle is kept as an empty word, which ParseSet then refuses, as an
// option or as a file's name.
bool ReadLines(const std::string& file, std::vector<std::string>* lines) {
    std::FILE* list = std::fopen(file.c_str(), "rb");
    if (list == nullptr) return false;
    std::string line;
    int c = 0;
    // True while a line has begun without its '\n'. It lets a last line without a line end count,
    // while a file that ends in '\n' gives no extra empty word.
    bool any = false;
    while ((c = std::fgetc(list)) != EOF) {
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines->push_back(line);
            line.clear();
            any = false;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (any) lines->push_back(line);
    // Asked before fclose, since the stream cannot be queried afterwards: fgetc returns EOF both
    // at the end of the file and on a read error, and a list cut short by an error must not pass
    // as whole.
    const bool read = !std::ferror(list);
    std::fclose(list);
    return read;
}

// A path in the table: names apart by '/', none of them empty, "." or "..".
bool IsTablePath(const std::string& path) {
    std::size_t start = 0;
    // The bound is <=, not <, so that a trailing '/' is seen: for "a/" the second round starts at
    // 2, the size, finds an empty name and refuses. For "a/b" start becomes 4, past the size of 3,
    // and the loop ends. An empty path is refused in the first round.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    return true;
}

// `name` made absolute and normal, or false where it cannot be. Names are
// taken, and given back, as UTF-8: as they come on POSIX, and on Windows as
// the tool's files and its list are, where a name's own narrow form would
// be decoded one way and encoded another.
bool Absolute(const std::string& name, fs::path* absolute) {
    try {
        // The error code takes the file system's failures, but decoding a name or building a path
        // can still throw, hence the try around it. Normalizing works on the names alone: "a/../b"
        // becomes "b", and symbolic links are not followed.
        std::error_code error;
        *absolute = fs::absolute(fs::u8path(name), error).lexically_normal();
        return !error;
    } catch (const std::exception&) {
        return false;
    }
}

// `file`'s path below `base`, '/'-separated, or "" when it is not below it.
std::string PathBelow(const fs::path& base, const std::string& file) {
    fs::path absolute;
    if (!Absolute(file, &absolute)) return "";
    // With base /p/assets, /p/assets/img/a.png gives "img/a.png". /p/x gives "../x" and the base
    // itself gives ".", both of which IsTablePath refuses. Where the two share no root, as on two
    // Windows drives, the result is empty.
    const fs::path relative = absolute.lexically_relative(base);
    const std::string path = relative.generic_u8string();
    if (relative.empty() || !IsTablePath(path)) return "";
    return path;
}

// Emitted before the definitions in a part and before the table in the index, so both agree on
// type and linkage. In C++ a const array at namespace scope is local to its file unless an extern
// declaration is seen first, and extern "C" keeps the symbol the same whether a file is compiled
// as C or C++. The empty [] lets the index point at an array without its size.
std::string Declarations(const SetRequest& request, const std::vector<const Entry*>& entries) {
    std::string text = "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    for (const Entry* entry : entries) {
        text += std::string("extern ") + (request.placement.constant ? "const " : "") + "unsigned char " +
                entry->symbol + "[];\n";
    }
    return text + "#ifdef __cplusplus\n}\n#endif\n";
}

// Whether `copy` holds the file's bytes already (and with `terminated` a
// NUL after them): then what it holds is in `decoded`. Both are read, and
// nothing written, as on most runs, where one file of many changed.
bool HoldsAlready(const std::string& file, const std::string& copy, bool terminated, Decoded* decoded) {
    std::FILE* original = std::fopen(file.c_str(), "rb");
    std::FILE* copied = std::fopen(copy.c_str(), "rb");
    bool same = original != nullptr && copied != nullptr;
    // Static, so the 128 KiB stay off the stack; calls share the buffers and must not run at the
    // same time.
    static unsigned char a[1 << 16];
    static unsigned char b[1 << 16];
    std::uint64_t hash = kHashStart;
    long long size = 0;
    while (same) {
        const std::size_t got = std::fread(a, 1, sizeof a, original);
        std::size_t want = got;
        // There is room for the NUL because this happens only when the block is short. A file of
        // exactly 65536 bytes fills the first block, and a second round reads 0 bytes and compares
        // the NUL alone.
        if (got < sizeof a && terminated) a[want++] = 0;  // the NUL, with the file's last block
        same = std::fread(b, 1, want, copied) == want && std::memcmp(a, b, want) == 0;
        hash = HashBytes(a, want, hash);
        size += static_cast<long long>(want);
        // A short block means the end of the file or a read error; which of the two is settled by
        // ferror after the loop.
        if (got < sizeof a) break;
    }
    // The copy must end here too, or a longer old copy with the same beginning would pass. The
    // test of same comes first because either stream may be null.
    same = same && std::fgetc(copied) == EOF && !std::ferror(original) && !std::ferror(copied);
    if (original != nullptr) std::fclose(original);
    if (copied != nullptr) std::fclose(copied);
    if (same) {
        // The size and hash include the NUL when there is one. On a mismatch decoded is left as it
        // was, and Take converts the file.
        decoded->size = size;
        decoded->hash = hash;
    }
    return same;
}

// The file's bytes into <stem>.bytes for #embed and .incbin, and its text
// into <stem>.inc where the compiler may take the text: each only when it
// changes.
std::string Take(const SetRequest& request, const std::string& dir, Entry* entry) {
    const std::string& route = request.placement.route;
    const bool copied = route != "text";
    // Route "text" needs only .inc, and "embed" needs both files, as the text is its fallback.
    // "incbin" and "auto" need .bytes alone when the compiler is known to be "gnu", and both files
    // otherwise.
    const bool text = route == "text" || route == "embed" || request.placement.compiler != "gnu";
    const std::string base = dir + "/" + entry->stem;
    // Only when .bytes is the single output can the comparison stand in for the conversion; with
    // .inc wanted as well, Convert has to run.
    if (copied && !text && HoldsAlready(entry->file, base + ".bytes", request.text, &entry->decoded)) {
        entry->size = entry->decoded.size - (request.text ? 1 : 0);
        return "";
    }
    std::FILE* file = std::fopen(entry->file.c_str(), "rb");
    if (file == nullptr) return entry->file + ": cannot read the file";
    // Written under a ".new" name first, so a conversion that fails halfway leaves the files of
    // the last good run in place.
    std::FILE* bytes = copied ? std::fopen((base + ".bytes.new").c_str(), "wb") : nullptr;
    std::FILE* inc = text ? std::fopen((base + ".inc.new").c_str(), "wb") : nullptr;
    std::string wrong;
    if ((copied && bytes == nullptr) || (text && inc == nullptr)) {
        wrong = "cannot write " + base + (copied && bytes == nullptr ? ".bytes" : ".inc");
    } else {
        wrong = Convert(file, entry->symbol, inc, bytes, &entry->decoded, request.text);
        if (!wrong.empty()) wrong = entry->file + ": " + wrong;
    }
    std::fclose(file);
    // fclose stands first in the condition so that the stream is closed even after an earlier
    // failure. Its result counts because buffered bytes may reach the disk only now, and both
    // streams must be closed before PutInPlace takes up the files.
    if (bytes != nullptr && std::fclose(bytes) != 0 && wrong.empty()) wrong = "cannot write " + base + ".bytes";
    if (inc != nullptr && std::fclose(inc) != 0 && wrong.empty()) wrong = "cannot write " + base + ".inc";
    if (wrong.empty() && copied && !PutInPlace(base + ".bytes.new", base + ".bytes")) {
        wrong = "cannot write " + base + ".bytes";
    }
    if (wrong.empty() && text && !PutInPlace(base + ".inc.new", base + ".inc")) wrong = "cannot write " + base + ".inc";
    if (!wrong.empty()) {
        // Both names are removed whichever step failed; for one that was not created, remove
        // merely fails and its result is ignored.
        std::remove((base + ".bytes.new").c_str());
        std::remove((base + ".inc.new").c_str());
    }
    // decoded.size counts the added NUL and entry->size does not: a file of 5 bytes with TEXT has
    // 6 and 5. The table gives out the smaller number, the definition works from the larger.
    entry->size = entry->decoded.size - (request.text ? 1 : 0);
    return wrong;
}

}  // namespace

std::string CString(const std::string& bytes) {
    // Printable ASCII as itself, but for the quote, the backslash and '?'
    // (no trigraph can form); every other byte as three octal digits, which
    // no following digit can lengthen.
    std::string literal = "\"";
    for (char c : bytes) {
        // Made unsigned before the comparisons and shifts: where char is signed, a byte from 0x80
        // up would be negative and give wrong digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\' || byte == '?') {
            literal += '\\';
            literal += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            literal += c;
        } else {
            literal += '\\';
            // Byte 0xC3 is 195: 195 >> 6 is 3, (195 >> 3) & 7 is 0 and 195 & 7 is 3, so it is
            // written \303.
            literal += static_cast<char>('0' + (byte >> 6));
            literal += static_cast<char>('0' + ((byte >> 3) & 7));
            literal += static_cast<char>('0' + (byte & 7));
        }
    }
    return literal + "\"";
}

// Takes the words of the set itself and gathers those of the placement for Parse, which checks
// them in one go. Entries are added to the request, not replaced, so it expects a fresh one. No
// word carries the set's name: Plan reads it from placement.name, which must be set by then.
std::string ParseSet(const std::vector<std::string>& given, SetRequest* request) {
    std::vector<std::string> words = given;
    std::vector<std::string> placement;
    std::string mode;  // FILES or ENTRIES, once given
    std::vector<std::string> files;
    int lists = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A copy, not a reference, because the insertion of a list below may move the vector's
        // strings.
        const std::string word = words[i];  // a list's words go in after it
        // Once FILES or ENTRIES is seen, each later word is a file or path, even one that looks
        // like an option or starts with '@'. Options must therefore come before it, though a list
        // may itself hold FILES and the names after it.
        if (!mode.empty()) {
            files.push_back(word);
            continue;
        }
        const bool valued = word == "BASE" || word == "PARTS";
        if (valued && i + 1 == words.size()) return word + " needs a value; " + kUsage;
        if (word == "FILES" || word == "ENTRIES") {
            mode = word;
        } else if (word == "BASE") {
            request->base = words[++i];
        } else if (word == "PARTS") {
            const std::string& value = words[++i];
            // At most four digits, so std::stoul can neither throw nor overflow. "0000" passes
            // this test and is refused by the comparison with 0, which matters because Plan
            // divides by parts.
            bool digits = !value.empty() && value.size() <= 4;
            for (char c : value) digits = digits && c >= '0' && c <= '9';
            if (!digits || std::stoul(value) == 0) return "PARTS " + value + " is not a number from 1 to 9999";
            request->parts = static_cast<unsigned>(std::stoul(value));
        } else if (word == "TEXT") {
            request->text = true;
        } else if (word.size() > 1 && word[0] == '@') {
            std::vector<std::string> lines;
            // The limit of 16 lists ends the expansion of a list that names itself, which would
            // otherwise go on for ever.
            if (++lists > 16 || !ReadLines(word.substr(1), &lines)) return "cannot read the list " + word.substr(1);
            // Put right after the current word, so a list's words are read in its place, before
            // the words that followed it, and may name further lists.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.begin(), lines.end());
        } else if (word == "FROM" || word == "PLAIN") {
            // Parse knows these two words, so they have to be stopped before they reach it: in a
            // set, the files come from the entries.
            return "'" + word + "' is not an option of a set of files; " + kUsage;
        } else if (word == "CONST") {
            placement.push_back(word);
        } else if (word == "ALIGN" || word == "SECTION" || word == "ROUTE" || word == "COMPILER" ||
                   word == "OBJECT" || word == "CALL") {
            placement.push_back(word);
            // When the value is missing the word goes on alone, and the verdict is left to Parse.
            if (i + 1 < words.size()) placement.push_back(words[++i]);
        } else {
            return "'" + word + "' is not an option; " + kUsage;
        }
    }
    const std::string refused = Parse(placement, &request->placement);
    if (!refused.empty()) return refused;
    if (mode.empty()) return std::string("no FILES or ENTRIES; ") + kUsage;
    // The loop below reads files[i + 1] in steps of two, so an odd count would run past the end.
    // FILES with nothing after it is accepted and makes an empty set.
    if (mode == "ENTRIES" && files.size() % 2 != 0) return "ENTRIES takes a path and a file for each entry";
    for (std::size_t i = 0; i < files.size(); i += mode == "ENTRIES" ? 2 : 1) {
        Entry entry;
        if (mode == "ENTRIES") {
            entry.path = files[i];
            entry.file = files[i + 1];
            if (!IsTablePath(entry.path)) {
                return "the path '" + entry.path + "' of " + entry.file +
                       " is not names apart by '/', none empty, '.' or '..'";
            }
        } else {
            entry.file = files[i];
        }
        if (entry.file.empty()) return "a file's name is empty";
        request->entries.push_back(entry);
    }
    return "";
}

// Must run after ParseSet and before WriteSet, with placement.name set and parts not 0. The maps
// hold pointers into request->entries, which is why nothing is added to that vector here.
std::string Plan(SetRequest* request) {
    const std::string baseName = request->base.empty() ? "." : request->base;
    fs::path base;
    if (!Absolute(baseName, &base)) return "cannot find BASE " + baseName;
    std::map<std::string, const Entry*> files;
    std::map<std::string, const Entry*> paths;
    for (Entry& entry : request->entries) {
        fs::path file;
        if (!Absolute(entry.file, &file)) return entry.file + ": cannot find the file";
        // Keyed by the absolute, normal name, so "b" and "a/../b" count as one file. ENTRIES
        // cannot list a file under two paths either.
        const auto given = files.emplace(file.u8string(), &entry);
        if (!given.second) return entry.file + " is given twice";
        if (entry.path.empty()) {
            entry.path = PathBelow(base, entry.file);
            if (entry.path.empty()) return entry.file + " is not below BASE " + baseName;
        }
    }
    // A round of its own, after each path is known. It comes before the sort, while the pointers
    // in paths still lead to the entries they were stored for.
    for (Entry& entry : request->entries) {
        const auto taken = paths.emplace(entry.path, &entry);
        if (!taken.second) {
            return taken.first->second->file + " and " + entry.file + " both have the path " + entry.path;
        }
    }
    // std::string compares chars as unsigned bytes, as strcmp and std::string_view do in the
    // generated searches. Another order here, say one that ignores case, would make those searches
    // miss files that are in the table.
    std::sort(request->entries.begin(), request->entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    // Filled after the sort, since sorting moves the entries and would leave the pointers on the
    // wrong ones.
    std::map<std::string, const Entry*> symbols;
    const std::string& name = request->placement.name;
    for (Entry& entry : request->entries) {
        // The symbol, the stem and the part come from the path alone, not from the position in the
        // list, so adding or removing a file leaves the others' names and parts as they are.
        const std::string hash = HashName(entry.path);
        entry.symbol = name + "_file_" + hash;
        entry.stem = name + ".files/" + hash;
        // The last 8 of the 16 hexadecimal digits, so the value fits in 32 bits. If they are
        // 0000000a and there are 4 parts, the entry goes to part 10 % 4 = 2. Parts can be uneven,
        // or empty.
        entry.part = static_cast<unsigned>(std::stoull(hash.substr(8), nullptr, 16) % request->parts);
        const auto named = symbols.emplace(entry.symbol, &entry);
        // Two paths with one hash would share an array's symbol and overwrite each other's files
        // under the stem, so the set is refused.
        if (!named.second) {
            return "the paths " + named.first->second->path + " and " + entry.path + " have one hash; rename one";
        }
    }
    return "";
}

// Only the names and the count vary, so a change of a file's bytes alone leaves this text as it
// was, and sources that include it need not be compiled again on its account.
std::string SetHeader(const SetRequest& request) {
    const std::string& name = request.placement.name;
    const std::string count = std::to_string(request.entries.size());
    const std::string entry = name + "_entry";
    // The C part declares the struct and the two lookups that SetIndex defines. The C++17 part
    // builds on them: the template has a guard of its own because headers of several sets may meet
    // in one source, while path, text and bytes are overloads told apart by each set's struct. Its
    // _find takes a string_view, which need not end in a NUL, so it repeats the search instead of
    // calling the C one.
    return "/* Generated by arrgen_embed_files: the " + count + " files of " + name + ", found by path. */\n"
           "#ifndef ARRGEN_FILES_" + name + "_H\n#define ARRGEN_FILES_" + name + "_H\n\n"
           "#define " + name + "_COUNT " + count + "\n\n"
           "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
           "/* A file: its path below the base, names apart by '/'; its bytes" +
           (request.text ? ", then a NUL that size does not count" : "") + "; their number. */\n"
           "struct " + entry + " {\n    const char* path;\n    const unsigned char* data;\n"
           "    unsigned long size;\n};\ntypedef struct " + entry + " " + entry + ";\n"
           "/* The files in the byte order of their paths: the i-th, or a null pointer from " + name +
           "_COUNT on. */\n"
           "const struct " + entry + "* " + name + "_at(unsigned long i);\n"
           "/* The file of the path, or a null pointer. */\n"
           "const struct " + entry + "* " + name + "_find(const char* path);\n"
           "#ifdef __cplusplus\n}\n#endif\n\n"
           "#if defined(__cplusplus) && (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))\n"
           "#include <cstddef>\n#include <string_view>\n"
           "#if (__cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)) && defined(__has_include)\n"
           "#if __has_include(<span>)\n#include <span>\n#endif\n#endif\n"
           "#ifndef ARRGEN_FILES_CXX\n#define ARRGEN_FILES_CXX\n"
           "namespace arrgen {\n"
           "/* The files of a set, for range-for and the algorithms. */\n"
           "template <typename Entry>\nclass entries {\n  public:\n"
           "    constexpr entries(const Entry* first, std::size_t count) noexcept : first_(first), count_(count) {}\n"
           "    constexpr const Entry* begin() const noexcept { return first_; }\n"
           "    constexpr const Entry* end() const noexcept { return first_ + count_; }\n"
           "    constexpr std::size_t size() const noexcept { return count_; }\n"
           "    constexpr bool empty() const noexcept { return count_ == 0; }\n"
           "    constexpr const Entry& operator[](std::size_t i) const noexcept { return first_[i]; }\n\n"
           "  private:\n    const Entry* first_;\n    std::size_t count_;\n};\n}  /* namespace arrgen */\n#endif\n"
           "namespace arrgen {\n"
           "inline std::string_view path(const " + entry + "& file) noexcept { return file.path; }\n"
           "inline std::string_view text(const " + entry + "& file) noexcept {\n"
           "    return std::string_view(reinterpret_cast<const char*>(file.data), file.size);\n}\n"
           "#if defined(__cpp_lib_span)\n"
           "inline std::span<const unsigned char> bytes(const " + entry + "& file) noexcept {\n"
           "    return std::span<const unsigned char>(file.data, file.size);\n}\n#endif\n"
           "}  /* namespace arrgen */\n"
           "inline arrgen::entries<" + entry + "> " + name + "_entries() noexcept {\n"
           "    return arrgen::entries<" + entry + ">(" + name + "_at(0), " + name + "_COUNT);\n}\n"
           "inline const " + entry + "* " + name + "_find(std::string_view wanted) noexcept {\n"
           "    std::size_t low = 0;\n    std::size_t high = " + name + "_COUNT;\n"
           "    while (low < high) {\n        const std::size_t middle = low + (high - low) / 2;\n"
           "        const " + entry + "* file = " + name + "_at(static_cast<unsigned long>(middle));\n"
           "        const int order = std::string_view(file->path).compare(wanted);\n"
           "        if (order == 0) return file;\n"
           "        if (order < 0) {\n            low = middle + 1;\n        } else {\n            high = middle;\n"
           "        }\n    }\n    return nullptr;\n}\n#endif\n\n#endif\n";
}

// Needs the entries sorted by Plan and their sizes set by Take.
std::string SetIndex(const SetRequest& request) {
    const std::string& name = request.placement.name;
    const std::string entry = "struct " + name + "_entry";
    const std::size_t count = request.entries.size();
    std::string text = "/* Generated by arrgen_embed_files: the table of " + name + "'s " + std::to_string(count) +
                       " files. */\n#include \"" + name + ".h\"\n";
    // C has no arrays of length zero, so an empty set gets no table, and both lookups return a
    // null pointer. The casts to void keep compilers quiet about the unused parameters.
    if (count == 0) {
        return text + "const " + entry + "* " + name + "_at(unsigned long i) {\n    (void)i;\n    return 0;\n}\n" +
               "const " + entry + "* " + name + "_find(const char* path) {\n    (void)path;\n    return 0;\n}\n";
    }
    std::vector<const Entry*> all;
    for (const Entry& each : request.entries) all.push_back(&each);
    text += "#include <string.h>\n" + Declarations(request, all) + "static const " + entry + " " + name +
            "_table[" + std::to_string(count) + "] = {\n";
    // Written in the order of the entries, which makes the i-th row the i-th path in byte order.
    for (const Entry& each : request.entries) {
        text += "    {" + CString(each.path) + ", " + each.symbol + ", " + std::to_string(each.size) + "ul},\n";
    }
    // The search keeps the wanted path within [low, high). With rows a, b, c and "c" wanted,
    // middle is 1, b is less, low becomes 2, and row 2 matches. For a path not in the table low
    // meets high and the result is null.
    return text + "};\n"
           "const " + entry + "* " + name + "_at(unsigned long i) {\n"
           "    return i < " + name + "_COUNT ? &" + name + "_table[i] : 0;\n}\n"
           "const " + entry + "* " + name + "_find(const char* path) {\n"
           "    unsigned long low = 0;\n    unsigned long high = " + name + "_COUNT;\n"
           "    if (path == 0) return 0;\n"
           "    while (low < high) {\n        const unsigned long middle = low + (high - low) / 2;\n"
           "        const int order = strcmp(" + name + "_table[middle].path, path);\n"
           "        if (order == 0) return &" + name + "_table[middle];\n"
           "        if (order < 0) {\n            low = middle + 1;\n        } else {\n            high = middle;\n"
           "        }\n    }\n    return 0;\n}\n";
}

std::string SetPart(const SetRequest& request, unsigned part) {
    const std::string& name = request.placement.name;
    std::string text = "/* Generated by arrgen_embed_files: the bytes of " + name + "'s files, part " +
                       std::to_string(part) + " of " + std::to_string(request.parts) + ". */\n";
    std::vector<const Entry*> held;
    for (const Entry& each : request.entries) {
        if (each.part == part) held.push_back(&each);
    }
    // Standard C wants at least one declaration in a source file, so a part without files gets a
    // typedef. The part's number in its name keeps several such parts apart when one source
    // includes them.
    if (held.empty()) return text + "typedef int " + name + "_part" + std::to_string(part) + "_holds_none;\n";
    text += Declarations(request, held);
    // What each file holds, on every route: the build tool knows this file
    // as the rule's output, not the files it includes, so a change of any
    // file's bytes must change it.
    for (const Entry* each : held) text += "/* " + each->stem + ": " + Fingerprint(each->decoded) + " */\n";
    for (const Entry* each : held) {
        // A copy for each array: all share the set's alignment, section, route and compiler, while
        // the name and the stem are the entry's own.
        Request placement = request.placement;
        placement.name = each->symbol;
        placement.stem = each->stem;
        text += DefinitionBody(placement, each->decoded);
    }
    return text;
}

// Expects a request that Plan has completed. It stops at the first failure and leaves what was
// already written.
std::string WriteSet(SetRequest* request, const std::string& dir) {
    const std::string& name = request->placement.name;
    std::error_code error;
    // A directory that already exists is no error here, so repeated runs pass.
    fs::create_directories(fs::u8path(dir + "/" + name + ".files"), error);
    if (error) return "cannot make " + dir + "/" + name + ".files";
    // All files are taken before any source is composed, because SetPart writes the fingerprints
    // and SetIndex the sizes that Take stores in the entries.
    for (Entry& entry : request->entries) {
        const std::string wrong = Take(*request, dir, &entry);
        if (!wrong.empty()) return wrong;
    }
    const std::string base = dir + "/" + name;
    // Each part is written even when it holds no file, so the names of the outputs follow from the
    // set's name and PARTS alone, whichever files are in the set.
    for (unsigned part = 0; part < request->parts; ++part) {
        const std::string path = base + ".part" + std::to_string(part) + ".def";
        if (!WriteFile(path, SetPart(*request, part))) return "cannot write " + path;
    }
    if (!WriteFile(base + ".index.def", SetIndex(*request))) return "cannot write " + base + ".index.def";
    if (!WriteFile(base + ".h", SetHeader(*request))) return "cannot write " + base + ".h";
    return "";
}

}  // namespace declare
