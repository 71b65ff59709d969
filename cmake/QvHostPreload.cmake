# A host program that is not itself built with a sanitizer (the Python
# interpreter, a consumer of the installed library) can load the sanitized
# library only when the sanitizer's runtime is loaded first, and with it the
# C++ runtime (the sanitizer intercepts exception throwing and must find the
# real function when it starts). qv_host_preload sets <out> to what such a
# host needs in LD_PRELOAD:
#   ""          the library is not sanitized, or its runtime needs no preload
#   paths       the runtimes to preload, separated by ':'
#   NOTFOUND    a runtime could not be located; such hosts cannot run
function(qv_host_preload out)
  set(names "")
  if(QV_SANITIZE MATCHES "address")
    set(names libasan.so libclang_rt.asan-x86_64.so)
  elseif(QV_SANITIZE MATCHES "thread")
    set(names libtsan.so libclang_rt.tsan-x86_64.so)
  elseif(QV_SANITIZE MATCHES "leak")
    set(names liblsan.so)
  endif()
  if(NOT names)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  qv_compiler_file(sanitizer ${names})
  qv_compiler_file(cxx_runtime libstdc++.so libc++.so)
  if(sanitizer AND cxx_runtime)
    set(${out} "${sanitizer}:${cxx_runtime}" PARENT_SCOPE)
  else()
    set(${out} NOTFOUND PARENT_SCOPE)
  endif()
endfunction()

# The real path of the first of the named files the C++ compiler links with.
function(qv_compiler_file out)
  foreach(name IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(REAL_PATH "${path}" path)
      set(${out} "${path}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The interpreter itself rather than a launcher script in front of it, so
# that a preload reaches only the interpreter.
function(qv_real_python out python)
  execute_process(COMMAND ${python} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${python}" PARENT_SCOPE)
  endif()
endfunction()
