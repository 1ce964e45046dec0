# The CMake package of an installed copy: find_package(BrixHwlib) gives Brix::Hwlib, the
# plug-in with the configuration API's headers. The plug-in links the SDK privately, which
# an exported target would have to carry along, so the package names the file itself.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/BrixHwlib)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrixHwlibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BrixHwlibConfig.cmake INSTALL_DESTINATION ${package_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrixHwlibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BrixHwlibConfig.cmake
              ${PROJECT_BINARY_DIR}/BrixHwlibConfigVersion.cmake
        DESTINATION ${package_dir} COMPONENT plugin)
