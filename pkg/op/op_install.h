// Preparing an install: the run's custom resource file (copied from its default, with the
// generated repository keystore and the names of a custom namespace) and the namespace.
#pragma once

#include <string>

#include "pkg/op/op_steps.h"

namespace op {

// The keystore's fixed settings; the passwords reach keytool only through its environment.
inline constexpr const char* kKeystoreFileName = "repository-keystore.jceks";
inline constexpr const char* kKeystoreAlias = "cbwyhdy-rfkgtyxap-qqx";

void createKeystore(const Answers& answers);
void cleanCreateKeystore(const std::string& keystorePath);
void createNamespace(const std::string& ns);

}  // namespace op
