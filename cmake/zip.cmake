# The archive builder: tree walk, archive writer, Deflate encoders.
uploader_library(uploader_zip
  utils/zip.cpp
  utils/zip_writer.cpp
  utils/entry_encoder.cpp
  utils/parallel_encoder.cpp
  utils/archive_stream.cpp
  utils/output_buffer.cpp
  utils/zip_header.cpp
  utils/zip_records.cpp
  utils/deflate.cpp
  utils/tree_walk.cpp
  utils/directory_chain.cpp)
target_link_libraries(uploader_zip PUBLIC uploader_base ZLIB::ZLIB Threads::Threads)
list(APPEND UPLOADER_TEST_LIBS uploader_zip)
list(APPEND UPLOADER_TEST_SOURCES
  tests/tree_walk_test.cpp
  tests/zip_header_test.cpp
  tests/zip_records_test.cpp
  tests/output_buffer_test.cpp
  tests/deflate_test.cpp
  tests/zip_writer_test.cpp)

# The test tool behind the archive tests: zip_tool ZIPPATH ROOT...
if(NOT UPLOADER_FUZZ)
  add_executable(zip_tool tests/tools/zip_tool.cpp)
  target_link_libraries(zip_tool PRIVATE uploader_zip)
endif()
uploader_e2e_test(archive_test)
