# A test of the qz command's library: linked with it and told where the
# example patches are, or told that this build has no qz.
if(TARGET qz_cli)
  target_link_libraries(${test_name} PRIVATE qz_cli)
  target_compile_definitions(${test_name} PRIVATE QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
else()
  target_compile_definitions(${test_name} PRIVATE QZ_NO_CLI=1)
endif()
