# Defines arrgen::arrgen and arrgen::declare as programs of the build host,
# for a project that cross compiles, builds several configurations, or names
# one: ARRGEN_EXECUTABLE (and ARRGEN_DECLARE_EXECUTABLE) when set, otherwise
# both built for the host in a nested build (the host's own compilers, no
# toolchain file, Release), once, at build time.
if(ARRGEN_EXECUTABLE)
  if(NOT EXISTS "${ARRGEN_EXECUTABLE}" OR IS_DIRECTORY "${ARRGEN_EXECUTABLE}")
    message(FATAL_ERROR "ARRGEN_EXECUTABLE: no program at '${ARRGEN_EXECUTABLE}'")
  endif()
  add_executable(arrgen::arrgen IMPORTED GLOBAL)
  set_target_properties(arrgen::arrgen PROPERTIES IMPORTED_LOCATION "${ARRGEN_EXECUTABLE}")
  set(ARRGEN_DECLARE_EXECUTABLE "" CACHE FILEPATH "An arrgen-declare for the build host, used instead of building one")
  include(ArrgenDeclareTool)
  return()
endif()

include(ExternalProject)
set(ARRGEN_HOST_CXX_COMPILER "" CACHE FILEPATH "The build host's C++ compiler for arrgen (empty: CMake's default)")

# The same generator family, built as Release: one path for the tool.
set(arrgen_host_dir "${PROJECT_BINARY_DIR}/host")
set(arrgen_host_exe "${arrgen_host_dir}/arrgen${CMAKE_HOST_EXECUTABLE_SUFFIX}")
set(arrgen_host_declare "${arrgen_host_dir}/arrgen-declare${CMAKE_HOST_EXECUTABLE_SUFFIX}")
set(arrgen_host_build_args)
if(CMAKE_GENERATOR MATCHES "Ninja")
  set(arrgen_host_generator Ninja)
elseif(CMAKE_GENERATOR MATCHES "Makefiles")
  set(arrgen_host_generator "${CMAKE_GENERATOR}")
else()
  # Visual Studio, Xcode: multi-config only.
  set(arrgen_host_generator "${CMAKE_GENERATOR}")
  set(arrgen_host_exe "${arrgen_host_dir}/Release/arrgen${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  set(arrgen_host_declare "${arrgen_host_dir}/Release/arrgen-declare${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  set(arrgen_host_build_args --config Release)
endif()
set(arrgen_host_args -DCMAKE_BUILD_TYPE=Release -DARRGEN_BUILD_TESTS=OFF -DARRGEN_INSTALL=OFF)
if(ARRGEN_HOST_CXX_COMPILER)
  list(APPEND arrgen_host_args "-DCMAKE_CXX_COMPILER=${ARRGEN_HOST_CXX_COMPILER}")
endif()

# The cross build's compiler settings in the environment are not the host's.
ExternalProject_Add(arrgen_host
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${arrgen_host_dir}"
  CONFIGURE_COMMAND "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS
                    --unset=LDFLAGS --unset=CMAKE_TOOLCHAIN_FILE
                    "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${arrgen_host_dir}"
                    -G "${arrgen_host_generator}" ${arrgen_host_args}
  BUILD_COMMAND "${CMAKE_COMMAND}" --build "${arrgen_host_dir}" --target arrgen arrgen-declare ${arrgen_host_build_args}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${arrgen_host_exe}" "${arrgen_host_declare}")

add_executable(arrgen::arrgen IMPORTED GLOBAL)
set_target_properties(arrgen::arrgen PROPERTIES IMPORTED_LOCATION "${arrgen_host_exe}")
add_dependencies(arrgen::arrgen arrgen_host)
add_executable(arrgen::declare IMPORTED GLOBAL)
set_target_properties(arrgen::declare PROPERTIES IMPORTED_LOCATION "${arrgen_host_declare}")
add_dependencies(arrgen::declare arrgen_host)
# What arrgen_embed's rules wait for before they run the tool.
set_property(GLOBAL PROPERTY ARRGEN_TOOL_BUILD_TARGET arrgen_host)
