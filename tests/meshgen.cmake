# meshgen: the generated torus is a closed surface.
project_test(meshgen_tests
  SOURCES meshgen_test.cpp
  LIBS shared)
