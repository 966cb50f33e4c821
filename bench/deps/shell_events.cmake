target_link_libraries(kivo_bench_${name} PRIVATE kivo::shell_core)
