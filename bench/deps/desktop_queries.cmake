target_link_libraries(kivo_bench_${name} PRIVATE kivo::platform_x11)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_TEXT_APP="$<TARGET_FILE:kivo_text_app>")
add_dependencies(kivo_bench_${name} kivo_text_app)
# The selection is read over the accessibility bus of a private session; the test program takes
# the shared display's keyboard focus.
set(bench_wrapper ${PROJECT_SOURCE_DIR}/libs/platform-x11/tests/with-atspi.sh)
set(bench_lock x11-desktop)
