# arrgen_embed(<target> <name> <file>)
#
# Converts <file> (relative paths from the current source directory) with
# arrgen at build time into the header <name>.h, with the array <name> and the
# macro <name>_SIZE, and adds the header's directory to <target>'s include
# directories, so that a source file of <target> can #include "<name>.h".
#
# The header is regenerated when <file> or the arrgen executable changes, and
# only then. Call it in the directory that creates <target>; call it several
# times to embed several files.
function(arrgen_embed target name file)
  if(NOT ARGC EQUAL 3)
    message(FATAL_ERROR "arrgen_embed: expected arrgen_embed(<target> <name> <file>)")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "arrgen_embed: no target named '${target}'")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "arrgen_embed: '${name}' is not a C identifier")
  endif()
  if(NOT TARGET arrgen::arrgen)
    message(FATAL_ERROR "arrgen_embed: the arrgen::arrgen executable is not known; find_package(arrgen) first")
  endif()

  get_filename_component(input "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/arrgen_embed/${target}")
  set(header "${dir}/${name}.h")
  file(MAKE_DIRECTORY "${dir}")

  # COMMAND names the target, so arrgen is built first when it is part of the
  # build; DEPENDS on its file, so a new arrgen regenerates the header.
  add_custom_command(
    OUTPUT "${header}"
    COMMAND arrgen::arrgen "${input}" "${header}" "${name}"
    DEPENDS "${input}" "$<TARGET_FILE:arrgen::arrgen>"
    COMMENT "Embedding ${file} as ${name}.h"
    VERBATIM)
  target_sources("${target}" PRIVATE "${header}")
  target_include_directories("${target}" PRIVATE "${dir}")
endfunction()
