# Runs the built qz command itself, so that exit codes and messages are the
# ones a person sees.
if(NOT TARGET qz OR WIN32)
  set(qz_test_disabled ON)
  return()
endif()
add_dependencies(${test_name} qz)
target_compile_definitions(${test_name} PRIVATE QZ_BIN="$<TARGET_FILE:qz>" QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
