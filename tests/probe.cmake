# Tests of octprobe: its checks against corrupted octrees
# and its command line (in-process and as a program, plain records), and the
# round trip through the whole pipeline in every record variant.
project_test(probe_tests
  SOURCES probe_check_test.cpp
  LIBS probe octree_build)
target_compile_definitions(probe_tests PRIVATE OCTPROBE_PATH="$<TARGET_FILE:octprobe>")
add_dependencies(probe_tests octprobe)

foreach(variant IN LISTS RECORD_VARIANTS)
  variant_suffix(${variant} suffix)
  project_test(probe_round_trip_${variant}
    SOURCES probe_round_trip_test.cpp
    LIBS shared octree_build)
  variant_definitions(probe_round_trip_${variant} ${variant})
  target_compile_definitions(probe_round_trip_${variant} PRIVATE OCTPROBE_PATH="$<TARGET_FILE:octprobe>")
  add_dependencies(probe_round_trip_${variant} octprobe)
endforeach()

# octprobe export of tilesets, quantised and compressed, against the
# octree's own export.
project_test(tileset_export_tests
  SOURCES tileset_export_test.cpp
  LIBS shared octree_build)
target_compile_definitions(tileset_export_tests PRIVATE
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  OCTTILES_PATH="$<TARGET_FILE:octtiles>")
add_dependencies(tileset_export_tests octprobe octtiles)
