// arrgen-declare's library: its one table of placement options and checks,
// and the bytes it reads back from arrgen's text (the writer's own, for
// inputs across the line and block boundaries), with the fingerprint that
// names them in the definition.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "array_source_writer.hpp"
#include "declare/declaration.hpp"
#include "support/random_bytes.hpp"

namespace {

using declare::Request;

// arrgen's text for `bytes`, from the writer itself, in a temporary file.
std::FILE* TextOf(const std::string& bytes, const char* name) {
    std::FILE* file = std::tmpfile();
    static ArraySourceWriter writer;
    writer.BeginArray(file, name, static_cast<std::int32_t>(bytes.size()));
    writer.WriteBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::rewind(file);
    return file;
}

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string all;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, got);
    return all;
}

// The message for `words` on an array named `name`: Parse's, else Check's.
std::string Refusal(const std::vector<std::string>& words, const std::string& name = "blob") {
    Request request;
    request.name = name;
    std::string message = declare::Parse(words, &request);
    if (message.empty()) message = declare::Check(request);
    return message;
}

TEST(Declaration, EachPlacementIsCheckedAgainstTheCompilerAndTheObjectFormat) {
    struct Case {
        std::vector<std::string> words;
        std::string name;
        std::string message;  // "" for none
    };
    const std::vector<Case> cases = {
        {{"CONST"}, "blob", ""},
        {{"CONST", "ALIGN", "64", "SECTION", ".rodata.blob", "ROUTE", "auto", "COMPILER", "gnu", "OBJECT", "elf"},
         "blob", ""},
        {{"ROUTE", "fast"}, "blob", "ROUTE fast is not text, embed, incbin or auto"},
        {{"ALIGN", "32768", "OBJECT", "elf"}, "blob", ""},
        {{"ALIGN", "16384", "OBJECT", "coff"}, "blob", "ALIGN 16384 is not a power of two up to 8192"},
        {{"ALIGN", "48"}, "blob", "ALIGN 48 is not a power of two up to 32768"},
        // False words of CMake's are values: refused or honoured, never dropped.
        {{"ALIGN", "0"}, "blob", "ALIGN 0 is not a power of two up to 32768"},
        {{"SECTION", "N", "OBJECT", "elf"}, "blob", ""},
        {{"SECTION", ""}, "blob", "SECTION \"\" is not a section name"},
        {{"ALIGN", "sixteen"}, "blob", "ALIGN sixteen is not a power of two"},
        {{"ALIGN", "99999999999999999999"}, "blob", "ALIGN 99999999999999999999 is not a power of two"},
        {{"ALIGN"}, "blob", "ALIGN needs a value"},
        {{"SECTION", "__DATA,__assets", "OBJECT", "elf"}, "blob", "SECTION __DATA,__assets is not an ELF section name"},
        {{"SECTION", "__DATA,__assets", "OBJECT", "macho"}, "blob", ""},
        {{"SECTION", ".rodata", "OBJECT", "macho"}, "blob", "is not a Mach-O segment,section pair"},
        {{"SECTION", ".rdata$z", "OBJECT", "coff"}, "blob", ""},
        {{"SECTION", ".toolongname", "OBJECT", "coff"}, "blob", "is not a COFF section name of up to 8"},
        // Into a C string: nothing that would end or escape it.
        {{"SECTION", ".a\"b"}, "blob", "is not a section name"},
        {{"SECTION", ".a\\b"}, "blob", "is not a section name"},
        {{"ALIGN", "16", "COMPILER", "TI"}, "blob", "ALIGN cannot be honoured by the TI compiler"},
        {{"CONST", "COMPILER", "TI"}, "blob", ""},
        {{"CONSTT"}, "blob", "'CONSTT' is not an option; expected [CONST]"},
        {{"OBJECT", "wasm"}, "blob", "OBJECT wasm is not elf, coff, macho or any"},
        {{}, "1-blob", "'1-blob' is not a C identifier"},
        {{}, "", "'' is not a C identifier"},
        {{}, "int", "'int' is a keyword of C or C++, not a name for an array"},
        {{}, "_Bool", "'_Bool' is a keyword of C or C++"},
        {{}, "interface", ""},
    };
    for (const Case& c : cases) {
        std::string label = c.name;
        for (const std::string& word : c.words) label += " " + word;
        const std::string message = Refusal(c.words, c.name);
        if (c.message.empty()) {
            EXPECT_EQ(message, "") << label;
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << label << ": " << message;
        }
    }
}

