# The web viewer in a real browser: the pipeline and octtiles make small
# tilesets in the build directory (a fixture), then Node's test runner drives
# Debian's Chromium through puppeteer-core (both installed by tools/setup.sh).
# Screenshots land in viewer/artefacts.
# The sanitizer build leaves it out: it checks the page, not the C++
# (tiles_tests run octtiles under the sanitizers).
if(SANITIZE)
  return()
endif()
set(viewer_dir ${CMAKE_CURRENT_BINARY_DIR}/viewer)
find_program(NODE_PROGRAM node REQUIRED)
add_test(NAME viewer_tilesets
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/viewer_tilesets.sh ${viewer_dir}/tilesets
    $<TARGET_FILE:meshgen> $<TARGET_FILE:Quorlan>
    $<TARGET_FILE:BrantleColor> $<TARGET_FILE:MorvaneColor>
    $<TARGET_FILE:BrantleConf> $<TARGET_FILE:MorvaneConf>
    $<TARGET_FILE:octtiles> $<TARGET_FILE:plysplit> $<TARGET_FILE:octjoin>
    $<TARGET_FILE:plyconvert> ${NODE_PROGRAM})
set_tests_properties(viewer_tilesets PROPERTIES FIXTURES_SETUP viewer_tilesets)

# viewer.test.mjs: what the page draws; tools.test.mjs: the tools a user
# drives (picking, measuring, clipping, the address, ...).
add_test(NAME viewer_browser
  COMMAND ${NODE_PROGRAM} --test --test-concurrency=1 ${PROJECT_SOURCE_DIR}/web/test/viewer.test.mjs
    ${PROJECT_SOURCE_DIR}/web/test/tools.test.mjs)
set_tests_properties(viewer_browser PROPERTIES
  FIXTURES_REQUIRED viewer_tilesets
  ENVIRONMENT "VIEWER_TILESETS=${viewer_dir}/tilesets;VIEWER_ARTEFACTS=${viewer_dir}/artefacts"
  # Software WebGL wants both cores; alone, its timings are the browser's own.
  RUN_SERIAL TRUE
  TIMEOUT 480)

# tools/view.sh's server against a table of requests: files, folders, links
# out of and within the tileset folder, "..", paths that are not paths.
find_program(PYTHON3_PROGRAM python3 REQUIRED)
add_test(NAME view_server
  COMMAND ${PYTHON3_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/view_server_test.py)
set_tests_properties(view_server PROPERTIES TIMEOUT 60)
