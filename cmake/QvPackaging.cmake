# Packages made by CPack from the install components:
#
#   runtime      the shared library (and its SONAME link), or the DLL
#   development  header, link-time name or import libraries, CMake package,
#                quorvane_ffi.pc (and the man pages)
#   python       the Python binding
#
# Linux: three Debian packages, one per component (libquorvane-ffi0,
# libquorvane-ffi-dev, python3-quorvane-ffi), and one .tar.gz of them all.
# Windows: one ZIP of the runtime and development components, with the
# licence and the change log at its top.
#
# The Debian packages want the configured prefix /usr (the package preset):
# the library's directory and the Python package's directory are chosen at
# configure time for that prefix.

# The Debian package of each component.
set(QV_DEB_PACKAGE_runtime libquorvane-ffi${PROJECT_VERSION_MAJOR})
set(QV_DEB_PACKAGE_development libquorvane-ffi-dev)
set(QV_DEB_PACKAGE_python python3-quorvane-ffi)

set(QV_PACKAGE_MAINTAINER "The quorvane_ffi authors <quorvane-ffi@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")

# The date of a release, from its heading in CHANGELOG.md
# ("## [X.Y.Z] - YYYY-MM-DD"), as a Debian change log writes it.
function(qv_release_date version out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md heading
       REGEX "^## \\[${version}\\] - [0-9]+-[0-9]+-[0-9]+$")
  if(NOT heading MATCHES "([0-9]+)-([0-9]+)-([0-9]+)$")
    message(FATAL_ERROR "CHANGELOG.md has no heading '## [${version}] - YYYY-MM-DD'")
  endif()
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  # Day of the week (Zeller's congruence: 0 is Saturday).
  set(zy ${y})
  set(zm ${m})
  if(m LESS 3)
    math(EXPR zy "${y} - 1")
    math(EXPR zm "${m} + 12")
  endif()
  math(EXPR k "${zy} % 100")
  math(EXPR j "${zy} / 100")
  math(EXPR h "(${d} + (13 * (${zm} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(days Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${h} day)
  math(EXPR mi "${m} - 1")
  list(GET months ${mi} month)
  if(d LESS 10)
    set(d "0${d}")
  endif()
  set(${out} "${day}, ${d} ${month} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# LICENSE with every installed part. On Windows it goes to the top of the
# prefix with CHANGELOG.md. Elsewhere each component has the directory its
# Debian package documents itself in: share/doc/<package>/copyright and the
# change log of the package, changelog.gz.
function(qv_install_notices)
  if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            DESTINATION . COMPONENT runtime)
    return()
  endif()
  # The package's change log has one entry, this release's (CHANGELOG.md
  # lists them all); a Debian change log wants each entry later than the
  # one before, and releases may share a day.
  qv_release_date(${PROJECT_VERSION} date)
  set(components runtime development)
  if(QV_BUILD_PYTHON)
    list(APPEND components python)
  endif()
  find_program(QV_GZIP gzip REQUIRED)
  foreach(component IN LISTS components)
    set(package ${QV_DEB_PACKAGE_${component}})
    string(CONCAT log "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
                      "  * Release ${PROJECT_VERSION}: the changes are listed in CHANGELOG.md of the\n"
                      "    source.\n\n"
                      " -- ${QV_PACKAGE_MAINTAINER}  ${date}\n")
    set(dir ${PROJECT_BINARY_DIR}/doc/${package})
    file(WRITE ${dir}/changelog "${log}")
    # -n: no name or time in the gzip header.
    execute_process(COMMAND ${QV_GZIP} -9nc ${dir}/changelog OUTPUT_FILE ${dir}/changelog.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT ${component})
  endforeach()
endfunction()

macro(qv_configure_packages)
  set(CPACK_PACKAGE_NAME quorvane_ffi)
  set(CPACK_PACKAGE_VENDOR "The quorvane_ffi authors")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # No CPACK_PACKAGE_DESCRIPTION_SUMMARY: the first line of each component's
  # description is its Debian package's synopsis.
  set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_THREADS 1)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  # An archive is installed into CPack's scratch directory as its prefix;
  # its quorvane_ffi.pc is then made to find the prefix from where it lies.
  file(RELATIVE_PATH CPACK_QV_PC_TO_PREFIX /prefix/${QV_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" CPACK_QV_PC_TO_PREFIX "${CPACK_QV_PC_TO_PREFIX}")
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QvRelocatablePc.cmake)
  if(WIN32)
    # One ZIP of these components (the Python package is left out).
    set(CPACK_GENERATOR ZIP)
    set(CPACK_COMPONENTS_ALL runtime development)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_PACKAGE_FILE_NAME quorvane_ffi-${PROJECT_VERSION}-windows-x86_64)
  else()
    set(CPACK_GENERATOR DEB TGZ)
    set(CPACK_COMPONENTS_ALL runtime development)
    if(QV_BUILD_PYTHON)
      list(APPEND CPACK_COMPONENTS_ALL python)
    endif()
    set(CPACK_PACKAGE_FILE_NAME quorvane_ffi-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(pinned "${QV_DEB_PACKAGE_runtime} (= ${PROJECT_VERSION})")

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QV_DEB_PACKAGE_runtime})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
    # The loader cache is refreshed by dpkg's ldconfig trigger. (CPack also
    # writes a postinst and postrm that run ldconfig for a library under
    # /usr/lib: lintian's warning maintscript-calls-ldconfig.)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)
    # Hosts built against 0.3.0 run with any later 0.y (minor releases only add).
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "multi-scale distance library with a flat C interface (runtime)
quorvane_ffi measures distance and progress on several scales at once:
per-tier tick counts, an epsilon-coverage meter over a stream of states,
an append-only event log per tier, promotion counters with carry and a
weighted consensus, bit for bit the same on every platform.
.
This package holds the shared library.")

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QV_DEB_PACKAGE_development})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${pinned}")
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
        "multi-scale distance library with a flat C interface (development files)
quorvane_ffi measures distance and progress on several scales at once
behind a flat C interface.
.
This package holds the header, the link-time library name, the CMake
package (find_package(quorvane_ffi)) and the pkg-config file.")

    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${QV_DEB_PACKAGE_python})
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${pinned}, python3:any")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "multi-scale distance library with a flat C interface (Python 3 binding)
quorvane_ffi measures distance and progress on several scales at once
behind a flat C interface.
.
This package holds the Python 3 binding (ctypes, no compiled module),
which loads the library of the runtime package.")
  endif()
  include(CPack)
endmacro()
