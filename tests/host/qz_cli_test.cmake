include(${CMAKE_CURRENT_LIST_DIR}/fakes.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cli.cmake)
