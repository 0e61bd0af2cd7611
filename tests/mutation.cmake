# Seeded byte mutations of valid files of every record variant, run through
# the programs that read them (see mutation_test.cpp).
project_test(mutation_tests
  SOURCES mutation_test.cpp
  LIBS shared octree_build)
target_compile_definitions(mutation_tests PRIVATE OCTPROBE_PATH="$<TARGET_FILE:octprobe>")
add_dependencies(mutation_tests octprobe)
pipeline_programs(mutation_tests)
