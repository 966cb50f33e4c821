target_link_libraries(kivo_bench_${name} PRIVATE kivo::app kivo::app_testing kivo_fake_provider)
