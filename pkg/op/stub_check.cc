// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

void DoCheck(const Answers&, const OpParams&) { NotAvailableYet("check"); }
void DoWait(const Answers&, const OpParams&) { NotAvailableYet("wait"); }
std::string stsReleaseServerName(const std::string&, const std::string&) { NotAvailableYet("wait"); }
std::string stsDeployCcName(const std::string&, const std::string&) { NotAvailableYet("wait"); }
std::string stsDeployMasterName(const std::string&, const std::string&) { NotAvailableYet("wait"); }
std::string stsDeployWorkerName(const std::string&, const std::string&) { NotAvailableYet("wait"); }

}  // namespace op
