// What runs in the cluster now: the installed custom resource (or a Helm release's values
// turned into one), the product version that runs, and the database password of a former Helm
// installation. Read with kubectl and helm; a failure ends the process.
#pragma once

#include <string>

#include "pkg/op/op_models.h"
#include "platform/errors/result.h"
#include "platform/semver/semver.h"
#include "yaml/value.h"

namespace op {

// The installed resource as a text-keyed mapping (a yaml::Value holding a Map), chosen by
// "UpgradeType": "operatorToOperator" reads the custom resource (without its cluster-managed
// fields unless `whole` is set), "helmToOperator" the release's values rewritten for the
// operator; any other type gives an empty mapping.
yaml::Value GetValues(const Answers& answers, bool whole);

// GetValues as YAML text, keys sorted. The error is always empty: failures end the process.
zp::Result<std::string> GetValuesForOperator(const Answers& answers, bool whole);

// A custom resource around the Helm values (GetValues), as YAML text, keys sorted. The
// infrastructure answers are not read.
zp::Result<std::string> GetValuesForHelm(const Answers& answers, const Answers& infraAnswers, bool whole);

// The product version that runs now: from the Helm release's chart or the operator image.
semver::Version getCurrentOperatorVersion(const Answers& answers);

// The database password of the installed Helm release, in clear text; never printed.
std::string getExistingPostgresPassword(const Answers& answers);

// ---- Pieces of the above, offered for tests and for the upgrade ----

// The Helm values rewritten for the operator when they hold "rabbitmq-ha"; unchanged otherwise.
void rewriteHelmValuesForOperator(yaml::Map& values);

// JSON text of a value (one blank per level) turned into YAML text with keys in sorted order.
zp::Result<std::string> jsonToYaml(const std::string& json);

// The version in a chart text such as "cendrix-deploy-24.1.3" for the server type.
zp::Result<semver::Version> chartVersion(const std::string& serverType, const std::string& chart);

// Name of the operator's controller-manager deployment for the server type and setup.
std::string operatorDeploymentName(const std::string& serverType, const std::string& k8sSetup);

}  // namespace op
