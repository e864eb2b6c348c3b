// Temporary stand-ins for the values of a running installation until they are merged.
#include "pkg/op/op_steps.h"
#include "pkg/op/op_values.h"

namespace op {
zp::Result<std::string> GetValuesForOperator(const Answers&, bool) { NotAvailableYet("values"); }
zp::Result<std::string> GetValuesForHelm(const Answers&, const Answers&, bool) { NotAvailableYet("values"); }
semver::Version getCurrentOperatorVersion(const Answers&) { NotAvailableYet("values"); }
std::string getExistingPostgresPassword(const Answers&) { NotAvailableYet("values"); }
}  // namespace op
