# The CMake package of an installed copy: find_package(BrixHwlib) gives Brix::Hwlib, the
# plug-in with the configuration API's headers; Brix::HostInterfaces, the headers a host and
# the plug-in share; Brix::HostKit, the reference host's parts (libBrixHostKit.a). The plug-in
# links the SDK privately, which an exported target would have to carry along, so the package
# names the files itself. A pkg-config file (brix-hwlib) gives a host the same headers and kit.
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

# Relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH pkgconfig_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/brix-hwlib.pc.in ${PROJECT_BINARY_DIR}/brix-hwlib.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/brix-hwlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT hostkit)
