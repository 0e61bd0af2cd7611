# Seeded byte mutations of valid files of every record variant, run through
# the programs that read them (see mutation_test.cpp).
project_test(mutation_tests
  SOURCES mutation_test.cpp
  LIBS shared octree_build)
target_compile_definitions(mutation_tests PRIVATE
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  QUORLAN_PATH="$<TARGET_FILE:Quorlan>"
  BRANTLE_PLAIN_PATH="$<TARGET_FILE:Brantle>"
  BRANTLE_COLOR_PATH="$<TARGET_FILE:BrantleColor>"
  BRANTLE_CONF_PATH="$<TARGET_FILE:BrantleConf>"
  MORVANE_PLAIN_PATH="$<TARGET_FILE:Morvane>"
  MORVANE_COLOR_PATH="$<TARGET_FILE:MorvaneColor>"
  MORVANE_CONF_PATH="$<TARGET_FILE:MorvaneConf>")
add_dependencies(mutation_tests octprobe Quorlan Brantle BrantleColor BrantleConf Morvane MorvaneColor MorvaneConf)
