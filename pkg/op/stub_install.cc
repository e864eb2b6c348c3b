// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

// Every function in this list hands a step label to NotAvailableYet: ApplyFilesToCluster passes
// apply, CleanResources passes clean, and each of the remaining ones passes install, whatever
// arguments it receives.
AppliedNames ApplyFilesToCluster(const Answers&, const OpParams&) { NotAvailableYet("apply"); }
zp::Status CleanResources(const Answers&, const OpParams&) { NotAvailableYet("clean"); }
void UpdateCrNames(const Answers&, const std::string&, bool) { NotAvailableYet("install"); }
void DoInstall(const Answers&) { NotAvailableYet("install"); }
void helmInstallStatus(const Answers&, const std::string&, const std::string&, uint64_t) { NotAvailableYet("install"); }
void CopyCRFileTo(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) { NotAvailableYet("install"); }
zp::Status CreateCRFile(const std::string&, const std::string&, const std::string&, const std::string&) { NotAvailableYet("install"); }
void RenameCRFileTo(const std::string&, const std::string&, const std::string&, const std::string&) { NotAvailableYet("install"); }
void DeleteFile(const std::string&, bool) { NotAvailableYet("install"); }

}  // namespace op
