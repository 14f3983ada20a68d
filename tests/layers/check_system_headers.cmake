# Fails when a source or header under ROOT outside platform/ includes
# <unistd.h>, a <sys/...> header or <windows.h>: only platform/ calls the
# operating system. Build folders and the repository's own files are passed
# over.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_system_headers.cmake needs -DROOT=...")
endif()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cc" "${ROOT}/*.h")
set(failures "")
foreach(source IN LISTS sources)
  if(source MATCHES "^(platform|build[^/]*|\\.git)/")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*<(unistd\\.h|sys/[^>]+|[Ww]indows\\.h)>")
  foreach(line IN LISTS lines)
    string(APPEND failures "  ${source}: ${line}\n")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "system headers outside platform/:\n${failures}")
endif()
