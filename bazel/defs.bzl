"""arrgen_embed: a file's bytes as a C array, in a cc_library.

    load("@arrgen//bazel:defs.bzl", "arrgen_embed")

    arrgen_embed(name = "logo", src = "assets/logo.png")

    cc_binary(name = "app", srcs = ["main.c"], deps = [":logo"])

main.c includes "logo.h", which defines `unsigned char logo[]` and the
macro logo_SIZE, as CMake's arrgen_embed does. With declare = True the
array is compiled once, in the library, and logo.h only declares it, for any
number of C and C++ files; const, align and section then place it where it
is defined, and a C compiler that has C23's #embed (Clang 19) takes the bytes
through it, many times faster (embed_directive = False: the text always):

    arrgen_embed(name = "font", src = "font.bin", declare = True,
                 const = True, align = 16, section = ".rodata.font")

The tool is built for the exec configuration: a cross build, or one that
runs remotely, runs an arrgen made for the machine that runs the action. A
successful conversion prints nothing; a failed one shows the tool's message
and fails with its status.
"""

_TOOL = Label("//:arrgen")

# The keywords of C (to C23) and C++ (to C++20): no array may be named so.
_KEYWORDS = [word for word in """
auto break case char const continue default do double else enum extern float for goto if inline int
long register restrict return short signed sizeof static struct switch typedef union unsigned void
volatile while _Alignas _Alignof _Atomic _BitInt _Bool _Complex _Decimal128 _Decimal32 _Decimal64
_Generic _Imaginary _Noreturn _Static_assert _Thread_local alignas alignof and and_eq asm bitand bitor
bool catch char8_t char16_t char32_t class compl concept consteval constexpr constinit const_cast
co_await co_return co_yield decltype delete dynamic_cast explicit export false friend mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public
reinterpret_cast requires static_assert static_cast template this thread_local throw true try
typedef typeid typename typeof typeof_unqual using virtual wchar_t xor xor_eq
""".replace("\n", " ").split(" ") if word]

_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
_DIGITS = "0123456789"

def _only(text, allowed):
    for c in text.elems():
        if c not in allowed:
            return False
    return True

def _check(name, declare, const, align, section):
    call = "arrgen_embed(name = \"%s\")" % name
    if not name or name[0] not in _LETTERS or not _only(name, _LETTERS + _DIGITS):
        fail("%s: '%s' is not a C identifier" % (call, name))
    if name in _KEYWORDS:
        fail("%s: '%s' is a keyword of C or C++, not a name for an array" % (call, name))
    for word, given in [("const", const), ("align", align != None), ("section", section != None)]:
        if given and not declare:
            fail("%s: %s needs declare = True: the array is placed where it is defined, " % (call, word) +
                 "and without declare the header defines it in your own source file")
    if align != None:
        if type(align) != "int" or align < 1 or align & (align - 1) != 0 or align > 32768:
            fail("%s: align = %r is not a power of two up to 32768 (8192 for COFF)" % (call, align))
    if section != None:
        # Spelled as the objects have it: ELF ".name", Mach-O
        # "segment,section", COFF up to 8 characters. It goes into a C
        # string, so nothing but these characters.
        if type(section) != "string" or not section or not _only(section, _LETTERS + _DIGITS + ".,$"):
            fail("%s: section = %r is not a section name of letters, digits, '_', '.', '$' " % (call, section) +
                 "(and ',' between a Mach-O segment and section)")

# Runs arrgen on $< into the output, quiet unless it fails.
def _run(output, name):
    return ("report=$$($(execpath %s) $< %s %s) || " % (str(_TOOL), output, name) +
            "{ status=$$?; printf '%s\\n' \"$$report\" >&2; exit $$status; }")

# The array's bytes: arrgen's text, or, with `embed` where the definition
# is C compiled by a compiler with C23's #embed (Clang 19 and later, GCC 15
# and later in C23), <name>.bytes, a copy of the file, through #embed, many
# times faster to compile. The test nests (a preprocessor without
# __has_embed cannot read it in one #if); C++ is left out, since Clang 19
# gives it the bytes as signed values; Clang's warning for #embed as an
# extension is silenced for these lines. An empty file gives one zero item,
# as the text does.
def _bytes(name, embed):
    text = ["#include \"%s.inc\"" % name]
    if not embed:
        return text
    return [
        "#if defined(__has_embed)",
        "#if __has_embed(\"%s.bytes\") && !defined(__cplusplus) && " % name +
        "(defined(__clang__) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L))",
        "#define ARRGEN_EMBED_BYTES 1",
        "#endif",
        "#endif",
        "#if defined(ARRGEN_EMBED_BYTES)",
        "#if defined(__clang__)",
        "#pragma clang diagnostic push",
        "#pragma clang diagnostic ignored \"-Wc23-extensions\"",
        "#endif",
        "unsigned char %s[] = {" % name,
        "#embed \"%s.bytes\" if_empty(0)" % name,
        "};",
        "#if defined(__clang__)",
        "#pragma clang diagnostic pop",
        "#endif",
        "#else",
    ] + text + ["#endif"]

