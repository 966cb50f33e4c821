target_link_libraries(kivo_bench_${name} PRIVATE kivo_e2e_webdriver)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_SHELL_E2E_HOST="$<TARGET_FILE:kivo_shell_e2e_host>")
add_dependencies(kivo_bench_${name} kivo_shell_e2e_host)
# Its windows are shown on the shared display and can take the keyboard focus from a test typing
# there: it holds the display's lock.
set(bench_lock x11-desktop)
