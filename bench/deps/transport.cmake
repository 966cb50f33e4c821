target_link_libraries(kivo_bench_${name} PRIVATE kivo::core kivo::fake_provider)
