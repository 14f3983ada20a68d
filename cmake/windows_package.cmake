# The package for Windows: a zip of the self-contained segsweep.exe, the
# engine's libraries and header with its CMake package config, README and
# LICENSE, to unpack anywhere.
set(CPACK_PACKAGE_NAME segsweep)
set(CPACK_PACKAGE_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "the segsweep developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and reformat ANSI X12 EDI interchanges")
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
include(CPack)
