/*
 * Implements `zp wrapper`. It writes a shell and a batch script into the current folder plus a
 * configuration file in a subfolder. The scripts read that file for the tool version and base
 * address, download that build once into a per-version folder, and run it. All three files come
 * from one routine that renders version, base address and configuration name into a template and
 * writes it with a fixed mode; writeFiles stops at the first failure.
 */
#include "cmd/zp/cmd/wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "blueprintlib/pkg/util/status.h"
#include "cmd/zp/cmd/root.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/template/template.h"
#include "zp/build_settings.h"

namespace cmd {
namespace {

constexpr const char* kWrapperConfigName = "wrapper.conf";
// A relative path, so the folder is created under the process's current directory.
constexpr const char* kWrapperDir = ".kelvanor";
// Scripts are executable by everyone but writable only by the owner; the configuration is data.
constexpr unsigned kScriptMode = 0755;
constexpr unsigned kConfigMode = 0644;
constexpr unsigned kDirMode = 0755;

// The download goes over HTTPS only, also after redirects; a configured address of another
// scheme is refused.
constexpr const char* kShellScript = R"SH(#!/usr/bin/env bash
# Runs the zp version pinned in .kelvanor/{{.WrapperConfigName}}, downloading it on first use.

ZPW_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! source "${ZPW_DIR}/.kelvanor/{{.WrapperConfigName}}"; then
  echo "Could not read .kelvanor/{{.WrapperConfigName}}"
  exit 1
fi

WRAPPER_HOME="${HOME}/.kelvanor/wrapper/${CLI_VERSION}"

OS_NAME="$(uname -s)"
case "${OS_NAME}" in
  Darwin*) PLATFORM="darwin-amd64" ;;
  Linux*) PLATFORM="linux-amd64" ;;
  *)
    echo "Unsupported OS ${OS_NAME}"
    exit 1
    ;;
esac

if [ ! -d "${WRAPPER_HOME}" ]; then
  if ! mkdir -p "${WRAPPER_HOME}"; then
    echo "Could not create wrapper home at: ${WRAPPER_HOME}"
    exit 1
  fi
fi

ZP_BINARY="${WRAPPER_HOME}/zp"
if [ ! -f "${ZP_BINARY}" ]; then
  echo "Downloading zp binary to ${ZP_BINARY}"
  ZP_URL="${CLI_BASE_URL}/${CLI_VERSION}/${PLATFORM}/zp"
  case "${ZP_URL}" in
    https://*) ;;
    *)
      echo "Could not download zp binary from: ${ZP_URL}"
      exit 1
      ;;
  esac
  if ! curl --proto '=https' --proto-redir '=https' -f -L -s -S -o "${ZP_BINARY}.$$" "${ZP_URL}"; then
    echo "Could not download zp binary from: ${ZP_URL}"
    exit 1
  fi
  if ! chmod +x "${ZP_BINARY}.$$"; then
    echo "Could not make zp binary executable"
    exit 1
  fi
  if ! mv "${ZP_BINARY}.$$" "${ZP_BINARY}"; then
    echo "Could not move zp binary to home folder"
    exit 1
  fi
fi

exec "${ZP_BINARY}" "$@"
)SH";

constexpr const char* kBatchScript = R"BAT(@echo off
@if "%OS%"=="Windows_NT" setlocal

set ZPW_DIR=%~dp0
for /f "usebackq tokens=1,* delims==" %%a in ("%ZPW_DIR%.kelvanor\\{{.WrapperConfigName}}") do set %%a=%%~b

set WRAPPER_HOME=%LOCALAPPDATA%\\.kelvanor\\wrapper\\%CLI_VERSION%
if not exist "%WRAPPER_HOME%" mkdir "%WRAPPER_HOME%"
if %ERRORLEVEL% neq 0 exit /b %ERRORLEVEL%

set ZP_BINARY=%WRAPPER_HOME%\\zp.exe
if exist "%ZP_BINARY%" goto run

set ZP_URL=%CLI_BASE_URL%/%CLI_VERSION%/windows-amd64/zp.exe
if /i not "%ZP_URL:~0,8%"=="https://" (
  echo Refusing to download zp from a non-HTTPS address: %ZP_URL%
  exit /b 1
)
echo Downloading ZP binary v%CLI_VERSION%
set ZP_TMP=%ZP_BINARY%.%RANDOM%
powershell -NoProfile -Command "$ErrorActionPreference = 'Stop'; [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; (New-Object Net.WebClient).DownloadFile($env:ZP_URL, $env:ZP_TMP)"
if %ERRORLEVEL% neq 0 exit /b %ERRORLEVEL%
move /y "%ZP_TMP%" "%ZP_BINARY%" >nul
if %ERRORLEVEL% neq 0 exit /b %ERRORLEVEL%

