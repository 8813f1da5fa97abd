# Renders patches through the development host with both builds of the
# oscillators.
if(NOT TARGET qz_osc_reference_plugins)
  set(qz_test_disabled ON)
  return()
endif()
add_dependencies(${test_name} qz_osc_reference_plugins)
include(${CMAKE_CURRENT_LIST_DIR}/cli.cmake)
# Each set of the oscillators' loops, where there are more than one.
set(qz_test_each_loop_set ON)
