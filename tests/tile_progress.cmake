# octtiles' progress line, against a pseudo-terminal and a pipe.
project_test(tile_progress_tests
  SOURCES tile_progress_test.cpp ${PROJECT_SOURCE_DIR}/tiles/tile_progress.cpp
  LIBS shared)
target_link_libraries(tile_progress_tests PRIVATE util)
