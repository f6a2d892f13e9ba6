# The archive builder.
uploader_library(uploader_zip
  utils/zip.cpp)
target_link_libraries(uploader_zip PUBLIC uploader_base ZLIB::ZLIB Threads::Threads)
list(APPEND UPLOADER_TEST_LIBS uploader_zip)
