// Download of generated definitions: the server answers with a zip archive holding
// "index.yaml" and possibly further files; they are unpacked beside the target file and
// "index.yaml" becomes the target.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pkg/zp/http_server.h"
#include "platform/format/format.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

Status checkForEmptyFile(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec && st.type() == fs::file_type::not_found) return Status::Ok();
  if (!ec && !fs::exists(st)) return Status::Ok();
  return format::Errorf("file `%s` already exists. Use -o flag to overwrite it.", path.string());
}

// An entry name that stays inside the target folder, or an error.
Result<fs::path> entryPath(const std::string& name) {
  fs::path p(name);
  if (name.empty() || p.is_absolute()) return format::Errorf("archive entry %q is not allowed", name);
  for (const auto& part : p) {
    if (part == "..") return format::Errorf("archive entry %q is not allowed", name);
  }
  return p.lexically_normal();
}

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

Result<Reader*> openZip(Reader& r, const std::string& file) {
  archive_read_support_format_zip(r.a);
  if (archive_read_open_filename(r.a, file.c_str(), 10240) != ARCHIVE_OK) {
    return Error(format::Sprintf("zip: %s", archive_error_string(r.a) ? archive_error_string(r.a) : "not a valid zip file"));
  }
  return &r;
}

struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

}  // namespace

Status SimpleHTTPServer::GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery,
                                         bool override) {
  if (!override) {
    if (auto s = checkForEmptyFile(targetFile); !s) return s;
  }
  auto answer = doRequest("GET", pathWithQuery, {});
  if (!answer) return answer.error();

  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/tempArchiveXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return format::Errorf("cannot create temporary file: %s", std::string(std::strerror(errno)));
  TempFile temp{pattern};
  {
    const std::string& body = answer->body;
    size_t done = 0;
    while (done < body.size()) {
      ssize_t n = ::write(fd, body.data() + done, body.size() - done);
      if (n <= 0) {
        ::close(fd);
        return format::Errorf("write %s: %s", temp.path, std::string(std::strerror(errno)));
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  fs::path target = fs::absolute(targetFile);
  fs::path folder = target.parent_path();

  // Every entry is checked before anything is written.
  {
    Reader r;
    if (auto o = openZip(r, temp.path); !o) return o.error();
    archive_entry* e = nullptr;
    while (archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
      std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
      auto rel = entryPath(name);
      if (!rel) return rel.error();
      if (archive_entry_filetype(e) == AE_IFLNK) return format::Errorf("archive entry %q is a link", name);
      if (!override && *rel != ".") {
        if (auto s = checkForEmptyFile(folder / *rel); !s) return s;
      }
    }
  }

  Reader r;
  if (auto o = openZip(r, temp.path); !o) return o.error();
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    fs::path out = folder / *entryPath(archive_entry_pathname(e));
    std::error_code ec;
    if (archive_entry_filetype(e) == AE_IFDIR) {
      fs::create_directories(out, ec);
      if (ec) return format::Errorf("mkdir %s: %s", out.string(), ec.message());
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) return format::Errorf("open %s: cannot create the file", out.string());
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int d;
    while ((d = archive_read_data_block(r.a, &buf, &size, &offset)) == ARCHIVE_OK) {
      file.write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
    }
    if (d != ARCHIVE_EOF) return format::Errorf("zip: %s", archive_error_string(r.a));
    if (!file) return format::Errorf("write %s: failed", out.string());
  }
  if (rc != ARCHIVE_EOF) return format::Errorf("zip: %s", archive_error_string(r.a));

  fs::path index = folder / "index.yaml";
  if (target != index) {
    // Read whole first, so a target named like the extracted file is never truncated before use.
    std::ifstream in(index, std::ios::binary);
    if (!in) return format::Errorf("open %s: no such file or directory", index.string());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream outFile(target, std::ios::binary | std::ios::trunc);
    if (!outFile) return format::Errorf("open %s: cannot create the file", target.string());
    outFile << content;
    if (!outFile) return format::Errorf("write %s: failed", target.string());
    outFile.close();
    std::error_code ec;
    fs::remove(index, ec);
  }
  return Status::Ok();
}

}  // namespace zp
