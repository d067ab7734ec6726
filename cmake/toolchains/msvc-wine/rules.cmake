# The MSVC-mode build's link rules: lld-link directly, without CMake's
# `vs_link_exe` step and its `mt /outputresource`, with the target's
# manifests among the inputs, which lld-link.sh embeds; its first argument
# is the linker itself.
foreach(lang C CXX)
  foreach(rule LINK_EXECUTABLE CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE)
    # Read once per language enabled: each rule is rewritten once.
    if(DEFINED CMAKE_${lang}_${rule} AND NOT CMAKE_${lang}_${rule} MATCHES "<MANIFESTS>$")
      string(REPLACE "${_CMAKE_VS_LINK_EXE}" "" CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
      string(REPLACE "${_CMAKE_VS_LINK_DLL}" "" CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
      string(REPLACE "<CMAKE_LINKER>" "<CMAKE_LINKER> \"${ARRGEN_LLD_LINK}\"" CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
      string(APPEND CMAKE_${lang}_${rule} " <MANIFESTS>")
    endif()
  endforeach()
endforeach()
