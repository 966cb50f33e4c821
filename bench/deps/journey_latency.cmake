# The real kivo under WebKitWebDriver with the journeys' desktop tools (tests/app_e2e).
pkg_check_modules(BENCH_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(kivo_bench_${name} PRIVATE kivo_app_e2e_support kivo_e2e_webdriver PkgConfig::BENCH_XTEST)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_BINARY="$<TARGET_FILE:kivo>")
add_dependencies(kivo_bench_${name} kivo)
# The selection is read over the accessibility bus of a private session; the keys go to the
# shared display.
set(bench_wrapper ${PROJECT_SOURCE_DIR}/libs/platform-x11/tests/with-atspi.sh)
set(bench_lock x11-desktop)
