#include "obs/main.h"

#include <memory>

#include "base/console.h"
#include "base/file.h"
#include "obs/client.h"
#include "obs/curl_transport.h"
#include "obs/messages.h"
#include "obs/metadata_result.h"
#include "obs/object_key.h"
#include "obs/settings.h"

namespace uploader::obs {
namespace {

using base::Error;
using base::Println;

// The process-wide storage client: absent until InitConfig succeeds, never cleared.
std::shared_ptr<Client> _client;

// Makes a client from the settings with every default of the client in force. Fails as
// CheckClientSettings, then PrepareEndpoint do; prints and sends nothing.
base::Result<std::shared_ptr<Client>> createObsClient() {
  Settings settings = SettingsFromEnvironment();
  if (Error refused = CheckClientSettings(settings)) return refused;
  base::Result<Endpoint> endpoint = PrepareEndpoint(settings.endpoint);
  if (!endpoint.ok()) return endpoint.error();
  return std::make_shared<Client>(Credentials{settings.accessKeyId, settings.secretAccessKey},
                                  endpoint.value(), ProcessTransport());
}

// The size of `fpath` now, following symbolic links; 1 when it cannot be read.
std::int64_t SizeAfterUpload(const std::string& fpath) {
  base::Result<struct stat> info = base::Stat(fpath);
  if (!info.ok()) return 1;
  return static_cast<std::int64_t>(info.value().st_size);
}

// Marks an uploaded gzip file's encoding and prints the outcome; once more on failure.
void ModifyGzMetadata(Client& client, const std::string& bucket, const std::string& obsKey) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Result<SetObjectMetadataOutput> metaRet =
        client.SetObjectMetadata(SetObjectMetadataInput{bucket, obsKey});
    std::optional<SetObjectMetadataOutput> record;
    if (metaRet.ok()) record = metaRet.value();
    Println(FormatMetadataResult(record), metaRet.error());
    if (metaRet.ok()) return;
  }
}

}  // namespace

Error InitConfig() {
  base::Result<std::shared_ptr<Client>> client = createObsClient();
  if (!client.ok()) return client.error();
  _client = client.value();
  return Error();
}

UploadOutcome UploadFile(const std::string& fpath, const std::string& obsDir,
                         const std::string& name) {
  if (!_client) return {std::nullopt, Error(std::string(messages::kInitError))};
  std::shared_ptr<Client> client = _client;
  std::string bucket = SettingsFromEnvironment().bucket;
  std::string obsname = ObjectName(fpath, name);
  std::string obsKey = ObjectKey(obsDir, obsname);
  bool isGzFile = IsGzFile(fpath);

  PutFileInput input;
  input.Bucket = bucket;
  input.Key = obsKey;
  input.SourceFile = fpath;
  if (isGzFile) {
    input.ContentType = "text/plain";
    input.Metadata["Content-Encoding"] = "gzip";
  }

  // A bucket name that could move the request elsewhere fails each attempt as an empty
  // one does, before anything is sent.
  auto attempt = [&client, &input]() -> base::Result<PutFileOutput> {
    if (Error refused = CheckBucketName(input.Bucket)) return refused;
    return client->PutFile(input);
  };

  Println(messages::kWritingFile, fpath, messages::kWritingTo, obsKey);
  base::Result<PutFileOutput> first = attempt();
  if (!first.ok()) Println(messages::kUploadFailedTryAgain, first.error());
  bool isUploadOk = first.ok() && first.value().Base.StatusCode == 200;
  if (!isUploadOk) {
    base::Result<PutFileOutput> second = attempt();
    if (!second.ok()) {
      Println(messages::kUploadFailedTwice, fpath, second.error());
      return {std::nullopt, second.error()};
    }
    if (second.value().Base.StatusCode != 200) return {std::nullopt, Error()};
  }

  if (isGzFile) ModifyGzMetadata(*client, bucket, obsKey);

  OssType result;
  result.Url = ObjectAddress(client->endpoint(), bucket, obsKey);
  result.Size = SizeAfterUpload(fpath);
  result.Scheme = client->endpoint().scheme + ":";
  return {result, Error()};
}

}  // namespace uploader::obs
