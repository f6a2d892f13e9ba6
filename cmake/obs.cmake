# The object storage client.
uploader_library(uploader_obs
  obs/client.cpp
  obs/curl_transport.cpp
  obs/endpoint.cpp
  obs/headers.cpp
  obs/http_date.cpp
  obs/key_encoding.cpp
  obs/main.cpp
  obs/metadata_result.cpp
  obs/mime_types.cpp
  obs/object_key.cpp
  obs/pause.cpp
  obs/service_error.cpp
  obs/settings.cpp
  obs/signature.cpp
  obs/text.cpp)
target_link_libraries(uploader_obs PUBLIC uploader_base uploader_files CURL::libcurl
  OpenSSL::Crypto pugixml::pugixml)
list(APPEND UPLOADER_TEST_LIBS uploader_obs)
list(APPEND UPLOADER_TEST_SOURCES
  tests/client_test.cpp
  tests/endpoint_test.cpp
  tests/headers_test.cpp
  tests/http_date_test.cpp
  tests/key_encoding_test.cpp
  tests/metadata_result_test.cpp
  tests/mime_types_test.cpp
  tests/object_key_test.cpp
  tests/service_error_test.cpp
  tests/signature_test.cpp)

# The test tool of the upload tests: one upload with the OBS_* settings, its outcome printed.
if(NOT UPLOADER_FUZZ)
  add_executable(obs_tool tests/tools/obs_tool.cpp)
  target_link_libraries(obs_tool PRIVATE uploader_obs)
endif()
uploader_e2e_test(upload_test)
uploader_e2e_test(signature_check_test)
