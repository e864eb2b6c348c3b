// A hostile or broken server: bodies that inflate or never end, and a server that accepts and
// never answers. Each exchange ends with an error instead of growing memory or waiting forever.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"

namespace http {
namespace {

// A loopback listener that answers one connection with raw bytes from `answer`, which gets the
// socket once the request's headers are in. Without an answer the connection is accepted by
// the system and never served.
class RawServer {
 public:
  using Answer = std::function<void(int fd)>;
  explicit RawServer(Answer answer = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (answer) thread_ = std::thread([this, answer] { Serve(answer); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Serve(const Answer& answer) {
    // Bounded wait for the one client.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    answer(c);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

la_ssize_t AppendTo(::archive*, void* user, const void* buf, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// A gzip body that inflates to a little more than `size` bytes: a tar stream holding one file
// of zeros, a few kilobytes per megabyte once compressed.
std::string GzipOfZeros(std::size_t size) {
  std::string out;
  ::archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, AppendTo, nullptr), ARCHIVE_OK);
  ::archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "zeros");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  archive_write_header(a, e);
  archive_entry_free(e);
  std::string zeros(1 << 20, '\0');
  for (std::size_t left = size; left > 0; left -= std::min(left, zeros.size())) {
    archive_write_data(a, zeros.data(), std::min(left, zeros.size()));
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

Client::Options Small() {
  Client::Options o;
  o.maxBodyBytes = 1 << 20;
  o.lowSpeedTime = std::chrono::seconds(1);
  return o;
}

TEST(HttpLimits, GzipBombStopsAtTheBodyLimit) {
  const std::string bomb = GzipOfZeros(64u << 20);
  ASSERT_LT(bomb.size(), 1u << 20);
  RawServer srv([&](int fd) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                    "\r\n\r\n" + bomb);
  });
  auto r = Client(Small()).Get(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Get \"" + srv.url() + "\": response body larger than 1048576 bytes");
}

TEST(HttpLimits, EndlessChunkedBodyStopsAtTheBodyLimit) {
  RawServer srv([](int fd) {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    // Far more than the limit, but bounded; the client hangs up long before.
    for (int i = 0; i < 1000 && SendAll(fd, chunk); ++i) {
    }
  });
  auto r = Client(Small()).Get(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Get \"" + srv.url() + "\": response body larger than 1048576 bytes");
}

TEST(HttpLimits, EndlessHeadersStopAtTheHeaderLimit) {
  RawServer srv([](int fd) {
    if (!SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
    const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    for (int i = 0; i < 100000 && SendAll(fd, line); ++i) {
    }
  });
  Client::Options o = Small();
  o.maxHeaderBytes = 64 << 10;
  auto r = Client(o).Get(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Get \"" + srv.url() + "\": response headers larger than 65536 bytes");
}

TEST(HttpLimits, SilentServerEndsAfterTheLowSpeedLimit) {
  RawServer srv;  // accepts (in the system's backlog) and never answers
  auto r = Client(Small()).Get(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Get \"" + srv.url() + "\": no progress for 1s");
}

TEST(HttpLimits, SignalStopsATransferAndEndsTheRun) {
  EXPECT_EXIT(
      {
        interrupt::Install();
        // The server takes the request, then the signal comes and no answer ever does.
        RawServer srv([](int fd) {
          kill(getpid(), SIGTERM);
          pollfd p{fd, POLLIN, 0};
          ::poll(&p, 1, 60000);
        });
        (void)Client().Get(srv.url());
      },
      ::testing::ExitedWithCode(143), "");
}

TEST(HttpLimits, BodiesUpToTheLimitArrive) {
  const std::string body(1 << 20, 'b');
  RawServer srv([&](int fd) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  auto r = Client(Small()).Get(srv.url());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, body);
}

}  // namespace
}  // namespace http
