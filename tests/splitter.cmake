# plysplit: PLY meshes cut into spatial shards.
project_test(splitter_tests
  SOURCES splitter_test.cpp
  LIBS splitter)
target_compile_definitions(splitter_tests PRIVATE
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>"
  PLYSPLIT_PATH="$<TARGET_FILE:plysplit>")
add_dependencies(splitter_tests plyconvert plysplit)
