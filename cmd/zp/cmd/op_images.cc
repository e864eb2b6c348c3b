// `kube images` and `op images`: list, pack and unpack the container images of an operator
// installation. They check their flags, call one operation and end the run through Fatal when
// it fails; no run context is built and no server contacted.
#include "cmd/zp/cmd/op_images.h"

#include <memory>
#include <string>
#include <vector>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "pkg/images/images.h"

namespace cmd {
namespace {

// Default of --registry on both list and pack.
constexpr const char* kDefaultRegistry = "docker.io";

// Ends with a newline followed by eight blanks; the test checks this ending.
constexpr const char* kListExample =
    "\n        # List all deploy images used by operator installation"
    "\n        zp kube images list --server-type deploy"
    "\n"
    "\n        # List all release images used by operator installation"
    "\n        zp kube images list --server-type release"
    "\n        ";

constexpr const char* kPackExample =
    "\n        # List and pack all deploy images"
    "\n        zp kube images pack --server-type deploy --output-package-file deploy-images.tar.gz"
    "\n"
    "\n        # List and pack all release images"
    "\n        zp kube images pack --server-type release --output-package-file release-images.tar.gz"
    "\n";

constexpr const char* kUnpackExample =
    "\n        # List all packed images and unpack them"
    "\n        zp kube images unpack --input-package-file deploy-images.tar.gz"
    "\n";

// "deploy" and "release" as the user may write them; empty for anything else.
std::string normaliseServerType(const std::string& given) {
  // The match is exact and case-sensitive, so "Release" and "" both give "".
  if (given == "deploy" || given == "zp-deploy") return "deploy";
  if (given == "release" || given == "zp-release") return "release";
  return "";
}

// Called for both list and pack with the same params->listImageParams, so both commands bind these
// fields.
void listFlags(cli::FlagSet& fs, images::ListImageParams& p) {
  fs.String("server-type", "s", &p.ServerType, "", "Server type, it can be 'deploy' or 'release'");
  fs.String("registry", "r", &p.Registry, kDefaultRegistry,
            "Operator image registry from where we will get the list of images");
  fs.String("image", "i", &p.ImageName, "", "Operator image from where we will get the list of images");
  fs.String("version", "V", &p.Version, "", "Operator image version from where we will get the list of images");
  fs.String("custom-resource", "c", &p.CustomResource, "",
            "Custom resource that will be used to render all images. Set the local path to the yaml file with "
            "operator custom resource");
  fs.String("local-repo", "l", &p.LocalPath, "",
            "Provide local folder path where blueprints are located. By default a remote repository is used.");
  fs.Bool("dev", "d", &p.CfgOverridden, false, "Enable dev mode, uses repository config from your local config instead");
  if (auto st = fs.MarkHidden("dev"); !st.ok()) util::Error("error setting images cmd flags: %s\n", st.error().message());
}

// Turns a body with no arguments into a command action that ignores the command and its positional
// arguments. It always returns an empty status, because the bodies end the process through Fatal
// on failure.
cli::Action run(std::function<void()> body) {
  return [body = std::move(body)](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    body();
    return {};
  };
}

}  // namespace

void initImagesCommand(cli::Command& images) {
  // Shared and captured by every action, so the fields the flags write into by pointer stay alive
  // after this function returns.
  auto params = std::make_shared<images::Params>();

  auto list = std::make_unique<cli::Command>(
      "list", "List all Docker images that are part of Deploy or Release operator installation",
      "\nTo list all Docker images use blueprints values as default values. It can list all images used by operator "
      "or just for specific installation type.\nThe command uses docker command to pull the operator image to gather "
      "the list of images.\n");
  list->Example = kListExample;
  list->Run = run([params] {
    // The action works on a copy, so normalising does not change the flag-bound field.
    images::ListImageParams p = params->listImageParams;
    p.ServerType = normaliseServerType(p.ServerType);
    if (p.ServerType.empty()) {
      util::Fatal(
          "Could not list all Docker images: use value for --server-type release or deploy, use --help for details\n");
    }
    if (auto r = images::ListImages(p, CliVersion, CliNightly, CliSnapshot); !r.ok()) {
      util::Fatal("Could not list all Docker images: %s\n", r.error().message());
    }
  });
  listFlags(list->Flags(), params->listImageParams);

  auto pack = std::make_unique<cli::Command>(
      "pack", "Pack images into tar.gz package file",
      "\nPack the list of images to the tar.gz package file.\nThe command uses docker command to save the images to "
      "the tar.gz file. In case the image is not available locally it will be pulled from the registry.\n");
  pack->Example = kPackExample;
  pack->Run = run([params] {
    images::ListImageParams p = params->listImageParams;
    // Checks run in order: empty server type, then a missing output file, then an unknown name.
    // For example, "--server-type Release -p x.tar.gz" gets past the first two checks and is
    // refused at the third.
    if (p.ServerType.empty()) {
      util::Fatal("Could not list all Docker images: use value for --server-type release or deploy\n");
    }
    const std::string& out = params->packImageParams.OutputPackageFile;
    if (out.empty()) {
      util::Fatal(
          "Could not list all Docker images: use value for --output-package-file filename for output package file\n");
    }
    // The same names as `list` accepts; any other value is refused before any work.
    p.ServerType = normaliseServerType(p.ServerType);
    if (p.ServerType.empty()) {
      util::Fatal("Could not list all Docker images: use value for --server-type release or deploy\n");
    }
    if (auto st = images::PackImagesFromList(out, p, CliVersion, CliNightly, CliSnapshot); !st.ok()) {
      util::Fatal("Error while packing Docker images: %s\n", st.error().message());
    }
  });
  listFlags(pack->Flags(), params->listImageParams);
  pack->Flags().String("output-package-file", "p", &params->packImageParams.OutputPackageFile, "",
                       "The output package file where the packed images will be saved");

  auto unpack = std::make_unique<cli::Command>(
      "unpack", "Unpack the tar.gz package with images into local docker",
      "\nUnpack is using input tar.gz package file and loads the images into local docker.\nThe comment uses docker "
      "command to load the images.\n");
  unpack->Example = kUnpackExample;
  // The input path goes to UnpackImages as given.
  unpack->Run = run([params] {
    if (auto st = images::UnpackImages(params->unpackImageParams.InputPackageFile); !st.ok()) {
      util::Fatal("Error while unpacking Docker images: %s\n", st.error().message());
    }
  });
  unpack->Flags().String("input-package-file", "u", &params->unpackImageParams.InputPackageFile, "",
                         "The input file from where the packed images are unpacked and loaded into local docker");

  // Added as list, pack, unpack; the test expects that order from Commands().
  images.AddCommand(std::move(list));
  images.AddCommand(std::move(pack));
  images.AddCommand(std::move(unpack));
}

}  // namespace cmd