# The lines of the one definition of `name`, after the declaring header:
# the text as it is, or, to place the array, the text with its one
# "unsigned" made the placement's words and "unsigned" while it is
# included, chosen by the compiler that compiles it. GCC, Clang and their
# kin take attributes, MSVC and clang-cl __declspec and a #pragma section;
# any other stops.
def _definition(name, const, align, section, embed):
    include = _bytes(name, embed)
    gnu = ""
    msvc = ""
    pragma = []
    if align != None:
        gnu += "__attribute__((aligned(%d))) " % align
        msvc += "__declspec(align(%d)) " % align
    if section != None:
        gnu += "__attribute__((section(\"%s\"))) " % section
        msvc += "__declspec(allocate(\"%s\")) " % section
        pragma = ["#pragma section(\"%s\", %s)" % (section, "read" if const else "read, write")]
    if const:
        gnu += "const "
        msvc += "const "
    if gnu == "":
        return include
    return ["#if defined(_MSC_VER)"] + pragma + [
        "#define unsigned " + msvc + "unsigned",
        "#elif defined(__GNUC__)",
        "#define unsigned " + gnu + "unsigned",
        "#else",
        "#error \"arrgen_embed: this compiler cannot place the array as asked (const, align, section)\"",
        "#endif",
        "#if defined(__clang__)",
        "#pragma clang diagnostic push",
        "#pragma clang diagnostic ignored \"-Wkeyword-macro\"",
        "#endif",
    ] + include + [
        "#undef unsigned",
        "#if defined(__clang__)",
        "#pragma clang diagnostic pop",
        "#endif",
    ]

# A shell command that prints `lines`: each one an argument of printf's
# fixed format, in single quotes (no line holds one), a "$" doubled for the
# genrule's own expansion (a COFF section such as ".rdata$z").
def _print(lines):
    return "printf '%%s\\n' %s" % " ".join(["'%s'" % line.replace("$", "$$") for line in lines])

def arrgen_embed(name, src, declare = False, const = False, align = None, section = None, embed_directive = True,
                 **kwargs):
    """A cc_library `name` whose header "<name>.h" holds src's bytes as `name`.

    Args:
      name: the library, its header and the array; a C identifier.
      src: the file to embed (a source file or another rule's output).
      declare: compile the array once, in the library; the header declares it.
      const: with declare, the array is const (read-only memory, flash).
      align: with declare, its address a multiple of this power of two.
      section: with declare, the section it is put in.
      embed_directive: with declare, a C compiler that has #embed takes the
        bytes through it; False compiles arrgen's text everywhere.
      **kwargs: passed to the cc_library (visibility, tags, ...).
    """
    _check(name, declare, const, align, section)
    header = name + ".h"
    package = native.package_name()
    library = dict(kwargs)
    if package:
        library["strip_include_prefix"] = "/" + package
    if not declare:
        native.genrule(
            name = name + "_text",
            srcs = [src],
            outs = [header],
            cmd = _run("$@", name),
            tools = [_TOOL],
            message = "Embedding %s as %s" % (src, header),
        )
        native.cc_library(name = name, hdrs = [header], **library)
        return

    # The text goes into <name>.inc, which the library's one <name>.c
    # includes after the header that declares it with its size.
    text = name + ".inc"
    data = name + ".bytes"
    definition = name + ".c"
    qualifier = "const " if const else ""
    before = [
        "/* Generated by arrgen_embed: declares %s, defined once in its library. */" % name,
        "#ifndef ARRGEN_EMBED_%s_H" % name,
        "#define ARRGEN_EMBED_%s_H" % name,
        "",
    ]
    after = [
        "",
        "#ifdef __cplusplus",
        "extern \"C\" {",
        "#endif",
        # An empty file's array has one item: the declaration says as much,
        # so that sizeof agrees with the definition; <name>_SIZE stays 0.
        "extern %sunsigned char %s[%s_SIZE > 0 ? %s_SIZE : 1];" % (qualifier, name, name, name),
        "#ifdef __cplusplus",
        "}",
        "#endif",
        "",
        "#endif",
    ]
    native.genrule(
        name = name + "_text",
        srcs = [src],
        outs = [text, header, data],
        cmd = " && ".join([
            # What #embed reads, where the compiler has it.
            "cp $< $(location %s)" % data,
            _run("$(location %s)" % text, name),
            "size=$$(sed -n '1s/^#define %s_SIZE \\([0-9][0-9]*\\).*/\\1/p' $(location %s))" % (name, text),
            "test -n \"$$size\"",
            "{ %s && printf '#define %s_SIZE %%s\\n' \"$$size\" && %s; } > $(location %s)" % (
                _print(before), name, _print(after), header),
        ]),
        tools = [_TOOL],
        message = "Embedding %s as %s" % (src, header),
    )
    native.genrule(
        name = name + "_definition",
        outs = [definition],
        cmd = _print([
            "/* Generated by arrgen_embed: the one definition of %s. */" % name,
            "#include \"%s\"" % header,
        ] + _definition(name, const, align, section, embed_directive)) + " > $@",
    )
    native.cc_library(name = name, srcs = [definition, text], hdrs = [header], textual_hdrs = [data], **library)
