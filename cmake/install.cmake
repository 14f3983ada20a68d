# What `cmake --install` puts where, the package config that lets other
# projects link the scan engine, and the Debian package.
include(CMakePackageConfigHelpers)

install(TARGETS segsweep RUNTIME DESTINATION bin)
# The man page shows the project's version and release date. It is installed
# compressed, as man finds it; -n leaves out the name and time, so the same
# page always compresses to the same bytes.
# Its SEE ALSO names the folder that holds the README once installed.
set(SEGSWEEP_DOC_DIR ${CMAKE_INSTALL_PREFIX}/share/doc/segsweep)
configure_file(doc/segsweep.1.in ${PROJECT_BINARY_DIR}/doc/segsweep.1 @ONLY)
find_program(SEGSWEEP_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/segsweep.1.gz
  COMMAND ${SEGSWEEP_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/segsweep.1
  DEPENDS ${PROJECT_BINARY_DIR}/doc/segsweep.1 VERBATIM)
# The install's prefix is known only when it runs (--prefix, a package's
# /usr), so the installed page is made then, naming that prefix's folder.
# Windows has no place for it.
if(NOT WIN32)
  set(installed_page ${PROJECT_BINARY_DIR}/doc/installed/segsweep.1)
  install(CODE "
    file(READ \"${PROJECT_BINARY_DIR}/doc/segsweep.1\" page)
    string(REPLACE \"${SEGSWEEP_DOC_DIR}\" \"\${CMAKE_INSTALL_PREFIX}/share/doc/segsweep\"
           page \"\${page}\")
    file(WRITE \"${installed_page}\" \"\${page}\")
    execute_process(COMMAND \"${SEGSWEEP_GZIP}\" -9nkf \"${installed_page}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\" TYPE FILE
         FILES \"${installed_page}.gz\")")
endif()
install(FILES README.md DESTINATION share/doc/segsweep)
# The Debian package states the license in its copyright file instead.
install(FILES LICENSE DESTINATION share/doc/segsweep COMPONENT license_file)
install(FILES examples/claims.x12 DESTINATION share/doc/segsweep/examples)

# The engine's interface is its one header; the libraries it needs come along,
# under names that cannot clash with other libraries in a shared lib folder.
set(engine_libraries scanengine common platform)
foreach(library ${engine_libraries})
  set_target_properties(${library} PROPERTIES OUTPUT_NAME segsweep_${library})
endforeach()
install(FILES scanengine/scan_engine.h DESTINATION include/scanengine)
install(TARGETS ${engine_libraries} EXPORT segsweepTargets ARCHIVE DESTINATION lib)
# A stripped install (`--strip`, and the package) leaves out, as Debian's own
# packages do, the compiler's .comment notes and the libraries' debug
# information; the libraries keep their symbol tables, as a linker needs them.
set(stripped_files bin/$<TARGET_FILE_NAME:segsweep>)
foreach(library ${engine_libraries})
  list(APPEND stripped_files lib/$<TARGET_FILE_NAME:${library}>)
endforeach()
if(CMAKE_STRIP)
  foreach(file ${stripped_files})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()
install(EXPORT segsweepTargets NAMESPACE segsweep:: DESTINATION lib/cmake/segsweep)
configure_package_config_file(cmake/segsweepConfig.cmake.in
  ${PROJECT_BINARY_DIR}/segsweepConfig.cmake
  INSTALL_DESTINATION lib/cmake/segsweep)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/segsweepConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/segsweepConfig.cmake
              ${PROJECT_BINARY_DIR}/segsweepConfigVersion.cmake
        DESTINATION lib/cmake/segsweep)

if(WIN32)
  include(cmake/windows_package.cmake)
else()
  include(cmake/debian_package.cmake)
endif()

# The files made for the install are made with the program, so that every
# build that can be installed has them, the program's alone included.
add_custom_target(installed_documents ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/segsweep.1.gz
                                                  ${SEGSWEEP_DEBIAN_DOCUMENTS})
add_dependencies(segsweep installed_documents)
