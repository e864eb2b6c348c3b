/*
 * Holds the release-side generate subcommand. Run loads the context through ContextForGenerate,
 * rejects --path or --name given with an empty value, and calls GenerateSingleZPRDocument, ending
 * the process on its error. That function prints its target and refuses input that has no path, no
 * name and no content flag. It then checks that a release server is configured, copies each flag
 * into a GenerateRequest and returns the status of the server's GenerateDoc. Flags bind into a
 * function-static ZprFlags that the parser fills before Run.
 */
#include "blueprintlib/pkg/blueprint/repository/github/githost.h"
#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/generate/generate.h"
#include "pkg/zp/server.h"

namespace generate {

zp::Status GenerateSingleZPRDocument(const zp::Context& ctx, const ZprFlags& f) {
  if (!f.path.empty()) {
    util::Info("Generating definitions for path %s from Cendrix Release to %s\n", f.path, f.file);
  } else {
    util::Info("Generating definitions from Cendrix Release to %s\n", f.file);
  }
  // Every inclusion flag counts except override, secrets and defaults, which on their own do not
  // make a request valid.
  bool content = f.users || f.roles || f.environments || f.applications || f.templates || f.workflows ||
                 f.deliveryPatterns || f.dashboards || f.configurations || f.settings || f.permissions ||
                 f.riskProfiles || f.variables || f.notifications || f.calendar || f.triggers || f.folderVersioning;
  // Example: --file out.yaml --secrets alone has no path, name or content flag and gets this
  // error, while adding -u lets it through.
  if (f.path.empty() && f.name.empty() && !content) {
    return zp::Error(
        "not possible to generate a definition without a proper input. For more information please read help section");
  }
  // Input is checked first, so a bad request reports the input error even when no release server
  // is configured.
  if (!ctx.ZPRelease) {
    return zp::Error("Cendrix Release is not configured: set its URL in the configuration or with --zp-release-url");
  }
  zp::GenerateRequest r;
  r.targetFile = f.file;
  r.serverPath = repository::github::QueryEscape(f.path);
  r.override = f.override;
  // Here permissions comes from its own --permissions flag; the deploy command fills it from
  // --globalPermissions.
  r.permissions = f.permissions;
  r.users = f.users;
  r.roles = f.roles;
  r.environments = f.environments;
  r.applications = f.applications;
  r.secrets = f.secrets;
  r.defaults = f.defaults;
  // The name is query-escaped like the path and travels as ciName.
  r.ciName = repository::github::QueryEscape(f.name);
  r.templates = f.templates;
  r.workflows = f.workflows;
  r.deliveryPatterns = f.deliveryPatterns;
  r.dashboards = f.dashboards;
  r.configurations = f.configurations;
  r.settings = f.settings;
  r.riskProfiles = f.riskProfiles;
  r.variables = f.variables;
  r.notifications = f.notifications;
  r.calendar = f.calendar;
  r.triggers = f.triggers;
  r.folderVersioning = f.folderVersioning;
  return ctx.ZPRelease->GenerateDoc(r);
}

void initZprGenerateCmd(cli::Command& parent) {
  static ZprFlags flags;
  static cli::Command cmd("zp-release", "zp-release configuration generator",
                          "Generate as-code YAML file from data in Cendrix Release.");
  cmd.Run = [](cli::Command& self, const std::vector<std::string>&) -> zp::Status {
    zp::Context ctx = ContextForGenerate();
    // Changed tells an explicit empty value such as --path "" apart from an absent flag, and only
    // the explicit empty one is fatal. These checks come after the context load, so a
    // configuration error is reported first.
    if (self.Changed("path") && flags.path.empty()) util::Fatal("Path parameter cannot be empty\n");
    if (self.Changed("name") && flags.name.empty()) util::Fatal("Name parameter cannot be empty\n");
    if (auto s = GenerateSingleZPRDocument(ctx, flags); !s.ok()) {
      util::Fatal("Error while generating document: %s\n", s.error().message());
    }
    return {};
  };
  cli::FlagSet& fs = cmd.Flags();
  fs.String("file", "f", &flags.file, "", "Path of the file where the generated yaml file will be stored (required)");
  fs.String("path", "p", &flags.path, "", "Server path that will be used as root for generation");
  fs.String("name", "n", &flags.name, "", "Server entity name which will be used to search for definitions generation");
  // Several flags have no short form. Here -d means --dashboards, while on the deploy command it
  // means --defaults.
  fs.Bool("defaults", "", &flags.defaults, false, "Include properties that have default values");
  fs.Bool("override", "o", &flags.override, false, "Set to true to override the generated file");
  fs.Bool("users", "u", &flags.users, false, "Include users");
  fs.Bool("roles", "r", &flags.roles, false, "Include global roles");
  fs.Bool("secrets", "s", &flags.secrets, false,
          "Generate a secrets.zpvals file that contains all secrets. (Requires ADMIN permissions)");
  fs.Bool("environments", "e", &flags.environments, false, "Include environments");
  fs.Bool("applications", "a", &flags.applications, false, "Include applications");
  fs.Bool("templates", "t", &flags.templates, false, "Include templates");
  fs.Bool("workflows", "w", &flags.workflows, false, "Include workflows");
  fs.Bool("deliveryPatterns", "y", &flags.deliveryPatterns, false, "Include delivery patterns");
  fs.Bool("dashboards", "d", &flags.dashboards, false, "Include dashboards");
  fs.Bool("configurations", "c", &flags.configurations, false, "Include connection configurations");
  fs.Bool("settings", "", &flags.settings, false, "Include general settings");
  fs.Bool("permissions", "m", &flags.permissions, false, "Include permissions");
  fs.Bool("riskProfiles", "k", &flags.riskProfiles, false, "Include risk profiles");
  fs.Bool("variables", "b", &flags.variables, false, "Include variables");
  fs.Bool("notifications", "", &flags.notifications, false, "Include e-mail notification settings");
  fs.Bool("calendar", "", &flags.calendar, false, "Include blackout and special days from calendar");
  fs.Bool("triggers", "", &flags.triggers, false, "Include triggers");
  fs.Bool("folderVersioning", "", &flags.folderVersioning, false, "Include folder versioning configuration");
  (void)fs.MarkRequired("file");
  parent.AddCommand(cmd);
}

}  // namespace generate
