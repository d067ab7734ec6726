"""SCons tool for arrgen: a file's bytes as a C array.

    env = Environment(tools=['default', 'arrgen'], toolpath=['path/to/arrgen/scons'])
    env.ArrgenEmbed('greeting', 'assets/greeting.txt')          # greeting.h
    logo = env.ArrgenEmbed('logo', 'assets/logo.bin', declare=True, const=True, align=16)
    env.Program('show', ['main.c'] + logo)

ArrgenEmbed(name, src) writes <name>.h, in the directory of the SConscript
that calls it (or its variant directory), defining `unsigned char name[]` and
name_SIZE, for the one source file that includes it. With declare=True the
array is compiled once, in <name>.c, which ArrgenEmbed returns for the
program's sources, and <name>.h only declares it, for any number of C and
C++ files; const, align and section then place it where it is defined.
Where <name>.c's compiler has C23's #embed (Clang 19, GCC 15 in C23) it
takes the bytes through #embed from a copy, <name>.bytes, many times faster
to compile than the text; env['ARRGEN_EMBED_DIRECTIVE'] = False compiles the
text everywhere.

It returns the nodes to compile: none for the plain header (SCons's C scanner
builds it before the file that includes it), [<name>.c] with declare=True.
$ARRGEN is the tool: arrgen on PATH unless set (ARRGEN=/path/to/arrgen on
the command line, or env['ARRGEN']). A successful conversion prints only
$ARRGENCOMSTR; a failed one shows the tool's message and stops the build with
its status. A touched input holding the same bytes rebuilds nothing (SCons
compares contents).
"""

import re
import subprocess
import sys

import SCons.Action
import SCons.Builder
import SCons.Errors

# The keywords of C (to C23) and C++ (to C++20): no array may be named so.
_KEYWORDS = set("""
auto break case char const continue default do double else enum extern float for goto if inline int
long register restrict return short signed sizeof static struct switch typedef union unsigned void
volatile while _Alignas _Alignof _Atomic _BitInt _Bool _Complex _Decimal128 _Decimal32 _Decimal64
_Generic _Imaginary _Noreturn _Static_assert _Thread_local alignas alignof and and_eq asm bitand bitor
bool catch char8_t char16_t char32_t class compl concept consteval constexpr constinit const_cast
co_await co_return co_yield decltype delete dynamic_cast explicit export false friend mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public
reinterpret_cast requires static_assert static_cast template this thread_local throw true try
typedef typeid typename typeof typeof_unqual using virtual wchar_t xor xor_eq
""".split())


def _check(name, declare, const, align, section):
    call = "ArrgenEmbed('%s')" % name
    if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*\Z", name):
        raise SCons.Errors.UserError("%s: '%s' is not a C identifier" % (call, name))
    if name in _KEYWORDS:
        raise SCons.Errors.UserError("%s: '%s' is a keyword of C or C++, not a name for an array" % (call, name))
    for word, given in (("const", const), ("align", align is not None), ("section", section is not None)):
        if given and not declare:
            raise SCons.Errors.UserError(
                "%s: %s needs declare=True: the array is placed where it is defined, "
                "and without declare the header defines it in your own source file" % (call, word))
    if align is not None and (not isinstance(align, int) or isinstance(align, bool) or align < 1
                              or align & (align - 1) or align > 32768):
        raise SCons.Errors.UserError("%s: align=%r is not a power of two up to 32768 (8192 for COFF)" % (call, align))
    # Spelled as the objects have it (ELF ".name", Mach-O "segment,section",
    # COFF up to 8 characters); it goes into a C string.
    if section is not None and (not isinstance(section, str) or not re.match(r"^[A-Za-z0-9_.$,]+\Z", section)):
        raise SCons.Errors.UserError(
            "%s: section=%r is not a section name of letters, digits, '_', '.', '$' "
            "(and ',' between a Mach-O segment and section)" % (call, section))


def _convert(target, source, env):
    """Runs arrgen on the source into the first target, quiet unless it fails."""
    command = [env.subst("$ARRGEN"), source[0].abspath, target[0].abspath, env["ARRGEN_NAME"]]
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        sys.stderr.write("arrgen: cannot run %s: %s\n" % (command[0], error))
        return 127
    if run.returncode != 0:
        sys.stderr.write(run.stdout.decode("utf-8", "replace"))
        if not run.stdout.endswith(b"\n"):
            sys.stderr.write("\n")
    return run.returncode


def _declare(target, source, env):
    """Converts into <name>.inc, then writes <name>.h declaring it with its size."""
    status = _convert(target, source, env)
    if status != 0:
        return status
    name = env["ARRGEN_NAME"]
    with open(target[0].abspath, "rb") as text:
        first = text.readline().decode("ascii", "replace")
    found = re.match(r"^#define %s_SIZE ([0-9]+)" % name, first)
    if not found:
        sys.stderr.write("arrgen: %s does not start with the size of %s\n" % (target[0], name))
        return 1
    qualifier = "const " if env["ARRGEN_CONST"] else ""
    # An empty file's array has one item: the declaration says as much, so
    # that sizeof agrees with the definition; <name>_SIZE stays 0.
    lines = [
        "/* Generated by ArrgenEmbed: declares %s, defined once in %s.c. */" % (name, name),
        "#ifndef ARRGEN_EMBED_%s_H" % name,
        "#define ARRGEN_EMBED_%s_H" % name,
        "",
        "#define %s_SIZE %s" % (name, found.group(1)),
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "extern %sunsigned char %s[%s_SIZE > 0 ? %s_SIZE : 1];" % (qualifier, name, name, name),
        "#ifdef __cplusplus",
        "}",
        "#endif",
        "",
        "#endif",
    ]
    with open(target[1].abspath, "w", newline="\n") as header:
        header.write("\n".join(lines) + "\n")
    # What #embed reads, where the compiler has it: a copy of the file,
    # written only when its bytes differ.
    with open(source[0].abspath, "rb") as asset:
        data = asset.read()
    try:
        with open(target[2].abspath, "rb") as held:
            same = held.read() == data
    except OSError:
        same = False
    if not same:
        with open(target[2].abspath, "wb") as copy:
            copy.write(data)
    return 0


