# The updater's tests: a loopback HTTPS server (cpp-httplib) and a stand-in for kivo, built as
# two versions, that installs the second over itself and restarts into it.
pkg_check_modules(UPDATER_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(kivo_app_tests PRIVATE PkgConfig::UPDATER_TEST_HTTPLIB)
foreach(version 1 2)
  add_executable(kivo_restart_standin_v${version} ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/restart_standin.cpp)
  target_compile_definitions(kivo_restart_standin_v${version} PRIVATE KIVO_STANDIN_VERSION=${version})
  target_link_libraries(kivo_restart_standin_v${version} PRIVATE kivo::app)
  kivo_warnings(kivo_restart_standin_v${version})
  add_dependencies(kivo_app_tests kivo_restart_standin_v${version})
endforeach()
target_compile_definitions(kivo_app_tests PRIVATE
  KIVO_RESTART_STANDIN_V1="$<TARGET_FILE:kivo_restart_standin_v1>"
  KIVO_RESTART_STANDIN_V2="$<TARGET_FILE:kivo_restart_standin_v2>")
