# Compares each oscillator with its plain-loop build.
if(NOT TARGET qz_osc_reference_plugins)
  set(qz_test_disabled ON)
  return()
endif()
add_dependencies(${test_name} qz_osc_reference_plugins)
# Each set of the oscillators' loops, where there are more than one.
set(qz_test_each_loop_set ON)
