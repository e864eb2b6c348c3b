// `zp plugin deploy|release ...`: the plug-in manager of each server. The actions check their
// flags before any configuration is read or request sent.
#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/plugin/plugin.h"
#include "platform/format/format.h"

namespace cmd {
namespace {

// Parent of the per-product plugin commands. It is a function-local static built on the first
// call, so initPluginCmd and initPluginCommand attach to the same object.
cli::Command& PluginCmd() {
  static cli::Command plugin("plugin", "List and manage Cendrix Deploy and Release plugins.",
                             "\nInstall, upgrade or cancel installation Cendrix Deploy and Release plugins.\n");
  return plugin;
}

// Replaces every occurrence of `from`, resuming the search just past the inserted text so the
// replacement is never rescanned. For example, replacing "%s:type" by "deploy" in "zp plugin
// %s:type install" gives "zp plugin deploy install".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "\n" then entries of a comment line and a command line, indented by eight blanks, separated
// by an empty line; no final newline.
std::string examples(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // For example, entries {"# a","b"} and {"# c","d"} give "\n        # a\n        b\n\n        #
    // c\n        d".
    out += i == 0 ? "\n" : "\n\n";
    out += "        " + entries[i].first + "\n        " + entries[i].second;
  }
  return out;
}

using Action = cli::Action;

// Adapts a body with no arguments to a cli::Action that ignores the command and its arguments and
// always returns an ok status. The bodies report failures through util::Fatal instead of the
// returned status.
Action run(std::function<void()> body) {
  return [body = std::move(body)](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    body();
    return {};
  };
}

// Binds the four plugin coordinates into `p`, with the same names and shorthands for install and
// cancel-install. Repository and group default to the product's values, so the actions' checks
// find them empty only when the user passes an empty value; plugin and version start empty.
void commonFlags(cli::FlagSet& fs, plugin::CommonPluginParams& p, const std::string& repo, const std::string& group) {
  fs.String("repository", "r", &p.Repository, repo,
            format::Sprintf("The Nexus repository ID on which plugin is accessible (in case of 3rd party plugins it "
                            "should be __local__); for example, %s.",
                            repo));
  fs.String("group", "g", &p.Group, group,
            "The coordinates of plugin on the Nexus repository (in case of 3rd party plugins it should be __local__)");
  fs.String("plugin", "p", &p.Artifact, "", "The name of artifact on the Nexus repository.");
  fs.String("version", "V", &p.Version, "", "Plugin version.");
}

}  // namespace

