# The object storage client.
uploader_library(uploader_obs
  obs/main.cpp)
target_link_libraries(uploader_obs PUBLIC uploader_base uploader_files CURL::libcurl
  OpenSSL::Crypto pugixml::pugixml)
list(APPEND UPLOADER_TEST_LIBS uploader_obs)
