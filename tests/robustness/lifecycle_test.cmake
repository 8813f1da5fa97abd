# The frequency display's panel paints through our drawing layer, where it is
# built; on Windows the platform draws and the test makes no canvas.
if(TARGET qz_gdi AND NOT WIN32)
  target_link_libraries(${test_name} PRIVATE qz_gdi)
  target_compile_definitions(${test_name} PRIVATE QZ_HAVE_CANVAS=1)
endif()
