# The release run's own tests.
list(APPEND UPLOADER_TEST_LIBS uploader_release)
