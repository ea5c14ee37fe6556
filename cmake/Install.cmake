# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the libraries, the headers, a pkg-config file and a CMake package
# (find_package(FlrDriver) giving FlrDriver::flrdriver).
include(CMakePackageConfigHelpers)

install(TARGETS flrdriver flrsupport
  EXPORT FlrDriverTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES
  ${PROJECT_SOURCE_DIR}/include/FlrDriver.h
  ${PROJECT_SOURCE_DIR}/include/vider_protocol.h
  ${PROJECT_SOURCE_DIR}/include/vider_entry.h
  ${PROJECT_SOURCE_DIR}/src/support/include/OxException.h
  ${PROJECT_SOURCE_DIR}/src/support/include/OxCriticalSectionH.h
  ${PROJECT_SOURCE_DIR}/src/support/include/EvEvent.h
  ${PROJECT_SOURCE_DIR}/src/support/include/OxExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(FLR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FlrDriver)
install(EXPORT FlrDriverTargets
  NAMESPACE FlrDriver::
  DESTINATION ${FLR_CMAKE_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/FlrDriverConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FlrDriverConfig.cmake
  INSTALL_DESTINATION ${FLR_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/FlrDriverConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/FlrDriverConfig.cmake
  ${PROJECT_BINARY_DIR}/FlrDriverConfigVersion.cmake
  DESTINATION ${FLR_CMAKE_DIR})

# The .pc file finds the prefix relative to itself, so an installed tree can
# be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH FLR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/flrdriver.pc.in ${PROJECT_BINARY_DIR}/flrdriver.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/flrdriver.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The simulated driver: viderd and vider-sim beside each other in bin, the
# interposer in a directory of its own under the library directory (it is
# preloaded, never linked). vider-sim finds both relative to itself.
if(TARGET viderd AND TARGET vider-sim AND TARGET vider-preload)
  install(TARGETS viderd vider-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS vider-preload LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vider)
  install(FILES ${PROJECT_SOURCE_DIR}/simdriver/tools/vider-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/simdriver/daemon/viderd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSES/LGPL-2.1-or-later.txt
  ${PROJECT_SOURCE_DIR}/LICENSES/GPL-2.0-only.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
