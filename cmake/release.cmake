# The release run's own tests.
list(APPEND UPLOADER_TEST_SOURCES tests/size_conversion_test.cpp)
list(APPEND UPLOADER_TEST_LIBS uploader_release)
uploader_e2e_test(release_test)
