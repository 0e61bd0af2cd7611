# cmake --install into a fresh prefix, then the installed meshtiles (whole and
# in shards) and the installed viewer. Needs every program built, and
# Snakemake, like the workflow's tests; the sanitizer build leaves it out.
if(SANITIZE)
  return()
endif()
add_test(NAME install_run
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_run.sh ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/work/install_run)
set_tests_properties(install_run PROPERTIES TIMEOUT 300)
