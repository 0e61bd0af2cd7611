# meshtiles: the whole chain in one command, end to end on generated meshes
# of every variant and dialect, refusals, and the intermediates kept.
project_test(meshtiles_tests
  SOURCES meshtiles_test.cpp
  LIBS shared gltf_formats)
target_link_libraries(meshtiles_tests PRIVATE util)
target_compile_definitions(meshtiles_tests PRIVATE
  MESHTILES_PATH="$<TARGET_FILE:meshtiles>"
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>")
add_dependencies(meshtiles_tests meshtiles plyconvert Quorlan Brantle BrantleColor BrantleConf
  Morvane MorvaneColor MorvaneConf octprobe octtiles)
# Its run through the sharded workflow (Snakemake) is a test of its own, in
# the full suite with the workflow's other tests (the "slow" label).
set(meshtiles_shards_filter MeshTiles.ShardsGoThroughTheWorkflow)
set_tests_properties(meshtiles_tests PROPERTIES ENVIRONMENT GTEST_FILTER=-${meshtiles_shards_filter})
add_test(NAME meshtiles_shards COMMAND meshtiles_tests)
set_tests_properties(meshtiles_shards PROPERTIES ENVIRONMENT GTEST_FILTER=${meshtiles_shards_filter})

# Its reading of the programs' output, in process.
project_test(stage_output_tests
  SOURCES stage_output_test.cpp
  LIBS meshtiles_chain)
