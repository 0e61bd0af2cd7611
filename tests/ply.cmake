# The PLY reader of the mesh merger.
project_test(ply_tests
  SOURCES ascii_number_test.cpp ply_header_test.cpp ply_reading_test.cpp
  LIBS ply_reader)
