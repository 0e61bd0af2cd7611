# Tests of octprobe: its checks against corrupted octrees
# and its command line (in-process and as a program, plain records), and the
# round trip through the whole pipeline in every record variant.
project_test(probe_tests
  SOURCES probe_check_test.cpp
  LIBS probe)
target_compile_definitions(probe_tests PRIVATE
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  BRANTLE_PATH="$<TARGET_FILE:Brantle>"
  MORVANE_PATH="$<TARGET_FILE:Morvane>")
add_dependencies(probe_tests octprobe Brantle Morvane)

foreach(variant IN LISTS RECORD_VARIANTS)
  variant_suffix(${variant} suffix)
  project_test(probe_round_trip_${variant}
    SOURCES probe_round_trip_test.cpp
    LIBS shared)
  variant_definitions(probe_round_trip_${variant} ${variant})
  target_compile_definitions(probe_round_trip_${variant} PRIVATE
    OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
    QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
    BRANTLE_PATH="$<TARGET_FILE:Brantle${suffix}>"
    MORVANE_PATH="$<TARGET_FILE:Morvane${suffix}>")
  add_dependencies(probe_round_trip_${variant} octprobe Quorlan Brantle${suffix} Morvane${suffix})
endforeach()

# octprobe export of tilesets, quantised and compressed, against the
# octree's own export.
project_test(tileset_export_tests
  SOURCES tileset_export_test.cpp
  LIBS shared)
target_compile_definitions(tileset_export_tests PRIVATE
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  MESHGEN_PATH="$<TARGET_FILE:meshgen>"
  BRANTLE_PLAIN_PATH="$<TARGET_FILE:Brantle>"
  BRANTLE_COLOR_PATH="$<TARGET_FILE:BrantleColor>"
  BRANTLE_CONF_PATH="$<TARGET_FILE:BrantleConf>"
  MORVANE_PLAIN_PATH="$<TARGET_FILE:Morvane>"
  MORVANE_COLOR_PATH="$<TARGET_FILE:MorvaneColor>"
  MORVANE_CONF_PATH="$<TARGET_FILE:MorvaneConf>")
add_dependencies(tileset_export_tests octprobe octtiles meshgen Brantle BrantleColor BrantleConf Morvane MorvaneColor MorvaneConf)