def _bytes_lines(name, embed):
    """The array's bytes: arrgen's text, or, where `embed` and the data file
    is C compiled by a compiler with C23's #embed (Clang 19 and later, GCC 15
    and later in C23), <name>.bytes through #embed, many times faster to
    compile. The test nests (a preprocessor without __has_embed cannot read
    it in one #if); C++ is left out, since Clang 19 gives it the bytes as
    signed values; Clang's warning for #embed as an extension is silenced
    for these lines. An empty file gives one zero item, as the text does."""
    text = ['#include "%s.inc"' % name]
    if not embed:
        return text
    return [
        "#if defined(__has_embed)",
        '#if __has_embed("%s.bytes") && !defined(__cplusplus) && '
        "(defined(__clang__) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L))" % name,
        "#define ARRGEN_EMBED_BYTES 1",
        "#endif",
        "#endif",
        "#if defined(ARRGEN_EMBED_BYTES)",
        "#if defined(__clang__)",
        "#pragma clang diagnostic push",
        '#pragma clang diagnostic ignored "-Wc23-extensions"',
        "#endif",
        "unsigned char %s[] = {" % name,
        '#embed "%s.bytes" if_empty(0)' % name,
        "};",
        "#if defined(__clang__)",
        "#pragma clang diagnostic pop",
        "#endif",
        "#else",
    ] + text + ["#endif"]


def _definition_lines(name, const, align, section, embed):
    """The one definition of `name`: the declaring header, then the text as it
    is or, to place the array, with its one "unsigned" made the placement's
    words and "unsigned" while it is included, chosen by the compiler that
    compiles it (GCC, Clang and kin: attributes; MSVC and clang-cl:
    __declspec and #pragma section; any other stops)."""
    lines = ["/* Generated by ArrgenEmbed: the one definition of %s. */" % name, '#include "%s.h"' % name]
    include = _bytes_lines(name, embed)
    gnu = msvc = ""
    pragma = []
    if align is not None:
        gnu += "__attribute__((aligned(%d))) " % align
        msvc += "__declspec(align(%d)) " % align
    if section is not None:
        gnu += '__attribute__((section("%s"))) ' % section
        msvc += '__declspec(allocate("%s")) ' % section
        pragma = ['#pragma section("%s", %s)' % (section, "read" if const else "read, write")]
    if const:
        gnu += "const "
        msvc += "const "
    if not gnu:
        return lines + include
    return lines + ["#if defined(_MSC_VER)"] + pragma + [
        "#define unsigned " + msvc + "unsigned",
        "#elif defined(__GNUC__)",
        "#define unsigned " + gnu + "unsigned",
        "#else",
        '#error "ArrgenEmbed: this compiler cannot place the array as asked (const, align, section)"',
        "#endif",
        "#if defined(__clang__)",
        "#pragma clang diagnostic push",
        '#pragma clang diagnostic ignored "-Wkeyword-macro"',
        "#endif",
    ] + include + [
        "#undef unsigned",
        "#if defined(__clang__)",
        "#pragma clang diagnostic pop",
        "#endif",
    ]


def _write_definition(target, source, env):
    with open(target[0].abspath, "w", newline="\n") as definition:
        definition.write("\n".join(env["ARRGEN_DEFINITION"]) + "\n")
    return 0


def _embed(env, name, src, declare=False, const=False, align=None, section=None):
    _check(name, declare, const, align, section)
    # A new arrgen converts again.
    tool = env.WhereIs(env.subst("$ARRGEN"))
    if not declare:
        header = env.Command(name + ".h", src, SCons.Action.Action(_convert, "$ARRGENCOMSTR"), ARRGEN_NAME=name)
        if tool:
            env.Depends(header, env.File(tool))
        return []
    made = env.Command([name + ".inc", name + ".h", name + ".bytes"], src, SCons.Action.Action(_declare, "$ARRGENCOMSTR"),
                       ARRGEN_NAME=name, ARRGEN_CONST=bool(const))
    if tool:
        env.Depends(made, env.File(tool))
    lines = _definition_lines(name, const, align, section, env.get("ARRGEN_EMBED_DIRECTIVE", True))
    definition = env.Command(name + ".c", [], SCons.Action.Action(_write_definition, None), ARRGEN_DEFINITION=lines)
    env.Depends(definition, env.Value("\n".join(lines)))
    env.Depends(definition, made)
    return definition


def generate(env):
    env.SetDefault(ARRGEN="arrgen", ARRGENCOMSTR="Embedding $SOURCE as $TARGET")
    env.AddMethod(_embed, "ArrgenEmbed")


def exists(env):
    return env.Detect(env.subst("$ARRGEN") or "arrgen")
