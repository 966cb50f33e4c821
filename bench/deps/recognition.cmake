pkg_check_modules(BENCH_PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
target_link_libraries(kivo_bench_${name} PRIVATE kivo::platform_media PkgConfig::BENCH_PANGOCAIRO)
# The pictures of text are drawn the way the recognition tests draw them.
target_include_directories(kivo_bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/libs/platform-media/tests)
