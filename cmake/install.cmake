# What `cmake --install` puts where, the package config that lets other
# projects link the scan engine, and the Debian package.
include(CMakePackageConfigHelpers)

install(TARGETS segsweep RUNTIME DESTINATION bin)
# The man page shows the project's version and release date.
configure_file(doc/segsweep.1.in ${PROJECT_BINARY_DIR}/doc/segsweep.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/segsweep.1 DESTINATION share/man/man1)
install(FILES README.md LICENSE DESTINATION share/doc/segsweep)
install(FILES examples/claims.x12 DESTINATION share/doc/segsweep/examples)

# The engine's interface is its one header; the libraries it needs come along,
# under names that cannot clash with other libraries in a shared lib folder.
foreach(library scanengine common platform)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME segsweep_${library})
endforeach()
install(FILES scanengine/scan_engine.h DESTINATION include/scanengine)
install(TARGETS scanengine common platform EXPORT segsweepTargets
        ARCHIVE DESTINATION lib)
install(EXPORT segsweepTargets NAMESPACE segsweep:: DESTINATION lib/cmake/segsweep)
configure_package_config_file(cmake/segsweepConfig.cmake.in
  ${PROJECT_BINARY_DIR}/segsweepConfig.cmake
  INSTALL_DESTINATION lib/cmake/segsweep)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/segsweepConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/segsweepConfig.cmake
              ${PROJECT_BINARY_DIR}/segsweepConfigVersion.cmake
        DESTINATION lib/cmake/segsweep)

set(CPACK_PACKAGE_NAME segsweep)
set(CPACK_PACKAGE_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "the segsweep developers")
set(CPACK_PACKAGE_CONTACT "segsweep developers <maintainers@segsweep.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and reformat ANSI X12 EDI interchanges")
set(CPACK_PACKAGE_DESCRIPTION
    "segsweep indexes the envelopes of X12 interchanges (ISA/IEA, TA1, GS/GE, ST/SE), checks that they nest, and rewrites every interchange in one of seven layouts with rebuilt trailers. The package also holds the scan engine as a static library with its header and CMake package config.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://segsweep.invalid/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
include(CPack)
