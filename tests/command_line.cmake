# The command-line helper in process, and every newer program's --help and
# usage errors.
project_test(command_line_tests
  SOURCES command_line_test.cpp command_line_program_test.cpp
  LIBS shared)
target_compile_definitions(command_line_tests PRIVATE
  OCTPROBE_PATH="$<TARGET_FILE:octprobe>"
  PLYCONVERT_PATH="$<TARGET_FILE:plyconvert>"
  PLYSPLIT_PATH="$<TARGET_FILE:plysplit>"
  OCTTILES_PATH="$<TARGET_FILE:octtiles>"
  OCTJOIN_PATH="$<TARGET_FILE:octjoin>"
  MESHTILES_PATH="$<TARGET_FILE:meshtiles>")
add_dependencies(command_line_tests octprobe plyconvert plysplit octtiles octjoin meshtiles)
