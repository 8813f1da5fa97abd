# Renders patches through the development host with both builds of the
# oscillators.
if(NOT TARGET qz_osc_reference_plugins)
  set(qz_test_disabled ON)
  return()
endif()
add_dependencies(${test_name} qz_osc_reference_plugins)
if(TARGET qz_cli)
  target_link_libraries(${test_name} PRIVATE qz_cli)
  target_compile_definitions(${test_name} PRIVATE QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
else()
  target_compile_definitions(${test_name} PRIVATE QZ_NO_CLI=1)
endif()
