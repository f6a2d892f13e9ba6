# The release run's own tests.
list(APPEND UPLOADER_TEST_SOURCES tests/size_conversion_test.cpp)
list(APPEND UPLOADER_TEST_LIBS uploader_release)
uploader_e2e_test(release_test)
# The command line: the arguments, --help and --version, whose version is project()'s.
configure_file(version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
target_sources(uploader_release PRIVATE command_line.cpp)
target_include_directories(uploader_release PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(uploader_release PUBLIC CURL::libcurl OpenSSL::Crypto ZLIB::ZLIB)
list(APPEND UPLOADER_TEST_SOURCES command_line_test.cpp)
uploader_e2e_test(command_line_test)
