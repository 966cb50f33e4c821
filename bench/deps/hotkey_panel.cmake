pkg_check_modules(BENCH_HOTKEY_XTST REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(kivo_bench_${name} PRIVATE PkgConfig::BENCH_HOTKEY_XTST)
add_dependencies(kivo_bench_${name} kivo kivo_test_x_client)
target_include_directories(kivo_bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_BINARY="$<TARGET_FILE:kivo>"
                                                      KIVO_X_CLIENT="$<TARGET_FILE:kivo_test_x_client>")
# kivo on a private session bus; its hotkey and the focus belong to the shared display.
set(bench_wrapper ${PROJECT_SOURCE_DIR}/libs/platform-x11/tests/with-atspi.sh)
set(bench_lock x11-desktop)
