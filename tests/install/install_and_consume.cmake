# Installs the build into a fresh prefix, checks what landed there, then
# builds and runs host programs against that prefix only: a CMake project
# using find_package, a C program compiled with the flags pkg-config prints,
# and (when the Python package is installed) the Python binding.
#
# Run as a script (cmake -P) with:
#   QV_BUILD_DIR QV_TEST_DIR QV_WORK_DIR       build tree, this directory, scratch
#   QV_CONSUMER_SOURCE                         the C program the consumers build
#   QV_LIBDIR QV_BINDIR QV_INCLUDEDIR QV_PKGCONFIGDIR QV_CMAKEDIR QV_PYTHONDIR
#                                              install layout (relative)
#   QV_WINDOWS                                 true for a DLL build
#   QV_LIBRARY_FILE QV_SONAME_FILE QV_LINKER_FILE
#                                              the library's names (a DLL: the
#                                              DLL, none, the import library)
#   QV_VERSION                                 the project version
#   QV_C_COMPILER QV_GENERATOR QV_MAKE_PROGRAM QV_PKG_CONFIG QV_READELF QV_PYTHON
#   QV_TOOLCHAIN_FILE QV_EMULATOR              cross build: the consumers use the
#                                              same toolchain and run under the
#                                              emulator ('|'-separated command)
#   QV_PRELOAD                                 sanitizer runtime the hosts preload
cmake_minimum_required(VERSION 3.25)

