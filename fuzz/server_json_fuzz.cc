// libFuzzer target: any text as the JSON body of a server answer: apply and error answers, plans,
// task states and the deployment summary walked over the task's blocks (each block's steps read
// from the same body). A body must be read or refused with an error, never crash or recurse
// without bound. Run with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/zp/deploy_task.h"
#include "pkg/zp/http_json.h"
#include "pkg/zp/http_server.h"

namespace {

// Answers every task and block request with the fuzzed body.
class SameBody : public zp::HTTPServer {
 public:
  explicit SameBody(const std::string& body) : body_(body) {}
  zp::Result<std::optional<zp::Changes>> ApplyYamlDoc(const std::string&, const std::string&,
                                                      const zp::SCMInfo*) override {
    return zp::Error("unused");
  }
  zp::Result<std::optional<zp::Changes>> ApplyYamlZip(const std::string&, const std::string&,
                                                      const zp::SCMInfo*) override {
    return zp::Error("unused");
  }
  zp::Status GenerateYamlDoc(const std::string&, const std::string&, bool) override { return zp::Error("unused"); }
  zp::Result<std::optional<models::PreviewResponse>> PreviewYamlDoc(const std::string&, const std::string&) override {
    return zp::Error("unused");
  }
  zp::Result<yaml::Map> TaskInfo(const std::string&) override {
    auto parsed = zp::wire::Parse(body_);
    if (!parsed.ok()) return parsed.error();
    if (!parsed->is_object()) return zp::Error("not an object");
    return zp::wire::ToValue(*parsed).AsMap();
  }

 private:
  const std::string& body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)zp::processAsCodeResponse(body);
  (void)zp::processPreviewResponse(body);
  http::Response answer;
  answer.status = 400;
  answer.body = body;
  (void)zp::formatAsCodeError(answer);
  SameBody transport(body);
  if (auto task = transport.TaskInfo("task"); task.ok()) (void)zp::getDeployTaskSummary(*task, "t", transport);
  return 0;
}
