// What a build writes to compile an embedded file once and declare it for
// any number of source files: from arrgen's text, the declaring header
// (<name>.h), the definition (<name>.def, which the target's one source file
// includes), and, for C23's #embed, the file's bytes (<name>.bytes). One
// table of placement options, their checks per compiler and object format,
// and one set of messages, for every build system.
#ifndef ARRGEN_DECLARATION_HPP
#define ARRGEN_DECLARATION_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace declare {

// What the array is, and how the definition places it.
struct Request {
    std::string name;
    bool constant = false;
    bool aligned = false;
    unsigned long align = 0;
    bool sectioned = false;
    std::string section;
    // How the definition takes the bytes: "text" (arrgen's, everywhere),
    // "embed" (C23's #embed where the compiler has it), "incbin" (the
    // assembler's .incbin where GCC, Clang or their kin drive a GNU-style
    // assembler), "auto" (the first of .incbin and #embed that the compiler
    // takes); each falls back to the text where its own cannot be had.
    std::string route = "text";
    // The compiler family that compiles the definition: "gnu" (GCC, Clang and
    // their kin), "msvc" (MSVC, clang-cl), "any" (not known when the files are
    // written: chosen by the preprocessor), or the name of another compiler,
    // which can place nothing.
    std::string compiler = "any";
    // The object format: "elf", "coff", "macho", or "any".
    std::string object = "any";
    // The file to convert, where the build has no text of arrgen's for it
    // (a build that runs no shell to keep arrgen's report quiet): the text
    // is written here, by arrgen's own writer.
    std::string from;
    bool plain = false;  // the text alone: a header that defines the array, nothing declared
    // Where the definition finds the bytes (<stem>.bytes) and the text
    // (<stem>.inc), relative to its own directory: the name unless set.
    std::string stem;
};

// The words after TEXT NAME DIR, as the build system passes them:
//   CONST  ALIGN <n>  SECTION <section>  ROUTE <route>  COMPILER <family>  OBJECT <format>
//   FROM <file>  PLAIN
// and CALL <call>, the build system's own call, which the driver puts before
// each message.
// The message of the first word that is wrong, or "".
std::string Parse(const std::vector<std::string>& words, Request* request);

// The name, and each placement against the compiler and the object format:
// the message of the first that cannot be honoured, or "".
std::string Check(const Request& request);

// The declaring header, for an array of `size` bytes.
std::string Header(const Request& request, long long size);

// The definition of the bytes `decoded` describes. On every route but the
// text it names them (their size and hash), so that the file changes
// whenever they do: a compiler cache that looks only at the files a compile
// includes (ccache's direct and depend modes) then sees every change of the
// bytes that #embed or .incbin reads, and a build tool that knows only what
// the compiler's dependency file lists sees it too.
// What is known of the bytes once read: their size, and their hash.
struct Decoded {
    long long size = 0;
    std::uint64_t hash = 0;
};

std::string Definition(const Request& request, const Decoded& decoded);

// The definition without its first lines (what it is, and the header that
// declares the array): for a file that declares the array itself.
std::string DefinitionBody(const Request& request, const Decoded& decoded);

// Reads arrgen's text for `name` from `text` and hands its bytes to
// `bytes` (when not null) as they come: the size its first line gives, and
// a fingerprint of the bytes. The message of what is wrong with the text,
// or "".
std::string Decode(std::FILE* text, const std::string& name, std::FILE* bytes, Decoded* decoded);

// Writes arrgen's text for the bytes of `file` (a file whose size can be
// taken) into `text`, and the bytes themselves into `bytes` when not null.
// The message of what failed, or "".
// With `text` null, only the bytes are written. With `terminated`, the array holds one zero byte more, after the file's.
std::string Convert(std::FILE* file, const std::string& name, std::FILE* text, std::FILE* bytes, Decoded* decoded,
                    bool terminated = false);

// The FNV-1a hash (64 bits) of `size` bytes, going on from `hash`.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
std::uint64_t HashBytes(const unsigned char* bytes, std::size_t size, std::uint64_t hash = kHashStart);

// 16 hexadecimal digits of the bytes' FNV-1a hash.
std::string HashName(const std::string& bytes);

// The fingerprint as it is written into the definition.
std::string Fingerprint(const Decoded& decoded);

}  // namespace declare

#endif
