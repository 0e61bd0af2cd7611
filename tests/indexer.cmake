# Tests of the indexer (Morvane): reading the raw octree, the model and the
# passes per record variant, and the command lines of the three builds.
project_test(raw_octree_read_tests
  SOURCES raw_octree_read_test.cpp
  LIBS shared)

foreach(variant IN LISTS RECORD_VARIANTS)
  variant_suffix(${variant} suffix)
  project_test(indexer_tests_${variant}
    SOURCES indexer_test.cpp indexer_pipeline_test.cpp
    LIBS indexer_${variant} octree_build)
  target_compile_definitions(indexer_tests_${variant} PRIVATE
    MORVANE_PATH="$<TARGET_FILE:Morvane${suffix}>")
  add_dependencies(indexer_tests_${variant} Morvane${suffix})
endforeach()

project_test(morvane_program_tests
  SOURCES morvane_program_test.cpp
  LIBS shared)
target_compile_definitions(morvane_program_tests PRIVATE
  MORVANE_PLAIN_PATH="$<TARGET_FILE:Morvane>"
  MORVANE_COLOR_PATH="$<TARGET_FILE:MorvaneColor>"
  MORVANE_CONF_PATH="$<TARGET_FILE:MorvaneConf>")
add_dependencies(morvane_program_tests Morvane MorvaneColor MorvaneConf)
