# A test of qz's pictures: they need the drawing layer (built with the
# frequency display) and cairo to read the PNGs back; the example patches
# come from the source tree.
if(NOT TARGET qz_cli OR NOT TARGET qz_gdi OR WIN32)
  set(qz_test_disabled ON)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(QZ_PICTURES_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(${test_name} PRIVATE qz_cli qz_gdi PkgConfig::QZ_PICTURES_TEST_CAIRO)
target_compile_definitions(${test_name} PRIVATE QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
