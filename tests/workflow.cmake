# The sharded workflow under Snakemake (Debian's snakemake, installed by
# tools/setup.sh): split, per-shard octrees and tilesets, the root join,
# every job's log, resume after a kill, a changed budget, and a failing
# shard. Two cores, like the machine.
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

# Bad settings refused before any job, each by name; paths with shell syntax
# passed verbatim; the schema's defaults where the workflow is a module; the
# Slurm profile's request for a job's threads and memory. Stand-ins for the
# programs and for sbatch, so no build and no cluster are needed; some forty
# Snakemake starts of one to three seconds each.
add_test(NAME workflow_settings
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/workflow_settings.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/work/workflow_settings)
set_tests_properties(workflow_settings PROPERTIES TIMEOUT 450)

# The quorlan step against every way Quorlan can end (a stand-in Quorlan),
# and what its log keeps.
add_test(NAME shard_step_quorlan
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shard_step_quorlan.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/work/shard_step_quorlan)

# The same workflow through the Slurm profile on a real one-node cluster
# that the test starts and stops itself (Slurm and munge from Debian,
# installed by tools/setup.sh; skipped only where they are not installed):
# every step a Slurm job, the tileset the local run's.
add_test(NAME workflow_slurm
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/workflow_slurm.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/work/workflow_slurm)
set_tests_properties(workflow_slurm PROPERTIES RUN_SERIAL TRUE TIMEOUT 600 SKIP_RETURN_CODE 77)
