# arrgen_embed(<target> <name> <file>
#              [DECLARE [CONST] [ALIGN <n>] [SECTION <section>]])
#
# Converts <file> (relative paths from the current source directory) with
# arrgen at build time into the header <name>.h, with the array <name> and the
# macro <name>_SIZE, and adds the header's directory to <target>'s include
# directories, so that a source file of <target> can #include "<name>.h".
#
# With DECLARE, the text is compiled once, in <target> (as C where the
# project has C, otherwise as C++), and <name>.h only declares it, with an
# include guard and <name>_SIZE: any number of source files may include it,
# from C or C++, and for a library so may what links it (the directory is
# then added to its public include directories). The array's placement is
# then given where it is defined, in any order after DECLARE:
#   CONST              const unsigned char <name>[]: read-only memory, flash
#                      on a microcontroller, and no write through it compiles
#   ALIGN <n>          its address a multiple of <n>, a power of two
#   SECTION <section>  in that section, spelled as the target's objects have
#                      it (ELF ".name", Mach-O "segment,section", COFF up to 8
#                      characters); with CONST a read-only one
# arrgen-declare, installed with arrgen, writes these files from arrgen's
# text and checks the placement against the compiler and the object format:
# an option that cannot be honoured fails the build with its message, the
# same in every build system; a misspelt option stops the configure step.
# Where the definition is C and its compiler has C23's #embed (Clang 19 and
# later, GCC 15 and later in C23), it takes the same bytes with the same
# placement through #embed, and compiles a large file many times faster;
# elsewhere it compiles arrgen's text. The definition names the bytes it
# takes (their size and hash), so that a compiler cache or a distributed
# compile sees every change of them. arrgen writes the text either way:
# <name>_SIZE comes from it, and it is the other route. Set
# ARRGEN_EMBED_DIRECTIVE to OFF (before the call, or in the cache) to compile
# the text everywhere.
#
# <target> is an executable or a static, shared, module or object library,
# created in this directory or any other. <file> may be written by another
# custom command of the project. The header is regenerated when <file> or the
# arrgen executable changes, and only then; one header serves every build
# configuration. Call it once for each file. A name is one array for the
# whole program: two targets that are linked together may not embed the same
# name (the configure step stops and names both).
#
# In a cross build, arrgen::arrgen is a program of the build host.

# The keywords of C (to C23) and C++ (to C++20): no array may be named so.
function(_arrgen_keywords out)
  set(keywords
    auto break case char const continue default do double else enum extern float for goto if inline int
    long register restrict return short signed sizeof static struct switch typedef union unsigned void
    volatile while _Alignas _Alignof _Atomic _BitInt _Bool _Complex _Decimal128 _Decimal32 _Decimal64
    _Generic _Imaginary _Noreturn _Static_assert _Thread_local alignas alignof and and_eq asm bitand bitor
    bool catch char8_t char16_t char32_t class compl concept consteval constexpr constinit const_cast
    co_await co_return co_yield decltype delete dynamic_cast explicit export false friend mutable
    namespace new noexcept not not_eq nullptr operator or or_eq private protected public
    reinterpret_cast requires static_assert static_cast template this thread_local throw true try
    typedef typeid typename typeof typeof_unqual using virtual wchar_t xor xor_eq)
  set(${out} "${keywords}" PARENT_SCOPE)
endfunction()

# The compiler family and the object format that arrgen-declare checks the
# placement against, for the compiler of <language>: in <out>, as its words,
# and the family alone in <family_out>.
function(_arrgen_target_words out family_out language)
  set(id "${CMAKE_${language}_COMPILER_ID}")
  if(id STREQUAL "MSVC" OR CMAKE_${language}_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC" OR
     CMAKE_${language}_SIMULATE_ID STREQUAL "MSVC")
    set(family msvc)
  elseif(id MATCHES "^(GNU|Clang|AppleClang|IntelLLVM|ARMClang|XLClang|TIClang)$")
    set(family gnu)
  elseif(id STREQUAL "")
    set(family "unknown")
  else()
    set(family "${id}")
  endif()
  if(APPLE)
    set(object macho)
  elseif(WIN32 OR CYGWIN)
    set(object coff)
  else()
    set(object elf)
  endif()
  set(${out} COMPILER "${family}" OBJECT "${object}" PARENT_SCOPE)
  set(${family_out} "${family}" PARENT_SCOPE)
