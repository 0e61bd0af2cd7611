# octtiles: tilesets of every record variant checked by octprobe and by the
# Khronos glTF validator (tests/node, installed by tools/setup.sh), read back
# and compared with the octree; stand-ins measured against the meshes they
# stand for.
project_test(tiles_tests
  SOURCES tiles_test.cpp surface_distance_test.cpp
  LIBS gltf_formats octree_build)
target_compile_definitions(tiles_tests PRIVATE
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>"
  VALIDATE_GLB_SCRIPT="${PROJECT_SOURCE_DIR}/tests/node/validate_glb.mjs")
add_dependencies(tiles_tests octtiles octprobe plyconvert)
# Its measurement of every stand-in on meshes of 100,000 to 300,000
# triangles in every variant runs as a test of its own, in the full suite
# (the "slow" label, tests/CMakeLists.txt); tiles_tests runs the rest.
set(tiles_measured_filter Tiles.DeclaredErrorBoundsTheMeasuredDistance)
set_tests_properties(tiles_tests PROPERTIES ENVIRONMENT GTEST_FILTER=-${tiles_measured_filter})
add_test(NAME tiles_measured COMMAND tiles_tests)
set_tests_properties(tiles_measured PROPERTIES ENVIRONMENT GTEST_FILTER=${tiles_measured_filter})

# octjoin: shard tilesets joined under one root and checked by octprobe.
project_test(join_tests
  SOURCES join_test.cpp
  LIBS tiles octree_build)
target_compile_definitions(join_tests PRIVATE
  OCTJOIN_PATH="$<TARGET_FILE:octjoin>"
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  PLYSPLIT_PATH="$<TARGET_FILE:plysplit>")
add_dependencies(join_tests octjoin octtiles octprobe plysplit)

# The binary glTF module: octtiles' files read back in process, damaged ones
# refused with a reason.
project_test(glb_format_tests
  SOURCES glb_format_test.cpp
  LIBS tiles)

# The stand-ins' measured distance, in process, on meshes of known distance.
project_test(hausdorff_bound_tests
  SOURCES hausdorff_bound_test.cpp
  LIBS tiles)

# Stand-in triangles facing away, mended by turning an edge.
project_test(flip_repair_tests
  SOURCES flip_repair_test.cpp
  LIBS tiles)

# tileset.json written and read back, and the tileset check, in process.
project_test(tileset_json_tests
  SOURCES tileset_json_test.cpp
  LIBS gltf_formats)

# Stand-ins in process: budget, border, and distance measured independently.
project_test(proxy_mesh_tests
  SOURCES proxy_mesh_test.cpp
  LIBS tiles)

# The leaf cache as its owners use it: hits, what it evicts, write-back.
project_test(leaf_cache_tests
  SOURCES leaf_cache_test.cpp
  LIBS tiles)
