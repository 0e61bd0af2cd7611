# Safe output: files, sets of files and the leftovers of killed runs.
project_test(safe_output_tests
  SOURCES safe_output_test.cpp
  LIBS safe_output)
