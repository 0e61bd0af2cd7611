# The sharded workflow under Snakemake (Debian's snakemake, installed by
# tools/setup.sh): split, per-shard octrees and tilesets, the root join,
# resume after a kill and a failing shard. Two cores, like the machine.
# The sanitizer build leaves it out: tiles_tests and splitter_tests run the
# programs under the sanitizers.
if(SANITIZE)
  return()
endif()
find_program(SNAKEMAKE_PROGRAM snakemake REQUIRED)
add_test(NAME workflow_shards
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/workflow_run.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/work/workflow)
set_tests_properties(workflow_shards PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
