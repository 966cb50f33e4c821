add_dependencies(kivo_bench_${name} kivo)
target_include_directories(kivo_bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_BINARY="$<TARGET_FILE:kivo>")
# kivo talks to the session bus: the benchmark gets a private one.
set(bench_wrapper dbus-run-session --)
