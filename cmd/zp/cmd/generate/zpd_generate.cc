/*
 * Holds the deploy-side generate subcommand and ContextForGenerate, which the release side uses as
 * well. Run loads the context, and GenerateSingleZPDDocument then prints the target file and
 * optional server path. It checks that a deploy server is configured, copies the flags into a
 * GenerateRequest and returns the status of the server's GenerateDoc. Flags bind into a
 * function-static ZpdFlags, so the values parsed are the ones Run reads.
 */
#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/generate/generate.h"
#include "pkg/zp/context_builder.h"
#include "pkg/zp/server.h"
#include "platform/config/config.h"

namespace generate {

zp::Context ContextForGenerate() {
  auto ctx = zp::BuildContext(config::Global(), nullptr, {}, nullptr, "");
  if (!ctx.ok()) util::Fatal("Error while reading configuration: %s\n", ctx.error().message());
  if (util::IsVerbose) ctx->PrintConfiguration();
  return std::move(*ctx);
}

zp::Status GenerateSingleZPDDocument(const zp::Context& ctx, const ZpdFlags& f) {
  if (!f.path.empty()) {
    util::Info("Generating definitions for path %s from Cendrix Deploy to %s\n", f.path, f.file);
  } else {
    util::Info("Generating definitions from Cendrix Deploy to %s\n", f.file);
  }
  // Checked after the Info line, so the announcement prints even when no request can be sent.
  if (!ctx.ZPDeploy) {
    return zp::Error("Cendrix Deploy is not configured: set its URL in the configuration or with --zp-deploy-url");
  }
  zp::GenerateRequest r;
  r.targetFile = f.file;
  // The path is query-escaped before it goes into the request.
  r.serverPath = repository::github::QueryEscape(f.path);
  r.override = f.override;
  // The --globalPermissions flag fills the request's general permissions field.
  r.permissions = f.globalPermissions;
  r.users = f.users;
  r.roles = f.roles;
  r.secrets = f.secrets;
  r.defaults = f.defaults;
  return ctx.ZPDeploy->GenerateDoc(r);
}

void initZpdGenerateCmd(cli::Command& parent) {
  static ZpdFlags flags;
  static cli::Command cmd("zp-deploy", "zp-deploy configuration generator",
                          "Generate as-code YAML file from data in Cendrix Deploy.");
  cmd.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    zp::Context ctx = ContextForGenerate();
    // A generation error ends the process; otherwise Run returns an empty status.
    if (auto s = GenerateSingleZPDDocument(ctx, flags); !s.ok()) {
      util::Fatal("Error while generating document: %s\n", s.error().message());
    }
    return {};
  };
  cli::FlagSet& fs = cmd.Flags();
  fs.String("file", "f", &flags.file, "", "Path of the file where the generated yaml file will be stored (required)");
  fs.String("path", "p", &flags.path, "", "Server path that will be used as root for generation");
  fs.Bool("override", "o", &flags.override, false, "Set to true to override the generated file");
  fs.Bool("globalPermissions", "g", &flags.globalPermissions, false, "Include global permissions");
  fs.Bool("users", "u", &flags.users, false, "Include users");
  fs.Bool("roles", "r", &flags.roles, false, "Include roles");
  fs.Bool("secrets", "s", &flags.secrets, false,
          "Generate a secrets.zpvals file that contains all secrets. (Requires ADMIN permissions)");
  fs.Bool("defaults", "d", &flags.defaults, false, "Include properties that have default values");
  (void)fs.MarkRequired("file");
  parent.AddCommand(cmd);
}

}  // namespace generate
