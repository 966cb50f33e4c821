add_dependencies(kivo_bench_${name} kivo)
pkg_check_modules(BENCH_STARTUP_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(kivo_bench_${name} PRIVATE PkgConfig::BENCH_STARTUP_GIO)
target_include_directories(kivo_bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_BINARY="$<TARGET_FILE:kivo>")
# kivo talks to the session bus: the benchmark gets a private session whose buses stay off the
# shared X server. kivo grabs its hotkeys on that display: no other kivo may run meanwhile.
set(bench_wrapper ${PROJECT_SOURCE_DIR}/libs/platform-x11/tests/with-atspi.sh)
set(bench_lock x11-desktop)