endfunction()

# Whether the compiler of <language> can drive a GNU assembler for its
# target (-fno-integrated-as), asked once a project: in <out>.
function(_arrgen_gnu_assembler out language)
  if(NOT DEFINED ARRGEN_${language}_GNU_ASSEMBLER)
    if(language STREQUAL "C")
      include(CheckCCompilerFlag)
      check_c_compiler_flag(-fno-integrated-as ARRGEN_${language}_GNU_ASSEMBLER)
    else()
      include(CheckCXXCompilerFlag)
      check_cxx_compiler_flag(-fno-integrated-as ARRGEN_${language}_GNU_ASSEMBLER)
    endif()
  endif()
  set(${out} "${ARRGEN_${language}_GNU_ASSEMBLER}" PARENT_SCOPE)
endfunction()

# Checks that <target> can compile the sources of <name> and claims the name
# for it (a name is one symbol of a program, checked across the project
# once its top directory is done): the target's TYPE in <type_out>.
function(_arrgen_claim call target name type_out)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "${call}: no target named '${target}'")
  endif()
  get_target_property(imported "${target}" IMPORTED)
  get_target_property(aliased "${target}" ALIASED_TARGET)
  get_target_property(type "${target}" TYPE)
  if(imported OR aliased OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    message(FATAL_ERROR "${call}: '${target}' is not an executable or library of this project that compiles sources")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${call}: '${name}' is not a C identifier")
  endif()
  _arrgen_keywords(keywords)
  if(name IN_LIST keywords)
    message(FATAL_ERROR "${call}: '${name}' is a keyword of C or C++, not a name for an array")
  endif()
  get_property(embedded TARGET "${target}" PROPERTY ARRGEN_EMBEDDED_NAMES)
  if(name IN_LIST embedded)
    message(FATAL_ERROR "${call}: '${target}' embeds a file as '${name}' already")
  endif()
  set_property(TARGET "${target}" APPEND PROPERTY ARRGEN_EMBEDDED_NAMES "${name}")
  # Each name is one symbol of the program: the whole project is checked,
  # once, when this directory is done (_arrgen_check_names).
  get_property(embedders GLOBAL PROPERTY ARRGEN_EMBEDDING_TARGETS)
  if(NOT target IN_LIST embedders)
    set_property(GLOBAL APPEND PROPERTY ARRGEN_EMBEDDING_TARGETS "${target}")
  endif()
  get_property(checking GLOBAL PROPERTY ARRGEN_NAMES_CHECK_DEFERRED)
  if(NOT checking AND NOT CMAKE_VERSION VERSION_LESS 3.19)
    set_property(GLOBAL PROPERTY ARRGEN_NAMES_CHECK_DEFERRED ON)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _arrgen_check_names)
  endif()
  set(${type_out} "${type}" PARENT_SCOPE)
endfunction()

