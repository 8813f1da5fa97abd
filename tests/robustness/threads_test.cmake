# std::thread needs the platform's thread library on some targets.
find_package(Threads REQUIRED)
target_link_libraries(${test_name} PRIVATE Threads::Threads)
