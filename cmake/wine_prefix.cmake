# The wine prefix the cross-built tests run in, made once when the build is
# configured (WINEPREFIX, from the windows preset, lies inside the build
# tree): made lazily, it would be made by several test programs at once.
if(NOT DEFINED ENV{WINEPREFIX})
  message(FATAL_ERROR "WINEPREFIX is not set; configure with the windows preset")
endif()
if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
  message(STATUS "Making the wine prefix $ENV{WINEPREFIX}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineboot --init failed: ${result}")
  endif()
endif()
