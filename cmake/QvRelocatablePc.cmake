# Run by CPack after installing into its scratch directory, before packing:
# a quorvane_ffi.pc whose prefix is that directory (a ZIP or .tar.gz, which
# may be unpacked anywhere) names its prefix relative to where it lies
# instead. A package with a real prefix (Debian: /usr) is left as it is.
file(GLOB_RECURSE pcs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*quorvane_ffi.pc")
foreach(pc IN LISTS pcs)
  file(READ "${pc}" text)
  string(REGEX MATCH "^prefix=([^\n]*)" _ "${text}")
  set(prefix "${CMAKE_MATCH_1}")
  if(prefix AND prefix MATCHES "_CPack_Packages")
    string(REPLACE "prefix=${prefix}\n" "prefix=\${pcfiledir}/${CPACK_QV_PC_TO_PREFIX}\n" text "${text}")
    file(WRITE "${pc}" "${text}")
  endif()
endforeach()