# The language the definitions are compiled in, C where the project has it
# and C++ otherwise, in <language_out>, and its files' extension.
function(_arrgen_definition_language call keyword language_out extension_out)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(${language_out} C PARENT_SCOPE)
    set(${extension_out} c PARENT_SCOPE)
  elseif("CXX" IN_LIST languages)
    set(${language_out} CXX PARENT_SCOPE)
    set(${extension_out} cpp PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${call}: ${keyword} compiles the text, and the project enables neither C nor CXX")
  endif()
  if(NOT TARGET arrgen::declare)
    message(FATAL_ERROR "${call}: ${keyword} needs arrgen-declare, which this arrgen package does not have")
  endif()
endfunction()

# The route for the compiler of <language>, given <given> (a call's ROUTE,
# or empty), in <route_out>, and the compiler's words in <words_out>.
function(_arrgen_route route_out words_out language given)
  # How the definition takes the bytes: ROUTE, or ARRGEN_ROUTE, or auto:
  # the assembler's .incbin where GCC, Clang or their kin compile it, C23's
  # #embed where the compiler has it, arrgen's text elsewhere
  # (ARRGEN_EMBED_DIRECTIVE OFF, as before, for the text everywhere). Where
  # a launcher sends the compile to another machine (distcc, icecc), which
  # gets the preprocessed text and no file for .incbin to read, auto does
  # not take .incbin.
  _arrgen_target_words(target_words family ${language})
  set(route auto)
  if(DEFINED ARRGEN_ROUTE)
    set(route "${ARRGEN_ROUTE}")
  elseif(DEFINED ARRGEN_EMBED_DIRECTIVE AND NOT ARRGEN_EMBED_DIRECTIVE)
    set(route text)
  endif()
  if(NOT given STREQUAL "")
    set(route "${given}")
  endif()
  if(route STREQUAL "auto" AND
     (NOT family STREQUAL "gnu" OR "${CMAKE_${language}_COMPILER_LAUNCHER}" MATCHES "distcc|icecc|icecream"))
    set(route embed)
  endif()
  set(${route_out} "${route}" PARENT_SCOPE)
  set(${words_out} "${target_words}" PARENT_SCOPE)
endfunction()

# The options the compile of <source> needs on <route>: for .incbin, the
# directory the assembler finds the bytes in.
function(_arrgen_assembler_options source target dir language route)
  _arrgen_target_words(target_words family ${language})
  if(route STREQUAL "incbin" OR route STREQUAL "auto")
    # .incbin finds <name>.bytes where the assembler is told to look.
    set(assembler_options "-Wa,-I${dir}")
    # Clang's own assembler holds the whole file in memory, twice over (a
    # 64 MiB asset: 215 MiB, against GNU as's 68 MiB); GNU as, where this
    # compiler can drive one for its target, takes it instead.
    if(CMAKE_${language}_COMPILER_ID STREQUAL "Clang" AND NOT APPLE AND NOT family STREQUAL "msvc")
      _arrgen_gnu_assembler(gnu_as ${language})
      if(gnu_as)
        list(APPEND assembler_options -fno-integrated-as)
      endif()
    endif()
    set_property(SOURCE "${source}" TARGET_DIRECTORY "${target}" APPEND PROPERTY COMPILE_OPTIONS
                 ${assembler_options})
  endif()
endfunction()

# The rule that writes <header> and what goes with it, in a target of its
# own that <target> waits for.
function(_arrgen_rule target name header)
  # A name is a C identifier, so the last '.' parts it from the target's:
  # no two calls share a rule.
  set(rule "arrgen_embed_${target}.${name}")
  add_custom_target("${rule}" DEPENDS "${header}")
  get_property(tool GLOBAL PROPERTY ARRGEN_TOOL_BUILD_TARGET)
  if(tool)
    add_dependencies("${rule}" "${tool}")
  endif()
  # An arrgen this project builds is built before the rule runs it.
  foreach(program arrgen::arrgen arrgen::declare)
    if(TARGET ${program})
      get_target_property(built ${program} ALIASED_TARGET)
      if(built)
        add_dependencies("${rule}" "${built}")
      endif()
    endif()
  endforeach()
  add_dependencies("${target}" "${rule}")
endfunction()

# <dir>, where a header that declares is, for <target>'s sources; for a
# library, for what links it too.
function(_arrgen_declaring_directory target type dir)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories("${target}" PRIVATE "${dir}")
  else()
    target_include_directories("${target}" PUBLIC "$<BUILD_INTERFACE:${dir}>")
  endif()
endfunction()

function(arrgen_embed)
  string(REPLACE ";" " " call "arrgen_embed(${ARGV})")
  set(usage "arrgen_embed(<target> <name> <file> [DECLARE [CONST] [ALIGN <n>] [SECTION <section>] [ROUTE <route>]])")
  if(ARGC LESS 3)
    message(FATAL_ERROR "${call}: expected ${usage}, got ${ARGC} arguments")
  endif()
  set(target "${ARGV0}")
  set(name "${ARGV1}")
  set(file "${ARGV2}")
  cmake_parse_arguments(PARSE_ARGV 3 option "DECLARE;CONST" "ALIGN;SECTION;ROUTE" "")
  if(option_UNPARSED_ARGUMENTS)
    list(GET option_UNPARSED_ARGUMENTS 0 unknown)
    message(FATAL_ERROR "${call}: '${unknown}' is not an option; expected ${usage}")
  endif()
  foreach(word IN LISTS option_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${call}: ${word} needs a value; expected ${usage}")
  endforeach()
  set(declare "${option_DECLARE}")
  # The placement's words for arrgen-declare, which checks their values. A
  # value CMake reads as false (ALIGN 0, SECTION N) is a value all the same,
  # passed on; an empty one is none.
  set(placement "")
  if(option_CONST)
    list(APPEND placement CONST)
  endif()
  foreach(word ALIGN SECTION ROUTE)
    list(FIND ARGN "${word}" given)
    if(given GREATER_EQUAL 0 AND NOT DEFINED option_${word})
      message(FATAL_ERROR "${call}: ${word} needs a value; expected ${usage}")
    elseif(given GREATER_EQUAL 0 AND NOT word STREQUAL "ROUTE")
      list(APPEND placement ${word} "${option_${word}}")
    endif()
  endforeach()
  foreach(word CONST ALIGN SECTION ROUTE)
    list(FIND ARGN "${word}" given)
    if(given GREATER_EQUAL 0 AND NOT declare)
      message(FATAL_ERROR "${call}: ${word} needs DECLARE: the array is placed where it is defined, "
                          "and without DECLARE the header defines it in your own source file")
    endif()
  endforeach()
  _arrgen_claim("${call}" "${target}" "${name}" type)
  if(NOT TARGET arrgen::arrgen)
    message(FATAL_ERROR "${call}: the arrgen::arrgen executable is not known; find_package(arrgen) first")
  endif()

  # Nothing is checked of <file> here: it may only exist at build time. A
  # ';' in its name is one character of it, never a list's separator: escaped
  # for DEPENDS, a generator expression in COMMAND.
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE ";" "\\;" input_dependency "${path}")
  string(REPLACE ";" "$<SEMICOLON>" input "${path}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/arrgen_embed/${target}")
  set(header "${dir}/${name}.h")
  file(MAKE_DIRECTORY "${dir}")

  # The rule lives in this directory, in a target of its own that <target>
  # waits for: a rule in one directory cannot be a source of a target in
  # another. The compiler's dependency scan then rebuilds what includes the
  # header when it changes. COMMAND names the tool's target, so an arrgen
  # built by the project is built first; DEPENDS on its file, so a new
  # arrgen regenerates the header. A text that is the same as before leaves
  # the header untouched: Ninja's restat then skips what includes it, and
  # Make, which converts again on each build until the file is older than
  # the header, compiles nothing.
  #
  # A successful run prints nothing beyond the build tool's own line: the
  # report is kept, and shown on standard error with the tool's status only
  # when the run fails. A /bin/sh costs about a millisecond a header; on a
  # Windows host the tool runs bare and its report shows.
  if(CMAKE_HOST_WIN32)
    set(run arrgen::arrgen)
  else()
    # $<SEMICOLON>: a plain one would split the list.
    set(run sh -c "report=$(\"$0\" \"$@\") || { status=$?$<SEMICOLON> printf '%s\\n' \"$report\" >&2$<SEMICOLON> exit $status$<SEMICOLON> }"
            "$<TARGET_FILE:arrgen::arrgen>")
  endif()
  if(declare)
    # arrgen's text goes into <name>.inc; arrgen-declare then writes from it
    # the header that declares the array with its size, <name>.def, the
    # definition with its placement, and, where the compiler may take the
    # bytes by #embed, <name>.bytes: decoded from the text, so that <file> is
    # read once, by arrgen (a FIFO too). Each is written only when it would
    # change, so that a touched but unchanged <file> recompiles nothing. The
    # target's one source file, <name>.c (or .cpp where the project has no
    # C), includes the definition.
    _arrgen_definition_language("${call}" "DECLARE" language extension)
    set(definition "${dir}/${name}.${extension}")
    set(text "${dir}/${name}.inc")
    set(outputs "${text}" "${header}" "${dir}/${name}.def")
    _arrgen_route(route target_words ${language} "${option_ROUTE}")
    list(APPEND placement ROUTE "${route}")
    if(NOT route STREQUAL "text")
      list(APPEND outputs "${dir}/${name}.bytes")
    endif()
    _arrgen_assembler_options("${definition}" "${target}" "${dir}" ${language} "${route}")
    file(CONFIGURE OUTPUT "${definition}"
         CONTENT "/* Generated by arrgen_embed: the one definition of ${name}. */\n#include \"${name}.def\"\n")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${run} "${input}" "${text}" "${name}"
      COMMAND arrgen::declare "${text}" "${name}" "${dir}" ${placement} ${target_words} CALL "${call}"
      DEPENDS "${input_dependency}" "$<TARGET_FILE:arrgen::arrgen>" "$<TARGET_FILE:arrgen::declare>"
      COMMENT "Embedding ${file} as ${name}.h"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT "${header}"
      COMMAND ${run} "${input}" "${header}" "${name}"
      DEPENDS "${input_dependency}" "$<TARGET_FILE:arrgen::arrgen>"
      COMMENT "Embedding ${file} as ${name}.h"
      VERBATIM)
  endif()
  _arrgen_rule("${target}" "${name}" "${header}")
  if(declare)
    target_sources("${target}" PRIVATE "${definition}")
    _arrgen_declaring_directory("${target}" "${type}" "${dir}")
  else()
    target_include_directories("${target}" PRIVATE "${dir}")
  endif()
