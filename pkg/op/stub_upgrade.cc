// Placeholders until the step file exists; delete an entry when its function is built.
#include "pkg/op/op_steps.h"

namespace op {

void DoUpgrade(const Answers&, const Answers&, const OpParams&) { NotAvailableYet("upgrade"); }
void deletePreviousHelmInstall(const Answers&, const std::string&, const OpParams&) { NotAvailableYet("upgrade"); }

}  // namespace op
