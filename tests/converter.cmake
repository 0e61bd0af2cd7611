# plyconvert: other PLY dialects into the merger's, checked through Quorlan.
project_test(converter_tests
  SOURCES converter_test.cpp
  LIBS ply_dialects)
target_compile_definitions(converter_tests PRIVATE
  QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>")
add_dependencies(converter_tests Quorlan plyconvert)