// The writer's text for inputs across its line (12 items) and block
// boundaries, and the empty file's one item: every byte comes back, in
// order, and the fingerprint differs for any other bytes of the same size.
TEST(Declaration, TheBytesComeBackFromTheTextWithAFingerprintOfTheirOwn) {
    for (const std::size_t size : {0u, 1u, 12u, 13u, 8192u, 8193u, 300000u}) {
        const std::string bytes = arrgen_test::RandomBytes(size, static_cast<unsigned>(size) + 1);
        std::FILE* text = TextOf(bytes, "blob");
        std::FILE* back = std::tmpfile();
        declare::Decoded decoded;
        EXPECT_EQ(declare::Decode(text, "blob", back, &decoded), "") << size;
        EXPECT_EQ(decoded.size, static_cast<long long>(size));
        EXPECT_TRUE(ReadAll(back) == bytes) << size;
        std::fclose(text);
        std::fclose(back);
        if (size == 0) continue;
        std::string other = bytes;
        other[size / 2] = static_cast<char>(other[size / 2] ^ 0x40);
        std::FILE* changed = TextOf(other, "blob");
        declare::Decoded second;
        EXPECT_EQ(declare::Decode(changed, "blob", nullptr, &second), "");
        EXPECT_NE(declare::Fingerprint(second), declare::Fingerprint(decoded)) << size;
        std::fclose(changed);
    }
}

// Where a build runs no shell around arrgen, the generator converts the file
// itself, by arrgen's writer: the same text, the same bytes, the same
// fingerprint as from arrgen's text.
TEST(Declaration, AFileConvertedHereGivesArrgensTextAndItsBytes) {
    for (const std::size_t size : {0u, 13u, 100000u}) {
        const std::string bytes = arrgen_test::RandomBytes(size, static_cast<unsigned>(size) + 7);
        std::FILE* file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        std::FILE* text = std::tmpfile();
        std::FILE* copy = std::tmpfile();
        declare::Decoded converted;
        EXPECT_EQ(declare::Convert(file, "blob", text, copy, &converted), "") << size;
        std::FILE* reference = TextOf(bytes, "blob");
        EXPECT_TRUE(ReadAll(text) == ReadAll(reference)) << size;
        EXPECT_TRUE(ReadAll(copy) == bytes) << size;
        declare::Decoded decoded;
        std::rewind(reference);
        EXPECT_EQ(declare::Decode(reference, "blob", nullptr, &decoded), "");
        EXPECT_EQ(declare::Fingerprint(converted), declare::Fingerprint(decoded)) << size;
        for (std::FILE* f : {file, text, copy, reference}) std::fclose(f);
    }
}

TEST(Declaration, ATextThatIsNotArrgensForTheNameIsRefused) {
    struct Case {
        const char* label;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"another name", "#define other_SIZE 1\r\nunsigned char other[] = {\r\n    0x41 };\r\n"},
        {"no size", "unsigned char blob[] = {\r\n    0x41 };\r\n"},
        {"too few items", "#define blob_SIZE 2\r\nunsigned char blob[] = {\r\n    0x41 };\r\n"},
        {"too many items", "#define blob_SIZE 1\r\nunsigned char blob[] = {\r\n    0x41, 0x42 };\r\n"},
        {"not closed", "#define blob_SIZE 1\r\nunsigned char blob[] = {\r\n    0x41, "},
        {"lower-case digits", "#define blob_SIZE 1\r\nunsigned char blob[] = {\r\n    0xab };\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        std::FILE* text = std::tmpfile();
        std::fwrite(c.text.data(), 1, c.text.size(), text);
        std::rewind(text);
        declare::Decoded decoded;
        EXPECT_NE(declare::Decode(text, "blob", nullptr, &decoded), "") << c.label;
        std::fclose(text);
    }
}

// Where the bytes go through #embed or .incbin, the definition names them: a
// cache that hashes only what a compile includes sees them change. The text
// route includes the text itself, and needs no name of them.
TEST(Declaration, TheDefinitionNamesTheBytesItEmbeds) {
    Request request;
    request.name = "blob";
    declare::Decoded one;
    one.size = 3;
    one.hash = 1;
    declare::Decoded two = one;
    two.hash = 2;
    for (const char* route : {"embed", "incbin", "auto"}) {
        request.route = route;
        EXPECT_NE(declare::Definition(request, one), declare::Definition(request, two)) << route;
    }
    request.route = "embed";
    EXPECT_NE(declare::Definition(request, one).find("#embed \"blob.bytes\""), std::string::npos);
    EXPECT_NE(declare::Definition(request, one).find("-Wconstant-conversion"), std::string::npos);
    request.route = "incbin";
    EXPECT_NE(declare::Definition(request, one).find(".incbin \\\"blob.bytes\\\""), std::string::npos);
    request.route = "text";
    EXPECT_EQ(declare::Definition(request, one), declare::Definition(request, two));
    EXPECT_NE(declare::Definition(request, one).find("#include \"blob.inc\""), std::string::npos);
}

}  // namespace
