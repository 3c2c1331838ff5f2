# Where the program's files go, installed and in the build tree alike. The toolkit finds them
# from the program's own place: with the program in <prefix>/bin, its resources are in
# <prefix>/share/<application name> and its plugins in <prefix>/lib/<application name>.
#
#   CMAKE_INSTALL_BINDIR     the program
#   QORV_RESOURCES_SUBDIR    its resources (images, licence text, engine and module links)
#   QORV_PLUGINS_SUBDIR      its plugins (the HTTP client)

include(GNUInstallDirs)
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(FATAL_ERROR "The program finds its resources from its own place: CMAKE_INSTALL_BINDIR "
                      "must be \"bin\" and CMAKE_INSTALL_DATADIR \"share\" (below the prefix)")
endif()
set(QORV_APP_NAME "Varkelon Device Manager")
set(QORV_RESOURCES_SUBDIR "${CMAKE_INSTALL_DATADIR}/${QORV_APP_NAME}")
# Not CMAKE_INSTALL_LIBDIR, which may name a multiarch directory: the toolkit looks in lib.
set(QORV_PLUGINS_SUBDIR "lib/${QORV_APP_NAME}")
