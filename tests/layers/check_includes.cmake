# Compiles one line, #include "<header>", with the include path of a library
# (INCLUDES, a list) for each header in ALLOWED and in FORBIDDEN: each ALLOWED
# header must compile, each FORBIDDEN one must fail because the compiler cannot
# find it. So the library's include path shows its own and its lower layers'
# headers and none of a layer above its own.
cmake_minimum_required(VERSION 3.25)
foreach(name COMPILER WORK)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "check_includes.cmake needs -D${name}=...")
  endif()
endforeach()

set(flags -std=c++20 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  if(folder)
    list(APPEND flags -I${folder})
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK}")

set(failures "")
foreach(header IN LISTS ALLOWED FORBIDDEN)
  string(MAKE_C_IDENTIFIER "${header}" probeName)
  set(probe "${WORK}/${probeName}.cc")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND "${COMPILER}" ${flags} "${probe}"
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(header IN_LIST ALLOWED)
    if(NOT result EQUAL 0)
      string(APPEND failures "  ${header} does not compile:\n${errors}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "  ${header} is visible\n")
  elseif(NOT errors MATCHES "${header}")
    string(APPEND failures "  ${header} fails for another reason:\n${errors}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "include path of the library:\n${failures}")
endif()
