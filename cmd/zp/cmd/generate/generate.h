// `zp generate zp-deploy` and `zp generate zp-release`: ask a server for as-code YAML of its
// content and write it to the file that --file names.
#pragma once

#include <string>

#include "pkg/zp/context.h"
#include "platform/cli/command.h"
#include "platform/errors/result.h"

namespace generate {

// Add the two commands below `parent` ("generate").
void initZpdGenerateCmd(cli::Command& parent);
void initZprGenerateCmd(cli::Command& parent);

struct ZpdFlags {
  std::string file, path;
  bool override = false, globalPermissions = false, users = false, roles = false, secrets = false,
       defaults = false;
};

struct ZprFlags {
  std::string file, path, name;
  bool override = false, users = false, roles = false, environments = false, applications = false,
       secrets = false, defaults = false, templates = false, workflows = false, deliveryPatterns = false,
       dashboards = false, configurations = false, settings = false, permissions = false, riskProfiles = false,
       variables = false, notifications = false, calendar = false, triggers = false, folderVersioning = false;
};

zp::Status GenerateSingleZPDDocument(const zp::Context& ctx, const ZpdFlags& f);
zp::Status GenerateSingleZPRDocument(const zp::Context& ctx, const ZprFlags& f);

// The run context for a generate command; an unreadable configuration ends the run.
zp::Context ContextForGenerate();

}  // namespace generate
