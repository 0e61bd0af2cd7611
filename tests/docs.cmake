# The manual: every relative link of the README, the changelog and docs/
# resolves (no build needed); every example of a page, run on the installed
# programs, prints what the page says (tools/doc_examples.py). The examples
# need every program and Snakemake, like install_run; the sanitizer build
# leaves them out.
find_program(PYTHON3_PROGRAM python3 REQUIRED)
file(GLOB doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
add_test(NAME docs_links
  COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/doc_links.py
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/config/README.md ${doc_pages})
if(SANITIZE)
  return()
endif()
add_test(NAME docs_examples
  COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/doc_examples.py ${PROJECT_BINARY_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/work/docs_examples ${PROJECT_SOURCE_DIR}/README.md ${doc_pages})
set_tests_properties(docs_examples PROPERTIES TIMEOUT 600)