endfunction()

# arrgen_embed_files(<target> <name> [BASE <dir>]
#                    [FILES <file>...] [GLOB <pattern>... [CONFIGURE_DEPENDS]]
#                    [CONST] [ALIGN <n>] [SECTION <section>] [TEXT]
#                    [ROUTE <route>] [PARTS <n>])
#
# Compiles a set of files into <target> as one table, each file found by its
# path below BASE (the current source directory unless given): <name>.h
# declares struct <name>_entry {path, data, size}, <name>_COUNT, <name>_at(i)
# and <name>_find(path), the entries in the byte order of their paths, and for
# C++17 and later views, spans and a range (docs/files.md). FILES are files,
# GLOB patterns matched in every directory below theirs (file(GLOB_RECURSE)),
# both relative to the current source directory; with CONFIGURE_DEPENDS a
# file added or removed under a pattern is picked up by the next build. A
# file outside BASE, or named twice, stops the configure step. TEXT puts a NUL
# after each file's bytes, not counted in size; CONST, ALIGN, SECTION and
# ROUTE place the bytes as DECLARE places a declared array. The bytes are
# compiled in PARTS translation units (by default as many as their size on
# the route asks for, docs/limits.md), each file in the one its path names:
# a touched file recompiles nothing, a changed one the part that holds it
# (and the table, when its size changes).
function(arrgen_embed_files)
  string(REPLACE ";" " " call "arrgen_embed_files(${ARGV})")
  set(usage "arrgen_embed_files(<target> <name> [BASE <dir>] [FILES <file>...] [GLOB <pattern>... "
            "[CONFIGURE_DEPENDS]] [CONST] [ALIGN <n>] [SECTION <section>] [TEXT] [ROUTE <route>] [PARTS <n>])")
  string(REPLACE ";" "" usage "${usage}")
  if(ARGC LESS 2)
    message(FATAL_ERROR "${call}: expected ${usage}, got ${ARGC} arguments")
  endif()
  set(target "${ARGV0}")
  set(name "${ARGV1}")
  cmake_parse_arguments(PARSE_ARGV 2 option "CONFIGURE_DEPENDS;CONST;TEXT" "BASE;ALIGN;SECTION;ROUTE;PARTS"
                        "FILES;GLOB")
  if(option_UNPARSED_ARGUMENTS)
    list(GET option_UNPARSED_ARGUMENTS 0 unknown)
    message(FATAL_ERROR "${call}: '${unknown}' is not an option; expected ${usage}")
  endif()
  foreach(word IN LISTS option_KEYWORDS_MISSING_VALUES)
    if(NOT word STREQUAL "FILES" AND NOT word STREQUAL "GLOB")
      message(FATAL_ERROR "${call}: ${word} needs a value; expected ${usage}")
    endif()
  endforeach()
  set(words "")
  foreach(word CONST TEXT)
    if(option_${word})
      list(APPEND words ${word})
    endif()
  endforeach()
  foreach(word ALIGN SECTION PARTS ROUTE BASE)
    list(FIND ARGN "${word}" given)
    if(given GREATER_EQUAL 0 AND NOT DEFINED option_${word})
      message(FATAL_ERROR "${call}: ${word} needs a value; expected ${usage}")
    elseif(given GREATER_EQUAL 0 AND (word STREQUAL "ALIGN" OR word STREQUAL "SECTION"))
      list(APPEND words ${word} "${option_${word}}")
    endif()
  endforeach()
  if(option_CONFIGURE_DEPENDS AND NOT DEFINED option_GLOB)
    message(FATAL_ERROR "${call}: CONFIGURE_DEPENDS needs GLOB: it looks again for the files the patterns match")
  endif()
  _arrgen_claim("${call}" "${target}" "${name}" type)
  _arrgen_definition_language("${call}" "arrgen_embed_files" language extension)

  # The set: every file as an absolute path, each one below BASE, none
  # twice. A file named by FILES may be written by another rule of the
  # build; a file a pattern matches is there.
  set(base "${CMAKE_CURRENT_SOURCE_DIR}")
  if(DEFINED option_BASE)
    get_filename_component(base "${option_BASE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(files "")
  foreach(file IN LISTS option_FILES)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${path}")
  endforeach()
  if(DEFINED option_GLOB)
    set(patterns "")
    foreach(pattern IN LISTS option_GLOB)
      get_filename_component(pattern "${pattern}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND patterns "${pattern}")
    endforeach()
    # The files of a build tree inside a pattern's directory are the build's,
    # never the set's (CMakeCache.txt would match *.txt), unless the pattern
    # is in the build tree itself.
    set(found "")
    foreach(pattern IN LISTS patterns)
      file(GLOB_RECURSE matched LIST_DIRECTORIES false "${pattern}")
      string(FIND "${pattern}" "${CMAKE_BINARY_DIR}/" in_build)
      foreach(path IN LISTS matched)
        string(FIND "${path}" "${CMAKE_BINARY_DIR}/" build_file)
        if(NOT build_file EQUAL 0 OR in_build EQUAL 0)
          list(APPEND found "${path}")
        endif()
      endforeach()
    endforeach()
    if(option_CONFIGURE_DEPENDS)
      # Every directory a pattern looks in is watched: a file added or
      # removed changes its directory, and the next build configures again
      # and finds the set anew (the same set rebuilds nothing). CMake's own
      # CONFIGURE_DEPENDS writes the names it finds into a script unquoted,
      # which a quote in a name breaks.
      foreach(pattern IN LISTS patterns)
        string(REGEX REPLACE "[*?[].*$" "" root "${pattern}")
        string(REGEX REPLACE "/[^/]*$" "" root "${root}")
        if(IS_DIRECTORY "${root}")
          file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
          set(watched "${root}")
          # A build tree inside the pattern's directory changes with every
          # build: it is not watched, unless the pattern is in it.
          string(FIND "${root}/" "${CMAKE_BINARY_DIR}/" in_build)
          foreach(entry IN LISTS entries)
            string(FIND "${entry}/" "${CMAKE_BINARY_DIR}/" build_entry)
            if(IS_DIRECTORY "${entry}" AND (NOT build_entry EQUAL 0 OR in_build EQUAL 0))
              list(APPEND watched "${entry}")
            endif()
          endforeach()
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${watched})
        endif()
      endforeach()
    endif()
    if(found MATCHES "\\\\(;|$)")
      message(FATAL_ERROR "${call}: a file whose name ends in '\\' matches, and CMake's lists cannot hold "
                          "such a name; rename the file, or give it to arrgen_embed")
    endif()
    foreach(path IN LISTS found)
      if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${call}: '${path}' is not a file: a ';' in a file's name splits CMake's lists; "
                            "rename the file, or give it to arrgen_embed")
      endif()
    endforeach()
    list(APPEND files ${found})
  endif()
  set(distinct "${files}")
  list(REMOVE_DUPLICATES distinct)
  list(LENGTH files count)
  list(LENGTH distinct distinct_count)
  if(NOT count EQUAL distinct_count)
    set(seen "")
    foreach(path IN LISTS files)
      if(path IN_LIST seen)
        message(FATAL_ERROR "${call}: ${path} is given twice")
      endif()
      list(APPEND seen "${path}")
    endforeach()
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/arrgen_embed/${target}")
  file(MAKE_DIRECTORY "${dir}")
  set(total 0)
  set(list_text "FILES\n")
  set(dependencies "")
  foreach(path IN LISTS files)
    file(RELATIVE_PATH below "${base}" "${path}")
    # (IS_ABSOLUTE takes a name that starts with '~' for one.)
    if(below STREQUAL "" OR below MATCHES "^(\\.\\.(/|$)|/|[A-Za-z]:)")
      message(FATAL_ERROR "${call}: ${path} is not below BASE ${base}")
    endif()
    if(path MATCHES "\n")
      message(FATAL_ERROR "${call}: a newline in a file's name cannot be listed; rename the file")
    endif()
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      file(SIZE "${path}" size)
      math(EXPR total "${total} + ${size}")
    endif()
    string(APPEND list_text "${path}\n")
    if(NOT CMAKE_HOST_WIN32 AND NOT path MATCHES "^[A-Za-z0-9_./+=@~,:-]+$")
      # Not every name can be a build tool's dependency: CMake reads a '\'
      # in DEPENDS as a directory's separator, Ninja has no way to write a
      # '|', Make none for a name's last blank. The rule depends on a
      # symbolic link to such a file instead, named by its path's hash,
      # which the build tool follows to the file's time. (Windows has no
      # such names, and a link there needs a privilege.)
      string(MD5 hash "${path}")
      file(MAKE_DIRECTORY "${dir}/${name}.links")
      file(CREATE_LINK "${path}" "${dir}/${name}.links/${hash}" SYMBOLIC)
      set(path "${dir}/${name}.links/${hash}")
    endif()
    list(APPEND dependencies "${path}")
  endforeach()

  set(header "${dir}/${name}.h")
  _arrgen_route(route target_words ${language} "${option_ROUTE}")
  # How many translation units: on the text route, one for each 256 KiB of
  # bytes the files have at configure time (the compiler's time grows with
  # the text, and the parts compile side by side); on .incbin and #embed,
  # where a file costs the compiler little more than reading it, one for
  # each 32 MiB. Never more than the files. Measured: docs/limits.md.
  if(DEFINED option_PARTS)
    set(parts "${option_PARTS}")
  else()
    if(route STREQUAL "text")
      set(budget 262144)
    else()
      set(budget 33554432)
    endif()
    math(EXPR parts "(${total} + ${budget} - 1) / ${budget}")
    if(parts LESS 1)
      set(parts 1)
    endif()
    if(count GREATER 0 AND parts GREATER count)
      set(parts ${count})
    endif()
  endif()
  # The list goes into a file, for a command line of any length; rewritten
  # only when it changes, so that a configure step that finds the same set
  # runs nothing.
  file(WRITE "${dir}/${name}.list.new" "${list_text}")
  configure_file("${dir}/${name}.list.new" "${dir}/${name}.list" COPYONLY)
  file(REMOVE "${dir}/${name}.list.new")

  set(outputs "${header}" "${dir}/${name}.index.def")
  set(sources "${dir}/${name}.index.${extension}")
  file(CONFIGURE OUTPUT "${dir}/${name}.index.${extension}"
       CONTENT "/* Generated by arrgen_embed_files: the table of ${name}. */\n#include \"${name}.index.def\"\n")
  if(parts MATCHES "^[1-9][0-9]*$")
    math(EXPR last "${parts} - 1")
    foreach(part RANGE ${last})
      set(source "${dir}/${name}.part${part}.${extension}")
      file(CONFIGURE OUTPUT "${source}"
           CONTENT "/* Generated by arrgen_embed_files: bytes of ${name}. */\n#include \"${name}.part${part}.def\"\n")
      list(APPEND outputs "${dir}/${name}.part${part}.def")
      list(APPEND sources "${source}")
      _arrgen_assembler_options("${source}" "${target}" "${dir}" ${language} "${route}")
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND arrgen::declare --set "${name}" "${dir}" BASE "${base}" PARTS "${parts}" ${words} ROUTE "${route}"
            ${target_words} CALL "${call}" "@${dir}/${name}.list"
    DEPENDS ${dependencies} "${dir}/${name}.list" "$<TARGET_FILE:arrgen::declare>"
    COMMENT "Embedding ${count} files as ${name}.h"
    VERBATIM)
  _arrgen_rule("${target}" "${name}" "${header}")
  target_sources("${target}" PRIVATE ${sources})
  _arrgen_declaring_directory("${target}" "${type}" "${dir}")
