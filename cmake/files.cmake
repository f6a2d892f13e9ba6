# Release files: the JSON reader and writer, the JSON document operations, the copy.
uploader_library(uploader_files
  utils/json.cpp
  utils/file.cpp
  utils/copy.cpp)
target_link_libraries(uploader_files PUBLIC uploader_base)
list(APPEND UPLOADER_TEST_LIBS uploader_files)
