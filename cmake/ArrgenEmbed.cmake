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
# An option a compiler cannot honour stops the configure step. Where the
# definition is C and its compiler has C23's #embed (Clang 19 and later, GCC
# 15 and later in C23), it takes the bytes from a copy of <file> with
# #embed, the same bytes with the same placement, and compiles a large file
# many times faster; elsewhere it compiles arrgen's text. arrgen writes the
# text either way: <name>_SIZE comes from it, and it is the other route. Set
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

# The words that place the array, as the compiler of <language> spells them,
# in <out> (put before its "unsigned char"), and any line the definition needs
# before it (MSVC's section) in <out>_PRAGMA. Stops with the call's message
# where the compiler has no way to honour an option.
function(_arrgen_placement out call language const align section)
  set(id "${CMAKE_${language}_COMPILER_ID}")
  set(compiler "the ${id} ${language} compiler")
  if(id STREQUAL "")
    set(compiler "this project's ${language} compiler (unknown to CMake)")
  endif()
  set(family "")
  if(id STREQUAL "MSVC" OR CMAKE_${language}_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC" OR CMAKE_${language}_SIMULATE_ID STREQUAL "MSVC")
    set(family MSVC)
  elseif(id MATCHES "^(GNU|Clang|AppleClang|IntelLLVM|ARMClang|XLClang|TIClang)$")
    set(family GNU)
  endif()
  set(words "")
  set(pragma "")
  if(NOT align STREQUAL "")
    if(NOT align MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${call}: ALIGN ${align} is not a power of two")
    endif()
    math(EXPR low "${align} & (${align} - 1)")
    set(largest 32768)
    if(WIN32)
      set(largest 8192)  # the largest alignment a COFF section takes
    endif()
    if(NOT low EQUAL 0 OR align GREATER largest)
      message(FATAL_ERROR "${call}: ALIGN ${align} is not a power of two up to ${largest}")
    endif()
    if(family STREQUAL "MSVC")
      string(APPEND words "__declspec(align(${align})) ")
    elseif(family STREQUAL "GNU")
      string(APPEND words "__attribute__((aligned(${align}))) ")
    else()
      message(FATAL_ERROR "${call}: ALIGN cannot be honoured by ${compiler}")
    endif()
  endif()
  if(NOT section STREQUAL "")
    string(LENGTH "${section}" length)
    if(APPLE)
      set(valid "^[A-Za-z_][A-Za-z0-9_]*,[A-Za-z_.][A-Za-z0-9_.]*$")
      set(spelling "a Mach-O segment,section pair, each part up to 16 letters, digits, '_' and '.'")
      string(REGEX REPLACE ",.*" "" part "${section}")
      string(LENGTH "${part}" segment_length)
      math(EXPR section_length "${length} - ${segment_length} - 1")
      set(too_long OFF)
      if(segment_length GREATER 16 OR section_length GREATER 16)
        set(too_long ON)
      endif()
    elseif(WIN32)
      set(valid "^[A-Za-z_.$][A-Za-z0-9_.$]*$")
      set(spelling "a COFF section name of up to 8 letters, digits, '_', '.' and '$'")
      set(too_long OFF)
      if(length GREATER 8)
        set(too_long ON)
      endif()
    else()
      set(valid "^[A-Za-z_.][A-Za-z0-9_.]*$")
      set(spelling "an ELF section name of letters, digits, '_' and '.'")
      set(too_long OFF)
    endif()
    if(NOT section MATCHES "${valid}" OR too_long)
      message(FATAL_ERROR "${call}: SECTION ${section} is not ${spelling}")
    endif()
    if(family STREQUAL "MSVC")
      if(const)
        set(pragma "#pragma section(\"${section}\", read)\n")
      else()
        set(pragma "#pragma section(\"${section}\", read, write)\n")
      endif()
      string(APPEND words "__declspec(allocate(\"${section}\")) ")
    elseif(family STREQUAL "GNU")
      string(APPEND words "__attribute__((section(\"${section}\"))) ")
    else()
      message(FATAL_ERROR "${call}: SECTION cannot be honoured by ${compiler}")
    endif()
  endif()
  if(const)
    string(APPEND words "const ")
  endif()
  set(${out} "${words}" PARENT_SCOPE)
  set(${out}_PRAGMA "${pragma}" PARENT_SCOPE)
endfunction()

function(arrgen_embed)
  string(REPLACE ";" " " call "arrgen_embed(${ARGV})")
  set(usage "arrgen_embed(<target> <name> <file> [DECLARE [CONST] [ALIGN <n>] [SECTION <section>]])")
  if(ARGC LESS 3)
    message(FATAL_ERROR "${call}: expected ${usage}, got ${ARGC} arguments")
  endif()
  set(target "${ARGV0}")
  set(name "${ARGV1}")
  set(file "${ARGV2}")
  cmake_parse_arguments(PARSE_ARGV 3 option "DECLARE;CONST" "ALIGN;SECTION" "")
  if(option_UNPARSED_ARGUMENTS)
    list(GET option_UNPARSED_ARGUMENTS 0 unknown)
    message(FATAL_ERROR "${call}: '${unknown}' is not an option; expected ${usage}")
  endif()
  foreach(word IN LISTS option_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${call}: ${word} needs a value; expected ${usage}")
  endforeach()
  set(declare "${option_DECLARE}")
  set(placed OFF)
  foreach(word CONST ALIGN SECTION)
    if(option_${word})
      set(placed ON)
      if(NOT declare)
        message(FATAL_ERROR "${call}: ${word} needs DECLARE: the array is placed where it is defined, "
                            "and without DECLARE the header defines it in your own source file")
      endif()
    endif()
  endforeach()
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
  if(NOT TARGET arrgen::arrgen)
    message(FATAL_ERROR "${call}: the arrgen::arrgen executable is not known; find_package(arrgen) first")
  endif()

  # Nothing is checked of <file> here: it may only exist at build time.
  get_filename_component(input "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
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
    # The text goes into <name>.inc, which the target's one <name>.c (or
    # .cpp) includes after the header that declares it.
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("C" IN_LIST languages)
      set(definition "${dir}/${name}.c")
    elseif("CXX" IN_LIST languages)
      set(definition "${dir}/${name}.cpp")
    else()
      message(FATAL_ERROR "${call}: DECLARE compiles the text, and the project enables neither C nor CXX")
    endif()
    set(text "${dir}/${name}.inc")
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ArrgenDeclare.cmake")
    set(content "/* Generated by arrgen_embed: the one definition of ${name}. */\n#include \"${name}.h\"\n")
    # The bytes: arrgen's text, or, where the compiler has #embed, <file>
    # itself through a copy beside the definition that changes only when
    # its bytes do, so that a touched but unchanged <file> recompiles
    # nothing there either (the compiler's dependency file names the copy).
    # The test nests: a preprocessor without __has_embed cannot read it in
    # the same #if. C only: Clang 19 gives C++ the bytes as signed values,
    # which an unsigned char array refuses as narrowing. GCC takes the route
    # in C23 alone, where #embed draws no pedantic warning; Clang's warning
    # for it as an extension is silenced for these lines. An empty file gives
    # one zero item, as the text does.
    set(bytes "#include \"${name}.inc\"\n")
    set(copies "")
    if(NOT DEFINED ARRGEN_EMBED_DIRECTIVE OR ARRGEN_EMBED_DIRECTIVE)
      set(data "${dir}/${name}.bytes")
      set(copies COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${input}" "${data}")
      string(CONCAT bytes
        "#if defined(__has_embed)\n"
        "#if __has_embed(\"${name}.bytes\") && !defined(__cplusplus) && "
        "(defined(__clang__) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L))\n"
        "#define ARRGEN_EMBED_BYTES 1\n#endif\n#endif\n"
        "#if defined(ARRGEN_EMBED_BYTES)\n"
        "#if defined(__clang__)\n#pragma clang diagnostic push\n#pragma clang diagnostic ignored \"-Wc23-extensions\"\n#endif\n"
        "unsigned char ${name}[] = {\n#embed \"${name}.bytes\" if_empty(0)\n};\n"
        "#if defined(__clang__)\n#pragma clang diagnostic pop\n#endif\n"
        "#else\n#include \"${name}.inc\"\n#endif\n")
    endif()
    if(placed)
      # The tool's text stays as it is, byte for byte: its one "unsigned"
      # becomes the placement's words and "unsigned" while it is included.
      # Legal where no standard header is included; clang's warning about
      # a keyword's macro is silenced for these lines alone.
      if(definition MATCHES "[.]c$")
        set(language C)
      else()
        set(language CXX)
      endif()
      _arrgen_placement(words "${call}" ${language} "${option_CONST}" "${option_ALIGN}" "${option_SECTION}")
      string(APPEND content
        "#if defined(__clang__)\n#pragma clang diagnostic push\n#pragma clang diagnostic ignored \"-Wkeyword-macro\"\n#endif\n"
        "${words_PRAGMA}#define unsigned ${words}unsigned\n${bytes}#undef unsigned\n"
        "#if defined(__clang__)\n#pragma clang diagnostic pop\n#endif\n")
    else()
      string(APPEND content "${bytes}")
    endif()
    set(constant OFF)
    if(option_CONST)
      set(constant ON)
    endif()
    file(CONFIGURE OUTPUT "${definition}" CONTENT "${content}")
    set(outputs "${text}" "${header}")
    if(copies)
      list(APPEND outputs "${data}")
    endif()
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${run} "${input}" "${text}" "${name}"
      COMMAND "${CMAKE_COMMAND}" "-DARRGEN_TEXT=${text}" "-DARRGEN_HEADER=${header}" "-DARRGEN_NAME=${name}"
              "-DARRGEN_CONST=${constant}" -P "${script}"
      ${copies}
      DEPENDS "${input}" "$<TARGET_FILE:arrgen::arrgen>" "${script}"
      COMMENT "Embedding ${file} as ${name}.h"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT "${header}"
      COMMAND ${run} "${input}" "${header}" "${name}"
      DEPENDS "${input}" "$<TARGET_FILE:arrgen::arrgen>"
      COMMENT "Embedding ${file} as ${name}.h"
      VERBATIM)
  endif()
  set(rule "arrgen_embed_${target}_${name}")
  add_custom_target("${rule}" DEPENDS "${header}")
  get_property(tool GLOBAL PROPERTY ARRGEN_TOOL_BUILD_TARGET)
  if(tool)
    add_dependencies("${rule}" "${tool}")
  endif()
  # An arrgen this project builds is built before the rule runs it.
  get_target_property(built arrgen::arrgen ALIASED_TARGET)
  if(built)
    add_dependencies("${rule}" "${built}")
  endif()
  add_dependencies("${target}" "${rule}")
  if(declare)
    target_sources("${target}" PRIVATE "${definition}")
    if(type STREQUAL "EXECUTABLE")
      target_include_directories("${target}" PRIVATE "${dir}")
    else()
      target_include_directories("${target}" PUBLIC "$<BUILD_INTERFACE:${dir}>")
    endif()
  else()
    target_include_directories("${target}" PRIVATE "${dir}")
  endif()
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
