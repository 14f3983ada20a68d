# The Debian package: its control fields, the copyright file and changelog
# that Debian asks of every package, and contents and modes that come from
# the sources alone, whatever the builder's umask.

set(CPACK_PACKAGE_NAME segsweep)
set(CPACK_PACKAGE_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "the segsweep developers")
set(CPACK_PACKAGE_CONTACT "segsweep developers <maintainers@segsweep.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and reformat ANSI X12 EDI interchanges")
# The extended description, in lines of a width that any package tool shows
# unwrapped; an empty line starts a paragraph.
set(CPACK_PACKAGE_DESCRIPTION [[
segsweep indexes the envelopes of X12 interchanges (ISA/IEA, TA1, GS/GE,
ST/SE) in one pass over the mapped file, checks that they nest, and
rewrites every interchange in one of seven layouts with rebuilt trailers.
A failed job never leaves a half-written output or changes an old one.

The package also holds the scan engine as a static library with its
header and CMake package config.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://segsweep.invalid/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_staging_modes.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
# The package holds what a plain install holds (the component Unspecified,
# that of every install() that names none) but LICENSE, and the Debian files,
# which a plain install leaves out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)

# The copyright file, in Debian's machine-readable format, names the license
# by its Debian short name, quotes the notice that LICENSE's appendix gives
# for applying it, and points to Debian's copy of the full text, which is
# LICENSE word for word. Any other LICENSE stops the configuration, so the
# file cannot go on naming a license that is no longer the project's.
function(read_debian_license license_file)
  file(READ ${license_file} license)
  string(FIND "${license}" "\n   Licensed under the Apache License, Version 2.0" notice_start)
  if(NOT license MATCHES "^\n *Apache License\n *Version 2\\.0, January 2004\n"
     OR notice_start LESS 0)
    message(FATAL_ERROR "${license_file} is not the Apache License 2.0 with its appendix; "
                        "the Debian copyright file has no name for it")
  endif()
  # Each line of the notice one blank in, and an empty line as " .".
  string(SUBSTRING "${license}" ${notice_start} -1 notice)
  string(REGEX REPLACE "\n+$" "" notice "${notice}")
  string(REPLACE "\n   " "\n " notice "${notice}")
  string(REPLACE "\n\n" "\n .\n" notice "${notice}")
  string(SUBSTRING "${notice}" 1 -1 notice)
  set(SEGSWEEP_LICENSE_NOTICE "${notice}" PARENT_SCOPE)
  set(SEGSWEEP_LICENSE_NAME Apache-2.0 PARENT_SCOPE)
  set(SEGSWEEP_LICENSE_TITLE "Apache License, Version 2.0" PARENT_SCOPE)
endfunction()

# The changelog's one entry is dated the first of the release month
# ("December 2026") at midnight UTC, a date that the sources fix.
function(read_release_date release_date)
  set(months January February March April May June July August September
      October November December)
  if(NOT release_date MATCHES "^([A-Za-z]+) ([0-9][0-9][0-9][0-9])$")
    message(FATAL_ERROR "The release date is not a month and a year: ${release_date}")
  endif()
  set(year ${CMAKE_MATCH_2})
  string(SUBSTRING ${CMAKE_MATCH_1} 0 3 month_name)
  list(FIND months ${CMAKE_MATCH_1} month)
  if(month LESS 0)
    message(FATAL_ERROR "The release date names no month: ${release_date}")
  endif()
  # The day of the week of the first of the month, 0 for Sunday (Sakamoto's
  # method: January and February are counted with the year before).
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET month_offsets ${month} offset)
  set(y ${year})
  if(month LESS 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + 1) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${weekday} weekday_name)
  set(SEGSWEEP_RELEASE_YEAR ${year} PARENT_SCOPE)
  set(SEGSWEEP_CHANGELOG_DATE "${weekday_name}, 01 ${month_name} ${year} 00:00:00 +0000"
      PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
read_debian_license(${PROJECT_SOURCE_DIR}/LICENSE)
read_release_date("${SEGSWEEP_RELEASE_DATE}")
set(debian_doc ${PROJECT_BINARY_DIR}/doc/debian)
configure_file(cmake/debian_copyright.in ${debian_doc}/copyright @ONLY)
configure_file(cmake/debian_changelog.in ${debian_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_doc}/changelog.gz
  COMMAND ${SEGSWEEP_GZIP} -9nkf ${debian_doc}/changelog
  DEPENDS ${debian_doc}/changelog VERBATIM)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.gz
        DESTINATION share/doc/segsweep COMPONENT debian EXCLUDE_FROM_ALL)
set(SEGSWEEP_DEBIAN_DOCUMENTS ${debian_doc}/copyright ${debian_doc}/changelog.gz)

include(CPack)