:run
"%ZP_BINARY%" %*
exit /b %ERRORLEVEL%
)BAT";

// Two KEY="value" lines with no final newline. The shell script sources them, and the batch script
// splits each line at '=' with %%~b dropping the quotes.
constexpr const char* kConfigTemplate = "CLI_BASE_URL=\"{{.CliBaseUrl}}\"\nCLI_VERSION=\"{{.CliVersion}}\"";

// Builds "op path: " followed by the system's text for `err`, for example "chmod zpw: ...".
zp::Error ErrnoError(const char* op, const std::string& path, int err) {
  return format::Errorf("%s %s: %s", op, path, std::strerror(err));
}

}  // namespace

std::string WrapperBaseUrl() { return std::string(zp::build::kDownloadHost) + "/public/zp-cli"; }

zp::Status writeTemplateFile(const std::string& fileName, const std::string& templateText, const std::string& version,
                             const std::string& baseUrl, const std::string& configName, unsigned mode) {
  tmpl::Template t(fileName);
  if (zp::Status st = t.Parse(templateText); !st.ok()) return st;
  // The keys match the {{.CliVersion}}, {{.CliBaseUrl}} and {{.WrapperConfigName}} placeholders;
  // each template uses only some of them.
  yaml::Map data{{"CliVersion", version}, {"CliBaseUrl", baseUrl}, {"WrapperConfigName", configName}};
  auto text = t.Execute(yaml::Value(std::move(data)));
  if (!text.ok()) return text.error();
  auto file = files::OpenForWrite(fileName, mode);
  if (!file.ok()) return file.error();
  // An existing file keeps the mode it was created with; set ours explicitly.
  zp::Status st = ::fchmod(file->fd, mode) == 0 ? files::WriteAll(file->fd, *text, fileName)
                                                 : ErrnoError("chmod", fileName, errno);
  // The descriptor is closed on every path after a successful open. A close failure is reported
  // only when nothing failed before it, so the first error is the one returned.
  if (::close(file->fd) != 0 && st.ok()) st = ErrnoError("close", fileName, errno);
  return st;
}

// The batch script is written first; if it fails, the shell script is not written. Both get 0755.
zp::Status writeWrapperScripts(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  if (zp::Status st = writeTemplateFile("zpw.bat", kBatchScript, version, baseUrl, configName, kScriptMode); !st.ok()) {
    return st;
  }
  return writeTemplateFile("zpw", kShellScript, version, baseUrl, configName, kScriptMode);
}

zp::Status writeConfigFile(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  // A failure to create the folder shows as the failure to write the file in it.
  if (::mkdir(kWrapperDir, kDirMode) == 0) ::chmod(kWrapperDir, kDirMode);
  return writeTemplateFile(format::Sprintf("%s/%s", kWrapperDir, configName), kConfigTemplate, version, baseUrl,
                           configName, kConfigMode);
}

zp::Status writeFiles(const std::string& version, const std::string& baseUrl, const std::string& configName) {
  if (zp::Status st = writeWrapperScripts(version, baseUrl, configName); !st.ok()) return st;
  return writeConfigFile(version, baseUrl, configName);
}

void initWrapperCmd() {
  static cli::Command wrapper("wrapper", "Generate ZP wrapper", "Generate ZP wrapper files and configuration");
  wrapper.Run = [](cli::Command&, const std::vector<std::string>&) -> zp::Status {
    // The message has no newline; the Fatal text starts with "\n" to end that line.
    util::Verbose("Generating wrapper files... ");
    // The version is this binary's own CliVersion, so the generated scripts fetch the same version
    // as the tool that wrote them.
    if (zp::Status st = writeFiles(CliVersion, WrapperBaseUrl(), kWrapperConfigName); !st.ok()) {
      util::Fatal("\nError creating wrapper files: %s\n", st.error().message());
    }
    util::Verbose("done.\n");
    return {};
  };
  RootCmd().AddCommand(wrapper);
}

}  // namespace cmd
