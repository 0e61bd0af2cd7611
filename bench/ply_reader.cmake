# Benchmark of the PLY reader (bench/ply_reader_bench.sh runs it).
add_executable(ply_reader_bench ${PROJECT_SOURCE_DIR}/bench/ply_reader_bench.cpp)
target_link_libraries(ply_reader_bench PRIVATE ply_reader)
