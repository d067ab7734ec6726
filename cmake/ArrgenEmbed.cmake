# arrgen_embed(<target> <name> <file>)
#
# Converts <file> (relative paths from the current source directory) with
# arrgen at build time into the header <name>.h, with the array <name> and the
# macro <name>_SIZE, and adds the header's directory to <target>'s include
# directories, so that a source file of <target> can #include "<name>.h".
#
# <target> is an executable or a static, shared, module or object library,
# created in this directory or any other. <file> may be written by another
# custom command of the project. The header is regenerated when <file> or the
# arrgen executable changes, and only then; one header serves every build
# configuration. Call it once for each file.
#
# In a cross build, arrgen::arrgen is a program of the build host.
function(arrgen_embed)
  string(REPLACE ";" " " call "arrgen_embed(${ARGV})")
  if(NOT ARGC EQUAL 3)
    message(FATAL_ERROR "${call}: expected arrgen_embed(<target> <name> <file>), got ${ARGC} arguments")
  endif()
  set(target "${ARGV0}")
  set(name "${ARGV1}")
  set(file "${ARGV2}")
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
  get_property(embedded TARGET "${target}" PROPERTY ARRGEN_EMBEDDED_NAMES)
  if(name IN_LIST embedded)
    message(FATAL_ERROR "${call}: '${target}' embeds a file as '${name}' already")
  endif()
  set_property(TARGET "${target}" APPEND PROPERTY ARRGEN_EMBEDDED_NAMES "${name}")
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
  # arrgen regenerates the header.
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
  add_custom_command(
    OUTPUT "${header}"
    COMMAND ${run} "${input}" "${header}" "${name}"
    DEPENDS "${input}" "$<TARGET_FILE:arrgen::arrgen>"
    COMMENT "Embedding ${file} as ${name}.h"
    VERBATIM)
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
  target_include_directories("${target}" PRIVATE "${dir}")
endfunction()
