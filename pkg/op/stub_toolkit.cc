// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

expr::Functions KubeExpressionFunctions(const Answers&) { return {}; }
zp::Result<bool> AskDeleteResource(const std::string&, const std::string&) { NotAvailableYet("confirmations"); }
zp::Result<bool> AskReplaceResource(const std::string&, const std::string&, const std::string&) { NotAvailableYet("confirmations"); }
zp::Result<bool> AskApplyPreviousRun(const std::string&) { NotAvailableYet("confirmations"); }
zp::Result<bool> AskStartCleaning() { NotAvailableYet("confirmations"); }

}  // namespace op
