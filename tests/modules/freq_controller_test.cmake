# Each build of the controller's loop, where there are more than one.
set(qz_test_each_loop_set ON)
