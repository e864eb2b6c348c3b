// Small builders of cluster objects for the fake cluster state, and a zip reader, shared by the
// installer's unit and end-to-end tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zptest {

// An object of the kind in the namespace, with `extra` merged in at the top (spec, status, ...).
inline nlohmann::json KubeObject(const std::string& apiVersion, const std::string& kind, const std::string& name,
                                 const std::string& ns, const nlohmann::json& extra = {}) {
  nlohmann::json o = {{"apiVersion", apiVersion}, {"kind", kind}, {"metadata", {{"name", name}, {"namespace", ns}}}};
  if (extra.is_object()) o.update(extra);
  return o;
}

// A status whose one condition is true, as `kubectl wait --for condition=...` looks for.
inline nlohmann::json ReadyStatus(const std::string& condition) {
  return {{"status", {{"conditions", nlohmann::json::array({{{"type", condition}, {"status", "True"}}})}}}};
}

// The definition of the deployment server's custom resource "CendrixDeploy".
inline nlohmann::json DeployCrd() {
  return {{"apiVersion", "apiextensions.k8s.io/v1"},
          {"kind", "CustomResourceDefinition"},
          {"metadata", {{"name", "cendrixdeploys.zpd.cendrix.com"}}},
          {"spec",
           {{"group", "zpd.cendrix.com"},
            {"names", {{"kind", "CendrixDeploy"}, {"plural", "cendrixdeploys"}, {"singular", "cendrixdeploy"}}},
            {"scope", "Namespaced"},
            {"versions", nlohmann::json::array({{{"name", "v1alpha1"}}})}}}};
}

// The entry names of a zip file, read with libarchive, and their times when asked; "!" and the
// error when the file is no readable zip.
inline std::vector<std::string> ZipEntryNames(const std::filesystem::path& zip, std::vector<time_t>* times = nullptr) {
  std::vector<std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zip.c_str(), 4096) != ARCHIVE_OK) {
    out.push_back(std::string("!") + archive_error_string(a));
  } else {
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      out.push_back(archive_entry_pathname(e));
      if (times) times->push_back(archive_entry_mtime(e));
    }
    if (rc != ARCHIVE_EOF) out.push_back(std::string("!") + archive_error_string(a));
  }
  archive_read_free(a);
  return out;
}

}  // namespace zptest
