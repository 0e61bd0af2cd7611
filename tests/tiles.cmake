# octtiles: tilesets of every record variant checked by octprobe and by the
# Khronos glTF validator (tests/node, installed by tools/setup.sh), read back
# and compared with the octree; stand-ins measured against the meshes they
# stand for.
project_test(tiles_tests
  SOURCES tiles_test.cpp surface_distance_test.cpp
  LIBS gltf_formats)
target_compile_definitions(tiles_tests PRIVATE
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>"
  BRANTLE_PLAIN_PATH="$<TARGET_FILE:Brantle>"
  BRANTLE_COLOR_PATH="$<TARGET_FILE:BrantleColor>"
  BRANTLE_CONF_PATH="$<TARGET_FILE:BrantleConf>"
  MORVANE_PLAIN_PATH="$<TARGET_FILE:Morvane>"
  MORVANE_COLOR_PATH="$<TARGET_FILE:MorvaneColor>"
  MORVANE_CONF_PATH="$<TARGET_FILE:MorvaneConf>"
  VALIDATE_GLB_SCRIPT="${PROJECT_SOURCE_DIR}/tests/node/validate_glb.mjs")
add_dependencies(tiles_tests octtiles octprobe Quorlan plyconvert Brantle BrantleColor BrantleConf Morvane MorvaneColor MorvaneConf)

# octjoin: shard tilesets joined under one root and checked by octprobe.
project_test(join_tests
  SOURCES join_test.cpp
  LIBS tiles)
target_compile_definitions(join_tests PRIVATE
  OCTJOIN_PATH="$<TARGET_FILE:octjoin>"
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
  PLYSPLIT_PATH="$<TARGET_FILE:plysplit>"
  BRANTLE_COLOR_PATH="$<TARGET_FILE:BrantleColor>"
  MORVANE_COLOR_PATH="$<TARGET_FILE:MorvaneColor>")
add_dependencies(join_tests octjoin octtiles octprobe Quorlan plysplit BrantleColor MorvaneColor)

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
