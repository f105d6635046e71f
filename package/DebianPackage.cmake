# The Debian package (cpack -G DEB in the build directory): the installed
# layout under /usr, with maintainer scripts that register the server
# libraries in the machine hive on installation and unregister them on
# removal. Purging leaves the machine hive in place: it may hold
# registrations and connection definitions that are not the package's.
set(ZARVO_PACKAGE_PREFIX /usr)
set(ZARVO_PACKAGE_BINDIR ${ZARVO_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(ZARVO_PACKAGE_SERVERDIR ${ZARVO_PACKAGE_PREFIX}/${ZARVO_INSTALL_SERVERDIR})
set(ZARVO_PACKAGE_NAME zarvo-connections)
list(JOIN ZARVO_SERVER_LIBRARIES " " ZARVO_REGISTRATION_ORDER)
set(servers_reversed ${ZARVO_SERVER_LIBRARIES})
list(REVERSE servers_reversed)
list(JOIN servers_reversed " " ZARVO_UNREGISTRATION_ORDER)

set(maintainer_scripts)
foreach(script postinst prerm postrm)
  configure_file(debian/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND maintainer_scripts ${CMAKE_CURRENT_BINARY_DIR}/debian/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZARVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "ZarvoConnections")
set(CPACK_PACKAGE_CONTACT "ZarvoConnections developers <zarvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stored, encrypted database connection definitions as an automation server")
set(CPACK_PACKAGE_DESCRIPTION
    "An in-process automation server that keeps named database connection definitions in a registry\n"
    "and opens them on request, with the component runtime it runs on, the database component\n"
    "(SQLite, PostgreSQL, ODBC), the zarvo, reg and regsvr tools, and the headers, CMake and\n"
    "pkg-config files for building client programs.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZARVO_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Debian ships binaries without their symbol tables and debug information.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps resolves the package's own libraries here, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintainer_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
