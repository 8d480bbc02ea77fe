# avplugin_copy_runtime(<target>)
#
# After each build of the host program <target>, copies what it ships beside
# itself from the package: AVPluginManager.dll (target
# AVPluginManager::AVPluginManager) and its isolated probe avplugin-scan.exe
# (target AVPluginManager::avplugin-scan), which the DLL starts from its own
# folder for a scan with AVSCAN_ISOLATE. Both are copied into the folder of
# <target>'s file; the host's plugins go in the AVPlugins folder there.
#
# Shipped in this project's package: find_package(AVPluginManager) provides it.
include_guard(GLOBAL)

function(avplugin_copy_runtime target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "avplugin_copy_runtime: there is no target ${target}; "
                        "call it after add_executable(${target} ...)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different
                             $<TARGET_FILE:AVPluginManager::AVPluginManager>
                             $<TARGET_FILE:AVPluginManager::avplugin-scan>
                             $<TARGET_FILE_DIR:${target}>
                     VERBATIM)
endfunction()
