# Install rules and the package config. docs/package.md describes what a host
# or a plugin project gets:
#   bin/AVPluginManager.dll, bin/avplugin-scan.exe (its isolated probe),
#   bin/avplugin-inspect.exe, bin/AVPlugins/ (samples)
#   share/doc/AVPluginManager/examples/progress-host/   the progress host's source (samples)
#   lib/libAVPluginManager.dll.a                  import library
#   lib/libAVPluginHostLog.a                      the ready host log service
#   include/AVPluginManager/                      public headers
#   lib/cmake/AVPluginManager/                    find_package(AVPluginManager),
#                                                 with the toolchain file
# The package gives the imported targets AVPluginManager::AVPluginManager (the
# DLL and its import library), AVPluginManager::sdk (the headers),
# AVPluginManager::hostlog, AVPluginManager::avplugin-scan (the probe) and
# AVPluginManager::avplugin-inspect, and the functions avplugin_add_module()
# and avplugin_copy_runtime().
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(AVPM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/AVPluginManager)

# The platform this package is for, in the words its version check uses, and
# the toolchain file that configures a consumer for it, installed beside the
# config: the project's own toolchain with this architecture written in, so
# that it stands alone (a build with a toolchain of its own installs that).
set(AVPM_PACKAGE_BITS ${AVPM_ARCH_BITS})
set(AVPM_PACKAGE_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})
set(AVPM_PACKAGE_PLATFORM "${AVPM_ARCH_BITS}-bit Windows (${AVPM_ARCH})")
# A build on Windows itself may have no toolchain file; its package then
# names none.
set(AVPM_TOOLCHAIN_FILE_NAME "")
set(AVPM_TOOLCHAIN_INSTALL "")
get_filename_component(_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE)
if(_toolchain STREQUAL "${PROJECT_SOURCE_DIR}/cmake/mingw-toolchain.cmake")
  avpm_toolchain_file_name(AVPM_TOOLCHAIN_FILE_NAME ${AVPM_ARCH})
  set(AVPM_TOOLCHAIN_INSTALL ${PROJECT_BINARY_DIR}/package/${AVPM_TOOLCHAIN_FILE_NAME})
  avpm_write_toolchain(${AVPM_ARCH} ${AVPM_TOOLCHAIN_INSTALL})
elseif(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(AVPM_TOOLCHAIN_FILE_NAME "${CMAKE_TOOLCHAIN_FILE}" NAME)
  set(AVPM_TOOLCHAIN_INSTALL "${CMAKE_TOOLCHAIN_FILE}")
endif()

# The same names inside this build as in an installed package.
set_target_properties(AVPluginSdk PROPERTIES EXPORT_NAME sdk)
add_library(AVPluginManager::sdk ALIAS AVPluginSdk)
add_library(AVPluginManager::AVPluginManager ALIAS AVPluginManager)
add_library(AVPluginManager::hostlog ALIAS AVPluginHostLog)
add_executable(AVPluginManager::avplugin-scan ALIAS avplugin-scan)
# A host that links the import library includes the headers too.
target_link_libraries(AVPluginManager INTERFACE AVPluginSdk)

install(TARGETS AVPluginManager AVPluginSdk AVPluginHostLog EXPORT AVPluginManagerTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/AVPluginManager/include/AVPluginManager
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/tools/hostlog/include/AVPluginManager/HostLog.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/AVPluginManager)

# The isolated probe ships beside the DLL, which looks for it there.
install(TARGETS avplugin-scan EXPORT AVPluginManagerTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET avplugin-inspect)
  install(TARGETS avplugin-inspect EXPORT AVPluginManagerTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The samples install themselves (examples/CMakeLists.txt).

# What make install builds, and nothing more (no tests, no benchmarks): every
# target installed here and the samples (AVPM_INSTALLED_TARGETS, which
# examples/CMakeLists.txt fills).
add_custom_target(installed-programs)
add_dependencies(installed-programs AVPluginManager avplugin-scan AVPluginHostLog)
if(TARGET avplugin-inspect)
  add_dependencies(installed-programs avplugin-inspect)
endif()
get_property(_installed GLOBAL PROPERTY AVPM_INSTALLED_TARGETS)
if(_installed)
  add_dependencies(installed-programs ${_installed})
endif()

install(EXPORT AVPluginManagerTargets NAMESPACE AVPluginManager:: DESTINATION ${AVPM_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/AVPluginManagerConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfig.cmake
                              INSTALL_DESTINATION ${AVPM_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_BINDIR)
# CMake's rules for a same-major version, without its architecture check: the
# package's own check, before them, names the platform and the toolchain file.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VersionRules.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
file(READ ${PROJECT_BINARY_DIR}/package/VersionRules.cmake AVPM_VERSION_RULES)
configure_file(${PROJECT_SOURCE_DIR}/cmake/AVPluginManagerConfigVersion.cmake.in
               ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfig.cmake
              ${PROJECT_BINARY_DIR}/package/AVPluginManagerConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModule.cmake
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModuleRuntime.cpp
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginModuleLinkCheck.cmake
              ${PROJECT_SOURCE_DIR}/cmake/AVPluginManagerHost.cmake
              ${AVPM_TOOLCHAIN_INSTALL}
        DESTINATION ${AVPM_INSTALL_CMAKEDIR})
