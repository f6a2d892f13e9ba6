#include "utils/file.h"

namespace uploader::utils {

Result<Uploader> ReadConfig() { return Error("解析失败"); }
Result<App> ReadAppConfig() { return Error("解析失败"); }
Result<std::string> GetVersion() { return Error("没有版本信息"); }
Error WriteAppConfig(const App&, const std::string&) { return Error("写入配置文件出错"); }
Error WriteVersionDb(const Version&, const std::string&) { return Error("写入配置文件出错"); }

}  // namespace uploader::utils