function(run description)
  cmake_parse_arguments(RUN "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY "${QV_WORK_DIR}")
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY "${RUN_WORKING_DIRECTORY}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    list(JOIN RUN_COMMAND " " command)
    message(FATAL_ERROR "${description} failed (${status}):\n${command}\n${out}\n${err}")
  endif()
  message(STATUS "${description}: ok")
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()


# A host that is not sanitized loads a sanitized library only with the
# sanitizer's runtime preloaded; its own exit-time allocations are not leaks
# of the library.
set(host_env ${CMAKE_COMMAND} -E env --unset=QUORVANE_FFI_LIBRARY)
if(QV_PRELOAD)
  list(APPEND host_env "LD_PRELOAD=${QV_PRELOAD}")
endif()

file(REMOVE_RECURSE "${QV_WORK_DIR}")
file(MAKE_DIRECTORY "${QV_WORK_DIR}")
set(prefix "${QV_WORK_DIR}/prefix")
set(libdir "${prefix}/${QV_LIBDIR}")

# Where the library itself lands, and how a host program finds it at run
# time: a DLL goes to bin/ and is found through the search path (Wine's
# WINEPATH is its PATH), a shared object to lib/ and is found through the
# run path or LD_LIBRARY_PATH.
string(REPLACE "|" ";" emulator "${QV_EMULATOR}")
if(QV_WINDOWS)
  set(runtimedir "${prefix}/${QV_BINDIR}")
  set(run_env "WINEPATH=${runtimedir}")
  set(exe ".exe")
else()
  set(runtimedir "${libdir}")
  set(run_env "LD_LIBRARY_PATH=${libdir}")
  set(exe "")
endif()

run("install" COMMAND ${CMAKE_COMMAND} --install "${QV_BUILD_DIR}" --prefix "${prefix}")

# --- What landed in the prefix ----------------------------------------------
foreach(file IN ITEMS "${runtimedir}/${QV_LIBRARY_FILE}"
                      "${libdir}/${QV_LINKER_FILE}"
                      "${prefix}/${QV_INCLUDEDIR}/quorvane_ffi.h"
                      "${prefix}/${QV_INCLUDEDIR}/quorvane_ffi_version.h"
                      "${prefix}/${QV_CMAKEDIR}/quorvane_ffiConfig.cmake"
                      "${prefix}/${QV_CMAKEDIR}/quorvane_ffiConfigVersion.cmake"
                      "${prefix}/${QV_CMAKEDIR}/quorvane_ffiTargets.cmake"
                      "${prefix}/${QV_PKGCONFIGDIR}/quorvane_ffi.pc")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(QV_WINDOWS)
  # The DLL and its import library, named for the library alone.
  if(NOT QV_LIBRARY_FILE STREQUAL "quorvane_ffi.dll" OR NOT QV_LINKER_FILE MATCHES "^(libquorvane_ffi\\.dll\\.a|quorvane_ffi\\.lib)$")
    message(FATAL_ERROR "DLL ${QV_LIBRARY_FILE}, import library ${QV_LINKER_FILE}")
  endif()
else()
  if(NOT QV_LIBRARY_FILE STREQUAL "${QV_LINKER_FILE}.${QV_VERSION}")
    message(FATAL_ERROR "library file ${QV_LIBRARY_FILE} does not carry the version ${QV_VERSION}")
  endif()
  file(READ_SYMLINK "${libdir}/${QV_SONAME_FILE}" soname_target)
  file(READ_SYMLINK "${libdir}/${QV_LINKER_FILE}" linker_target)
  if(NOT soname_target STREQUAL QV_LIBRARY_FILE OR NOT linker_target STREQUAL QV_SONAME_FILE)
    message(FATAL_ERROR "links: ${QV_SONAME_FILE} -> ${soname_target}, "
                        "${QV_LINKER_FILE} -> ${linker_target}")
  endif()
endif()
if(QV_READELF AND NOT QV_WINDOWS)
  run("read the SONAME" COMMAND "${QV_READELF}" -d "${libdir}/${QV_LIBRARY_FILE}")
  string(FIND "${RUN_OUTPUT}" "[${QV_SONAME_FILE}]" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "SONAME is not ${QV_SONAME_FILE}:\n${RUN_OUTPUT}")
  endif()
endif()
file(READ "${prefix}/${QV_INCLUDEDIR}/quorvane_ffi_version.h" version_header)
string(FIND "${version_header}" "#define QV_VERSION_STRING \"${QV_VERSION}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "installed version header is not ${QV_VERSION}")
endif()

# --- The package's version file: same major version, not older -------------
# Asked as find_package asks it: the installed file, and a copy of it that
# stands for a later major release (the installed version replaced by it).
string(REGEX MATCH "^[0-9]+" major "${QV_VERSION}")
math(EXPR next_major "${major} + 1")
math(EXPR after_next_major "${major} + 2")
set(future_version "${next_major}.3.0")
set(version_file "${prefix}/${QV_CMAKEDIR}/quorvane_ffiConfigVersion.cmake")
file(READ "${version_file}" version_text)
string(REPLACE "\"${QV_VERSION}\"" "\"${future_version}\"" future_text "${version_text}")
if(future_text STREQUAL version_text)
  message(FATAL_ERROR "the version file does not name ${QV_VERSION}:\n${version_text}")
endif()
set(future_file "${QV_WORK_DIR}/future/quorvane_ffiConfigVersion.cmake")
file(WRITE "${future_file}" "${future_text}")

# Sets `out` to whether the version file accepts a find_package request for
# `requested` (a plain version, no range).
function(version_accepts file requested out)
  set(PACKAGE_FIND_NAME quorvane_ffi)
  set(PACKAGE_FIND_VERSION "${requested}")
  string(REPLACE "." ";" parts "${requested}")
  list(LENGTH parts PACKAGE_FIND_VERSION_COUNT)
  list(APPEND parts 0 0 0 0)
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
  list(GET parts 3 PACKAGE_FIND_VERSION_TWEAK)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
  include("${file}")
  if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# file | requested | accepted
set(version_cases
  "installed|${QV_VERSION}|TRUE"
  "installed|${major}|TRUE"
  "installed|${next_major}.0|FALSE"
  "installed|${after_next_major}|FALSE"
  "installed|99|FALSE"
  "future|${next_major}.0|TRUE"
  "future|${future_version}|TRUE"
  "future|${next_major}.4|FALSE"
  "future|${QV_VERSION}|FALSE"
  "future|${major}|FALSE"
  "future|${after_next_major}.0|FALSE")
foreach(case IN LISTS version_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 which)
  list(GET fields 1 requested)
  list(GET fields 2 expected)
  if(which STREQUAL "installed")
    version_accepts("${version_file}" "${requested}" accepted)
  else()
    version_accepts("${future_file}" "${requested}" accepted)
  endif()
  if(NOT accepted STREQUAL expected)
    message(FATAL_ERROR "version file of the ${which} package: a request for ${requested} "
                        "gives compatible=${accepted}, expected ${expected}")
  endif()
endforeach()
message(STATUS "version requests: ok")

# --- CMake: find_package(quorvane_ffi CONFIG) --------------------------------
set(cmake_build "${QV_WORK_DIR}/cmake_consumer")
set(generator_args -G "${QV_GENERATOR}")
if(QV_MAKE_PROGRAM)
  list(APPEND generator_args "-DCMAKE_MAKE_PROGRAM=${QV_MAKE_PROGRAM}")
endif()
if(QV_TOOLCHAIN_FILE)
  # A cross build finds packages only under its find roots.
  list(APPEND generator_args "-DCMAKE_TOOLCHAIN_FILE=${QV_TOOLCHAIN_FILE}"
                             "-DCMAKE_FIND_ROOT_PATH=${prefix}")
endif()
run("configure the CMake consumer"
    COMMAND ${CMAKE_COMMAND} -S "${QV_TEST_DIR}/cmake_consumer" -B "${cmake_build}"
            ${generator_args} "-DCMAKE_C_COMPILER=${QV_C_COMPILER}"
            "-DCMAKE_PREFIX_PATH=${prefix}" "-DQV_PREFIX=${prefix}"
            "-DQV_CONSUMER_SOURCE=${QV_CONSUMER_SOURCE}" "-DQV_NEXT_MAJOR=${next_major}"
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("build the CMake consumer" COMMAND ${CMAKE_COMMAND} --build "${cmake_build}")
run("run the CMake consumer" COMMAND ${host_env} ${run_env} ${emulator} "${cmake_build}/consumer${exe}")
message(STATUS "${RUN_OUTPUT}")

# --- pkg-config: the flags it prints, nothing else --------------------------
set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/${QV_PKGCONFIGDIR}"
                                   "PKG_CONFIG_LIBDIR=${prefix}/${QV_PKGCONFIGDIR}")
run("pkg-config --modversion" COMMAND ${pc_env} "${QV_PKG_CONFIG}" --modversion quorvane_ffi)
if(NOT RUN_OUTPUT STREQUAL QV_VERSION)
  message(FATAL_ERROR "pkg-config reports version ${RUN_OUTPUT}")
endif()
set(pc_version "${RUN_OUTPUT}")
run("pkg-config --cflags --libs"
    COMMAND ${pc_env} "${QV_PKG_CONFIG}" --cflags --libs quorvane_ffi)
separate_arguments(pc_flags UNIX_COMMAND "${RUN_OUTPUT}")
run("compile the pkg-config consumer"
    COMMAND "${QV_C_COMPILER}" -std=c99 -Wall -Wextra -Werror "${QV_CONSUMER_SOURCE}"
            "-DQV_EXPECTED_VERSION=\"${pc_version}\"" ${pc_flags} -o "${QV_WORK_DIR}/pc_consumer")
run("run the pkg-config consumer"
    COMMAND ${host_env} ${run_env} ${emulator} "${QV_WORK_DIR}/pc_consumer${exe}")
message(STATUS "${RUN_OUTPUT}")

# --- Python: the installed package finds the installed library --------------
# A DLL cannot be loaded by this machine's Python: there the package is only
# asked which file it would load.
if(QV_PYTHON AND QV_PYTHONDIR)
  if(QV_WINDOWS)
    set(script "import os, quorvane_ffi as qv
assert qv.__version__ == '${QV_VERSION}', qv.__version__
print(os.path.realpath(qv.native.candidates()[0]))")
    set(answer "")
  else()
    set(script "import os, quorvane_ffi as qv
assert qv.__version__ == '${QV_VERSION}', qv.__version__
print(os.path.realpath(qv.library_path()))
print(qv.euclidean_distance([0, 0], [3, 4]))")
    set(answer "\n5.0")
  endif()
  run("run the installed Python package"
      COMMAND ${host_env} "PYTHONPATH=${prefix}/${QV_PYTHONDIR}" "PYTHONDONTWRITEBYTECODE=1"
              "ASAN_OPTIONS=$ENV{ASAN_OPTIONS}:detect_leaks=0" "${QV_PYTHON}" -c "${script}")
  file(REAL_PATH "${runtimedir}/${QV_LIBRARY_FILE}" installed_library)
  if(NOT RUN_OUTPUT STREQUAL "${installed_library}${answer}")
    message(FATAL_ERROR "the installed Python package did not use the installed library:\n"
                        "${RUN_OUTPUT}")
  endif()
endif()
