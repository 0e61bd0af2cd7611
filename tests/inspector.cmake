# Tests of the inspector (octinspect): its checks against corrupted octrees
# and its command line (in-process and as a program, plain records), and the
# round trip through the whole pipeline in every record variant.
project_test(inspector_tests
  SOURCES inspector_check_test.cpp
  LIBS inspector)
target_compile_definitions(inspector_tests PRIVATE
  OCTINSPECT_PATH="$<TARGET_FILE:octinspect>"
  BRANTLE_PATH="$<TARGET_FILE:Brantle>"
  MORVANE_PATH="$<TARGET_FILE:Morvane>")
add_dependencies(inspector_tests octinspect Brantle Morvane)

foreach(variant IN LISTS RECORD_VARIANTS)
  variant_suffix(${variant} suffix)
  project_test(inspector_round_trip_${variant}
    SOURCES inspector_round_trip_test.cpp
    LIBS shared)
  variant_definitions(inspector_round_trip_${variant} ${variant})
  target_compile_definitions(inspector_round_trip_${variant} PRIVATE
    OCTINSPECT_PATH="$<TARGET_FILE:octinspect>"
    QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
    BRANTLE_PATH="$<TARGET_FILE:Brantle${suffix}>"
    MORVANE_PATH="$<TARGET_FILE:Morvane${suffix}>")
  add_dependencies(inspector_round_trip_${variant} octinspect Quorlan Brantle${suffix} Morvane${suffix})
endforeach()
