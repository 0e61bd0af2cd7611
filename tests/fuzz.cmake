# libFuzzer targets for every reader of outside input, built only on request
# with clang (tools/fuzz.sh builds and runs them all from their seeds):
#   CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON && cmake --build build-fuzz --target fuzz_targets
#   build-fuzz/tests/raw_octree_fuzz -max_total_time=300 tests/fuzz/seeds/raw_octree
# Only the fuzz targets and the libraries they link are built for fuzzing:
# the libraries get coverage instrumentation, which plain programs cannot link.
option(FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(FUZZ)
  set(fuzz_sanitizers address,undefined,float-cast-overflow)
  foreach(lib shared outside_input octree_formats ply_reader safe_output ply_dialects gltf_formats builder_plain probe tiles)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,${fuzz_sanitizers} -fno-sanitize-recover=all)
  endforeach()
  add_custom_target(fuzz_targets)
  # NAME: tests/fuzz/NAME_fuzz.cpp linked with LIB, seeds in tests/fuzz/seeds/NAME.
  foreach(pair ply:ply_reader raw_triangle:builder_plain raw_octree:probe indexed_octree:octree_formats
               block_map:octree_formats plyconvert:ply_dialects glb:gltf_formats tileset:gltf_formats)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 lib)
    add_executable(${name}_fuzz fuzz/${name}_fuzz.cpp)
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,${fuzz_sanitizers} -fno-sanitize-recover=all)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,${fuzz_sanitizers})
    target_link_libraries(${name}_fuzz PRIVATE ${lib})
    add_dependencies(fuzz_targets ${name}_fuzz)
  endforeach()
  target_compile_definitions(tileset_fuzz PRIVATE FUZZ_SEEDS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds")
endif()