// Hangs list, install, cancel-install and repository (with its own list and plugin-list) below
// `productCmd`, and attaches `productCmd` to the plugin command. `product` names the server in
// texts and selects the management object, `suffix` is the plugin file extension shown in help,
// and `repo` and `group` are flag defaults.
void initPluginCommand(cli::Command& productCmd, const std::string& product, const std::string& suffix,
                       const std::string& repo, const std::string& group) {
  PluginCmd().AddCommand(productCmd);
  // One parameter object per product. The flags write into its fields through raw pointers, and
  // each Run closure captures the shared pointer, which keeps those fields alive after this
  // function returns.
  auto params = std::make_shared<plugin::Params>();
  const std::string c = productCmd.Name();

  auto list = std::make_unique<cli::Command>("list", format::Sprintf("List %s plugins", product),
                                             format::Sprintf("\nList all %s plugins.\n", product));
  list->Example = examples({{"# List all plugins", format::Sprintf("zp plugin %s list", c)}});
  list->Run = run([product] {
    auto m = plugin::CreateManagement(CliVersion, product);
    if (auto r = m->List(); !r) util::Fatal("Error while listing plugins: %s\n", r.error().message());
  });

  auto install = std::make_unique<cli::Command>(
      "install", format::Sprintf("Install or update %s plugins", product),
      format::Sprintf("\nInstall or update %s plugins. It is doing installation if plugin is not already on %s, in "
                      "other way it is doing upgrade.\n",
                      product, product));
  std::string installExamples =
      examples({{"# Install plugin from default repository", "zp plugin %s:type install -p plugin-name -V 23.1.1"},
                {"# Install or update plugin from %s:suffix file",
                 "zp plugin %s:type install -f plugin-name-23.3.0.%s:suffix"},
                {"# Update plugin from %s:suffix file, it will fail if the plugin is not already installed",
                 "zp plugin %s:type install --update-only -f plugin-name-23.3.0.%s:suffix"},
                {"# Install or update plugin from %s:suffix file with existing plugin name (if exists)",
                 "zp plugin %s:type install -p plugin-name -f plugin-name-23.3.0.%s:suffix"}});
  // Both placeholders are substituted after the text is assembled. For the release command (name
  // "release", suffix "jar"), "-f plugin-name-23.3.0.%s:suffix" becomes "-f
  // plugin-name-23.3.0.jar".
  install->Example = replaceAll(replaceAll(installExamples, "%s:type", c), "%s:suffix", suffix);
  install->Run = run([product, params] {
    const plugin::InstallPluginParams& p = params->installPluginParams;
    // At least one source is required: a file, or an artifact name from a repository. Giving both
    // passes this check and goes to Install as is.
    if (p.FilePath.empty() && p.PluginParams.Artifact.empty()) {
      util::Fatal(
          "Use just: -p or --plugin to install from repository, or -f or --file to install the plugin from the file\n");
    }
    // Repository, group and version are checked only when no file is given. With -f, none of the
    // repository coordinates is required here.
    if (p.FilePath.empty()) {
      if (p.PluginParams.Repository.empty()) {
        util::Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
      }
      if (p.PluginParams.Group.empty()) util::Fatal("Use of -g or --group is mandatory to reference specific group\n");
      if (p.PluginParams.Version.empty()) {
        util::Fatal("Use of -V or --version is mandatory to reference specific plugin version\n");
      }
    }
    auto m = plugin::CreateManagement(CliVersion, product);
    // The --install-only and --update-only choices reach Install only inside `p`; this action does
    // not read them.
    if (auto r = m->Install(p); !r) util::Fatal("Error while installing plugin: %s\n", r.error().message());
  });
  // Install binds to installPluginParams, separate from the fields cancel-install uses. The two
  // commands therefore never see each other's values, even though their flag names are the same.
  commonFlags(install->Flags(), params->installPluginParams.PluginParams, repo, group);
  install->Flags().String("file", "f", &params->installPluginParams.FilePath, "",
                          format::Sprintf("Plugin filename, e.g. plugin-name-9.2.0.%s", suffix));
  install->Flags().Bool("install-only", "I", &params->installPluginParams.InstallOnly, false,
                        "Execute just installation part, if plugin was already installed, it will fail");
  install->Flags().Bool("update-only", "U", &params->installPluginParams.UpdateOnly, false,
                        "Execute just update part, if plugin was not installed, it will fail");

  auto cancel = std::make_unique<cli::Command>(
      "cancel-install", "Cancel install plugins that are in 'READY FOR INSTALL' status",
      format::Sprintf("\nCancel installation of %s plugins. It can only perform cancel installation to the plugins "
                      "which are in 'READY FOR INSTALL' status.\n",
                      product));
  cancel->Example = examples(
      {{"# Cancel installation plugin from default repository",
        format::Sprintf("zp plugin %s cancel-install -p plugin-name -V 23.1.1", c)},
       {"# Cancel installation plugin from default repository, without version",
        format::Sprintf("zp plugin %s cancel-install -p plugin-name", c)}});
  // There is no file option here: repository, group and plugin are all required, while the version
  // may stay empty, as the second example shows.
  cancel->Run = run([product, params] {
    const plugin::CommonPluginParams& p = params->uninstallPluginParams.PluginParams;
    if (p.Repository.empty()) util::Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
    if (p.Group.empty()) util::Fatal("Use of -g or --group is mandatory to reference specific group\n");
    if (p.Artifact.empty()) {
      util::Fatal(
          "Use of -p or --plugin is mandatory to reference specific plugin in case you are not installing the plugin "
          "from file\n");
    }
    auto m = plugin::CreateManagement(CliVersion, product);
    if (auto s = m->Uninstall(params->uninstallPluginParams); !s) {
      util::Fatal("Error while uninstalling plugins: %s\n", s.error().message());
    }
  });
  commonFlags(cancel->Flags(), params->uninstallPluginParams.PluginParams, repo, group);

  // A grouping command with no Run of its own. Its list and plugin-list subcommands are attached
  // only after it has been added to `productCmd`.
  auto repository = std::make_unique<cli::Command>("repository", "View repositories and plugins",
                                                   format::Sprintf("\nList %s plugin repositories and plugins.", product));
  auto repoList = std::make_unique<cli::Command>("list", format::Sprintf("List %s plugin repositories", product),
                                                 format::Sprintf("\nList %s plugin repositories.\n", product));
  repoList->Example = examples({{"# List plugin repositories", format::Sprintf("zp plugin %s repository list", c)}});
  repoList->Run = run([product] {
    auto m = plugin::CreateManagement(CliVersion, product);
    if (auto r = m->RepositoryList(); !r) util::Fatal("Error while listing repositories: %s\n", r.error().message());
  });
  auto repoPlugins = std::make_unique<cli::Command>(
      "plugin-list", format::Sprintf("List %s plugin repository plugins", product),
      format::Sprintf("\nList %s plugin repository plugins.\n", product));
  repoPlugins->Example =
      examples({{format::Sprintf("# List plugin repositories for repository %s", repo),
                 format::Sprintf("zp plugin %s repository plugin-list -r %s", c, repo)}});
  repoPlugins->Run = run([product, params] {
    // This repository flag defaults to empty, unlike install's, so plugin-list needs an explicit
    // -r. `repo` appears only as an example in the help text.
    if (params->repositoryPluginListParams.Repository.empty()) {
      util::Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
    }
    auto m = plugin::CreateManagement(CliVersion, product);
    if (auto r = m->RepositoryPluginList(params->repositoryPluginListParams); !r) {
      util::Fatal("Error while listing repository plugins: %s\n", r.error().message());
    }
  });
  repoPlugins->Flags().String(
      "repository", "r", &params->repositoryPluginListParams.Repository, "",
      format::Sprintf("The Nexus repository ID on which plugin is accessible (in case of 3rd party plugins it should be "
                      "__local__); for example, %s.",
                      repo));

  // Each unique_ptr is moved into the tree here, so every Example, Run and flag must already be
  // set on it. AddCommand returns the stored command, and the repository subcommands are added
  // through that reference because `repository` is moved-from.
  productCmd.AddCommand(std::move(list));
  productCmd.AddCommand(std::move(install));
  productCmd.AddCommand(std::move(cancel));
  cli::Command& repoCmd = productCmd.AddCommand(std::move(repository));
  repoCmd.AddCommand(std::move(repoList));
  repoCmd.AddCommand(std::move(repoPlugins));
}

// Each product command is a function-local static, so it exists for the whole run. The arguments
// give the product label, plugin file suffix, default repository and default group.
void initPluginCmd() {
  static cli::Command deploy("deploy", "List and manage Cendrix Deploy plugins.",
                             "\nInstall, upgrade or cancel installation Cendrix Deploy plugins.\n");
  static cli::Command release("release", "List and manage Cendrix Release plugins.",
                              "\nInstall, upgrade or cancel installation Cendrix Release plugins.\n");
  RootCmd().AddCommand(PluginCmd());
  initPluginCommand(deploy, "Deploy", "zpdp", "zpd-official", "com.kelvanor.plexano.plugins");
  initPluginCommand(release, "Release", "jar", "zpr-official", "com.kelvanor.zprelease.plugins");
}

}  // namespace cmd
