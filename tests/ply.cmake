# The PLY reader of the mesh merger.
project_test(ply_tests
  SOURCES ascii_number_test.cpp ply_header_test.cpp ply_reading_test.cpp
  LIBS ply_reader)

# The reader's fuzz target, built only on request with clang:
#   CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON && cmake --build build-fuzz --target ply_fuzz
#   build-fuzz/tests/ply_fuzz -max_total_time=300 tests/fuzz/seeds
option(FUZZ "Build the PLY reader's libFuzzer target (clang only)" OFF)
if(FUZZ)
  target_compile_options(ply_reader PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_executable(ply_fuzz fuzz/ply_fuzz.cpp)
  target_compile_options(ply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(ply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(ply_fuzz PRIVATE ply_reader)
endif()
