# Packages of what `cmake --install` puts in place: a Debian package of the Linux program, a zip
# of the Windows program. `cpack` in the build directory makes the one for its platform.
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR "The ORVANE developers")
set(CPACK_PACKAGE_CONTACT "ORVANE developers <orvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair the usage counters of Btrieve control pages")
set(CPACK_PACKAGE_DESCRIPTION
    "ORVANE walks the FCR pair and every PAT pair of a Btrieve data file set,
lets an operator choose the current copy of each pair in a side-by-side
viewer (or chooses by a fixed rule) and rewrites only the chosen copy's
usage counter, in place.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Debian's rules for what lies beside the program: a compressed manual page, the copyright
    # file and a changelog in the distribution's format.
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb-staging.cmake.in
                   ${CMAKE_BINARY_DIR}/deb-staging.cmake @ONLY)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/deb-staging.cmake)
endif()
include(CPack)