endfunction()

# The targets a target links, through every level, that are targets of this
# project: their LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, with
# $<LINK_ONLY:...> looked through and other generator expressions left out.
function(_arrgen_linked out target)
  set(seen "")
  set(todo "${target}")
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(aliased "${current}" ALIASED_TARGET)
    set(items "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value "${current}" ${property})
      if(value)
        list(APPEND items ${value})
      endif()
    endforeach()
    foreach(item IN LISTS items)
      string(REGEX REPLACE "^[$]<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT item MATCHES "[$]<" AND TARGET "${item}")
        get_target_property(real "${item}" ALIASED_TARGET)
        if(real)
          set(item "${real}")
        endif()
        list(APPEND todo "${item}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Every target of the project, in every directory.
function(_arrgen_all_targets out directory)
  get_property(found DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _arrgen_all_targets(below "${subdirectory}")
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Two targets that embed the same name and end up in one program would share
# one symbol: the program's code and the library's would read one array, and
# the link would not say so. Every target's closure is checked; the first
# such name stops the configure step.
function(_arrgen_check_names)
  get_property(embedders GLOBAL PROPERTY ARRGEN_EMBEDDING_TARGETS)
  _arrgen_all_targets(targets "${CMAKE_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    get_target_property(type "${target}" TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    _arrgen_linked(linked "${target}")
    set(owners "")
    foreach(member IN LISTS linked)
      if(NOT member IN_LIST embedders)
        continue()
      endif()
      get_target_property(names "${member}" ARRGEN_EMBEDDED_NAMES)
      foreach(name IN LISTS names)
        if(DEFINED owner_${name} AND NOT owner_${name} STREQUAL member)
          message(FATAL_ERROR "arrgen_embed: '${owner_${name}}' and '${member}' both embed a file as '${name}', "
                              "and '${target}' links both: one program has one '${name}', so one of them would "
                              "read the other's bytes. Give one of them another name.")
        endif()
        set(owner_${name} "${member}")
      endforeach()
    endforeach()
    foreach(member IN LISTS linked)
      if(member IN_LIST embedders)
        get_target_property(names "${member}" ARRGEN_EMBEDDED_NAMES)
        foreach(name IN LISTS names)
          unset(owner_${name})
        endforeach()
      endif()
    endforeach()
  endforeach()
endfunction()
