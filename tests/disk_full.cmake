# Every program's writes failing on a full disk (util-linux prlimit).
project_test(disk_full_tests
  SOURCES disk_full_test.cpp
  LIBS shared octree_build)
target_compile_definitions(disk_full_tests PRIVATE
  QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
  BRANTLE_PATH="$<TARGET_FILE:Brantle>"
  MORVANE_PATH="$<TARGET_FILE:Morvane>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>")
add_dependencies(disk_full_tests Quorlan Brantle Morvane plyconvert octprobe)
