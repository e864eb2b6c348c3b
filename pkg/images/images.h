// The container images of an operator installation: listed by rendering the product chart
// inside the operator image, pulled and saved into one package file, and loaded from such a
// file into the local docker. Everything goes through the `docker` command on the search path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "platform/process/process.h"
#include "yaml/value.h"

namespace images {

struct ListImageParams {
  std::string ServerType;  // "deploy" or "release"
  std::string Registry;
  std::string ImageName;  // empty: "<repository owner>/<server type>-operator" from the version map
  std::string Version;    // empty: the operator tag from the version map
  std::string CustomResource;
  std::string LocalPath;
  bool CfgOverridden = false;
};

struct PackImageParams {
  std::string OutputPackageFile;
};

struct UnpackImageParams {
  std::string InputPackageFile;
};

// What one `images` command family binds its flags to.
struct Params {
  ListImageParams listImageParams;
  PackImageParams packImageParams;
  UnpackImageParams unpackImageParams;
};

// The sorted, unique images the chart renders, then the operator image; also printed.
// With a custom resource only the images of that resource, else those of every component.
zp::Result<std::vector<std::string>> ListImages(const ListImageParams& params, const std::string& cliVersion,
                                                const std::string& nightly, const std::string& snapshot);
zp::Result<std::vector<std::string>> ListAllImages(const ListImageParams& params, const std::string& cliVersion,
                                                   const std::string& nightly, const std::string& snapshot);
zp::Result<std::vector<std::string>> ListCrImages(const ListImageParams& params, const std::string& cliVersion,
                                                  const std::string& nightly, const std::string& snapshot);

// Lists, pulls every image and saves them all into the package file.
zp::Status PackImagesFromList(const std::string& outputPackageFile, const ListImageParams& params,
                              const std::string& cliVersion, const std::string& nightly, const std::string& snapshot);
// Lists the images a package file holds and loads it into the local docker.
zp::Status UnpackImages(const std::string& inputPackageFile);

// ---- Pieces, open for tests ----

// The fixed texts of a server type; empty for any other type.
std::string chartFolder(const std::string& serverType);
std::string allComponentsValues(const std::string& serverType);
std::string crHooksValues(const std::string& serverType);
std::string versionTemplate(const std::string& serverType);

// Fills an empty ImageName and Version from the version map.
zp::Status resolveMissingParams(ListImageParams& params, const yaml::Map& versions);

// The version template rendered with the map; keys it names that the map lacks render empty.
zp::Result<std::string> renderVersions(const std::string& serverType, const yaml::Map& versions);

// Renders the chart in the operator image with the values files (later ones win) and returns
// the images found, the operator image last.
// `afterDocker` runs as soon as the container run ends, whatever its outcome.
zp::Result<std::vector<std::string>> execHelm(const ListImageParams& params, const std::vector<std::string>& files,
                                              const std::function<void()>& afterDocker = {});
// Runs the helm command in the image with each file's folder mounted; keeps the output in a
// "helm-out-*.txt" file beside the files and returns it.
zp::Result<std::string> runHelmTemplateInContainer(const std::string& helmCommand,
                                                   const std::vector<std::string>& files, const std::string& image,
                                                   const std::function<void()>& afterDocker = {});

// A docker command with the arguments.
proc::Command dockerCommand(std::vector<std::string> args);

// Refuses a reference that docker would read as an option.
zp::Status checkImageReference(const std::string& image);

// Every text value of an "image" key in the rendered stream, sorted and unique.
zp::Result<std::vector<std::string>> findImageKeys(const std::string& output);
// The text after the first occurrence of the delimiter; the whole text when there is none.
std::string removeBeforeFirstDelimiter(const std::string& text, const std::string& delimiter);

// The image references of a package file's "index.json", in index order.
struct Index {
  struct Manifest {
    std::string ImageName;  // annotation "io.containerd.image.name"
  };
  std::vector<Manifest> Manifests;
};
// Reads the package file (a regular file only) as a plain tar stream up to its top-level
// "index.json". That entry is read whole into memory, so its size is bounded; the images
// themselves are never unpacked here (docker loads them).
inline constexpr std::size_t kIndexJsonLimit = std::size_t{64} << 20;
zp::Result<Index> extractIndexJsonFromTarGz(const std::string& packageFile, std::size_t indexLimit = kIndexJsonLimit);

}  // namespace images
