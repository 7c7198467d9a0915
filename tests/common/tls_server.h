// Test helper: the HTTPS server of tests/speech/tls_server.py on 127.0.0.1,
// with a fresh self-signed certificate. Needs PYTHON and TLS_SERVER_SCRIPT.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/common/eventually.h"
#include "tests/common/temp_home.h"
#include "tests/common/test_files.h"

namespace sorrelvane {

// The constructor makes the certificate, starts the server and returns once the port file exists,
// so url() can be used at once. The certificate, key and port all live in the object's own
// temporary folder.
class TlsServer {
 public:
  TlsServer() {
    const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                  " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                  file("key.pem") + " -out " + file("cert.pem") + " 2>/dev/null";
    // The command's error output is discarded, so the exit status is the only sign of failure.
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("cannot make a certificate");
    const std::string serve = std::string(PYTHON) + " " + TLS_SERVER_SCRIPT + " " + file("cert.pem") + " " +
                              file("key.pem") + " " + file("port");
    // Mode "w" makes this process hold the write end of the server's standard input, which stays
    // open as long as the server should run.
    server_ = ::popen(serve.c_str(), "w");
    if (!server_ || !eventually([this] { return std::filesystem::exists(file("port")); }, std::chrono::seconds(10))) {
      throw std::runtime_error("the TLS server did not start");
    }
  }
  ~TlsServer() {
    if (server_) ::pclose(server_);  // closing its input ends the server
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string file(const char* name) const { return (folder_.path() / name).string(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + read_text_file(file("port")) + path; }
  // A URL this server answers with a redirect to `location`.
  std::string redirect_url(int status, const std::string& location) const {
    // The location goes in without percent-encoding, so it must already be fit for a query value.
    return url("/redirect?status=" + std::to_string(status) + "&location=" + location);
  }
  std::string certificate() const { return read_text_file(file("cert.pem")); }

 private:
  // The destructor's body runs before members are destroyed, and pclose waits for the server to
  // exit, so the folder outlives the server.
  TempDir folder_{"sorrelvane-tls-"};
  FILE* server_ = nullptr;
};

}  // namespace sorrelvane
