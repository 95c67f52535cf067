# Where cmake --install puts zy-sim and what comes with it, and the Debian
# package cpack makes of that (cpack -G DEB in the build folder).
include(GNUInstallDirs)
set(ZY_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zy-sim)
set(ZY_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zy-sim)

# The program itself is app/'s to install.
install(FILES README.md DESTINATION ${ZY_DOC_DIR})
# Folders a checkout may not have: OPTIONAL looks for each when installing,
# so one that appears later needs no new configure.
install(DIRECTORY docs/ DESTINATION ${ZY_DOC_DIR}/docs OPTIONAL)
install(DIRECTORY examples/ DESTINATION ${ZY_DOC_DIR}/examples OPTIONAL PATTERN node_modules EXCLUDE)
install(DIRECTORY web/ DESTINATION ${ZY_DATA_DIR}/web OPTIONAL PATTERN node_modules EXCLUDE)
install(DIRECTORY tools/gtkwave/ DESTINATION ${ZY_DATA_DIR}/gtkwave OPTIONAL)

set(ZY_PACKAGE_MAINTAINER "Zy developers <zy@example.org>" CACHE STRING "The Maintainer field of the .deb")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zy-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual board for the Zy walking robot's firmware")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "zy-sim runs the firmware of the Zy four-legged walking robot, unchanged, on a virtual board in exact, "
       "repeatable virtual time, and lets outside BLE hosts drive it over HCI. It records the servo pins as VCD, "
       "the HCI traffic as btsnoop and the robot's state as JSON lines.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Depends: the packages of the shared libraries zy-sim links, as
# dpkg-shlibdeps finds them (libc6, libstdc++6, libboost-context, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools its recordings are for.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gtkwave, sigrok-cli, tshark, bluez")
set(CPACK_STRIP_FILES ON)
include(CPack)
