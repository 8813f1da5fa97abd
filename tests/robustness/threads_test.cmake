# qemu's user-mode emulation of 32-bit Linux stalls in the first thread's
# creation (at full load, no system call follows), so the 32-bit suite
# leaves this test out; threads are proven natively, under ThreadSanitizer
# and under wine.
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "qemu")
  set(qz_test_disabled ON)
  return()
endif()
# std::thread needs the platform's thread library on some targets.
find_package(Threads REQUIRED)
target_link_libraries(${test_name} PRIVATE Threads::Threads)
