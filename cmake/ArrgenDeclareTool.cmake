# Defines arrgen::declare, the program that writes DECLARE's files, for an
# arrgen named by ARRGEN_EXECUTABLE: ARRGEN_DECLARE_EXECUTABLE when set,
# otherwise the one installed beside that arrgen (<prefix>/libexec/arrgen/).
if(NOT ARRGEN_DECLARE_EXECUTABLE)
  get_filename_component(arrgen_bin_dir "${ARRGEN_EXECUTABLE}" DIRECTORY)
  get_filename_component(arrgen_extension "${ARRGEN_EXECUTABLE}" LAST_EXT)
  if(NOT arrgen_extension STREQUAL ".exe")
    set(arrgen_extension "")
  endif()
  set(ARRGEN_DECLARE_EXECUTABLE "${arrgen_bin_dir}/../libexec/arrgen/arrgen-declare${arrgen_extension}")
endif()
add_executable(arrgen::declare IMPORTED GLOBAL)
# Checked where DECLARE is used, so that a build that declares nothing needs
# no such program.
set_target_properties(arrgen::declare PROPERTIES IMPORTED_LOCATION "${ARRGEN_DECLARE_EXECUTABLE}")
