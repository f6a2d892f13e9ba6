# Release files: the JSON reader and writer, the JSON document operations, the copy.
uploader_library(uploader_files
  utils/case_fold.cpp
  utils/json_reader.cpp
  utils/json.cpp
  utils/json_record.cpp
  utils/json_writer.cpp
  utils/fd.cpp
  utils/file.cpp
  utils/copy.cpp)
target_link_libraries(uploader_files PUBLIC uploader_base)
list(APPEND UPLOADER_TEST_LIBS uploader_files)
list(APPEND UPLOADER_TEST_SOURCES
  tests/json_test.cpp
  tests/case_fold_test.cpp
  tests/file_test.cpp
  tests/copy_test.cpp)
uploader_e2e_test(staging_test)
uploader_fuzz_target(json tests/fuzz/json_fuzz.cpp uploader_files)
