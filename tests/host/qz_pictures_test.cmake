include(${CMAKE_CURRENT_LIST_DIR}/pictures.cmake)
