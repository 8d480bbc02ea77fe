# Install rules and the package config.
#
# cmake --install lays out what a host or a plugin project needs:
#   bin/AVPluginManager.dll, bin/avplugin-inspect.exe, bin/AVPlugins/ (samples)
#   lib/libAVPluginManager.dll.a                  import library
#   include/AVPluginManager/                      public headers
#   lib/cmake/AVPluginManager/                    find_package(AVPluginManager)
# The package gives the imported targets AVPluginManager::AVPluginManager (the
# DLL and its import library), AVPluginManager::sdk (the headers) and
# AVPluginManager::avplugin-inspect, and the function avplugin_add_module().
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(AVPM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/AVPluginManager)

# The same names inside this build as in an installed package.
set_target_properties(AVPluginSdk PROPERTIES EXPORT_NAME sdk)
add_library(AVPluginManager::sdk ALIAS AVPluginSdk)
add_library(AVPluginManager::AVPluginManager ALIAS AVPluginManager)
# A host that links the import library includes the headers too.
target_link_libraries(AVPluginManager INTERFACE AVPluginSdk)

install(TARGETS AVPluginManager AVPluginSdk EXPORT AVPluginManagerTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/AVPluginManager/include/AVPluginManager
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

if(TARGET avplugin-inspect)
  install(TARGETS avplugin-inspect EXPORT AVPluginManagerTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The samples go where the installed DLL looks by default, so the installed
# inspector shows them straight away.
foreach(sample IN LISTS AVPM_SAMPLE_PLUGINS)
  install(FILES $<TARGET_FILE:${sample}>
          DESTINATION ${CMAKE_INSTALL_BINDIR}/AVPlugins/${AVPM_SAMPLE_SUBFOLDER_${sample}}
          COMPONENT Samples)
endforeach()

install(EXPORT AVPluginManagerTargets NAMESPACE AVPluginManager:: DESTINATION ${AVPM_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/AVPluginManagerConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfig.cmake
                              INSTALL_DESTINATION ${AVPM_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_BINDIR)
# A package is for the one architecture it was built for. The version file
# leaves that to the config, which refuses a consumer of the other
# architecture in words and names the toolchain file installed beside it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/AVPluginManagerConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfig.cmake
              ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModule.cmake
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModuleRuntime.cpp
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModuleLinkCheck.cmake
              ${AVPM_TOOLCHAIN_FILE}
        DESTINATION ${AVPM_INSTALL_CMAKEDIR})
