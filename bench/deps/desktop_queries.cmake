target_link_libraries(kivo_bench_${name} PRIVATE kivo::platform_x11)
target_compile_definitions(kivo_bench_${name} PRIVATE KIVO_TEXT_APP="$<TARGET_FILE:kivo_text_app>")
add_dependencies(kivo_bench_${name} kivo_text_app)
