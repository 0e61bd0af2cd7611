project_test(merger_tests
  SOURCES merger_test.cpp
  LIBS shared)
target_compile_definitions(merger_tests PRIVATE QUORLAN_PATH="$<TARGET_FILE:Quorlan>")
add_dependencies(merger_tests Quorlan)
