// Initialize where something other than a tester answers on the resource (a
// web server on the port given, an SSH server): the text says that what
// answered is not the tester, quotes what it sent (bounded, its control
// characters written out) and says what to check, whichever way the answer
// reached the session.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

#include "ivic/ivic_test_support.h"
#include "mezt48.h"
#include "support/stream_link.h"

namespace mezt48::test {
namespace {

// A server on a loopback port that is no tester: it takes one connection,
// reads until what it received ends with `until`, sends `reply`, and then
// closes the connection (`hangUp`) or reads on until the session closes
// it. Every wait is bounded, so that a session that never comes or never
// asks fails the test rather than hang it.
class NotATester {
 public:
  NotATester(std::string until, std::string reply, bool hangUp)
      : thread_([this, until = std::move(until), reply = std::move(reply), hangUp] { Serve(until, reply, hangUp); }) {}
  ~NotATester() { thread_.join(); }
  const std::string& Resource() const { return link_.Resource(); }
  // The port, as the session's texts name it.
  std::string Port() const {
    const std::string_view host = "TCPIP::127.0.0.1::";
    return Resource().substr(host.size(), Resource().size() - host.size() - std::string_view("::SOCKET").size());
  }

 private:
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
  }
  void Serve(const std::string& until, const std::string& reply, bool hangUp) {
    if (!Readable(link_.Fd())) return;
    const int fd = accept(link_.Fd(), nullptr, nullptr);
    if (fd < 0) return;
    std::string received;
    char piece[256];
    ssize_t n = 0;
    while (!received.ends_with(until) && Readable(fd) && (n = read(fd, piece, sizeof piece)) > 0)
      received.append(piece, static_cast<std::size_t>(n));
    if (received.ends_with(until) && write(fd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) &&
        !hangUp) {
      while (Readable(fd) && read(fd, piece, sizeof piece) > 0) {
      }
    }
    close(fd);
  }

  StreamLink link_{StreamLink::kSocket};
  std::thread thread_;
};

constexpr const char* kCheck =
    "Check the resource name: the tester's address, and the port of its SCPI socket as the tester's LAN settings "
    "give it, not the port of another service on that address (such as a web interface on port 80).";
constexpr const char* kPage = "the start of a page of HTML or XML, as a web server sends";

struct NoInstrumentCase {
  const char* name;
  const char* options;  // QueryInstrStatus=true: "*CLS" and "*ESR?" go first; else "*IDN?"
  std::string until;    // what the server waits for
  std::string reply;
  bool hangUp;
  // The error record on session 0; "<port>" stands for the server's port.
  std::string record;
};

std::ostream& operator<<(std::ostream& os, const NoInstrumentCase& c) { return os << c.name; }

class NotTheTester : public ::testing::TestWithParam<NoInstrumentCase> {
 protected:
  RegistrySandbox registry_;  // no store or registry of the machine's is read
};

TEST_P(NotTheTester, InitializeSaysWhatAnsweredAndWhatToCheck) {
  const NoInstrumentCase& c = GetParam();
  std::string record = c.record;
  ViSession vi = 0;
  {
    NotATester server(c.until, c.reply, c.hangUp);
    for (std::size_t at; (at = record.find("<port>")) != std::string::npos;) record.replace(at, 6, server.Port());
    EXPECT_LT(mezt48_InitWithOptions(server.Resource().c_str(), VI_FALSE, VI_FALSE, c.options, &vi), VI_SUCCESS);
  }
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(ErrorRecord(VI_NULL), record);
}

const std::string kUnexpected = "0xBFFA0059|MelcaroZt48: Unexpected response from the instrument.\r\n";
const std::string kAnsweredTheStatusQuery =
    "What answered on TCPIP::127.0.0.1::<port>::SOCKET is not the tester: it answered \"*ESR?\" with '";
const std::string kInitializeFailed = " Initialize has failed and closed the session it opened.";

const NoInstrumentCase kCases[] = {
    {"WebServerAnswersTheStatusQuery", "QueryInstrStatus=true", "*ESR?\n",
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false,
     kUnexpected + kAnsweredTheStatusQuery +
         "HTTP/1.1 400 Bad Request', the status line of a web server's reply (HTTP). " + kCheck + kInitializeFailed},
    {"SshServerAnswersTheStatusQuery", "QueryInstrStatus=true", "*ESR?\n", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n",
     false,
     kUnexpected + kAnsweredTheStatusQuery + "SSH-2.0-OpenSSH_9.2p1 Debian-2', the greeting of an SSH server. " +
         kCheck + kInitializeFailed},
    // Quoted up to 64 characters, its control characters written out.
    {"ControlCharactersAndALongLineAreQuotedSafely", "QueryInstrStatus=true", "*ESR?\n",
     "HTTP/1.1 400 \x01\x1b[1m" + std::string(80, 'x') + "\r\n", false,
     kUnexpected + kAnsweredTheStatusQuery + "HTTP/1.1 400 \\x01\\x1B[1m" + std::string(46, 'x') +
         "', the status line of a web server's reply (HTTP). " + kCheck + kInitializeFailed},
    // The page comes where the identity would, and the server closes: the
    // session's text says what came.
    {"WebPageInsteadOfTheIdentityThenClosed", "", "*IDN?\n",
     "<!DOCTYPE html>\n<html><body>400 Bad Request</body></html>\n", true,
     "0x80000000|The connection to 127.0.0.1 port <port> was closed by the peer. What answered is not the tester: "
     "it sent '<!DOCTYPE html>', " +
         std::string(kPage) + ". " + kCheck},
    // The status query fails on such a server: not message 3, for no
    // instrument reported anything.
    {"ClosedInTheMiddleOfTheStatusReply", "QueryInstrStatus=true", "*ESR?\n", "<html>", true,
     kUnexpected +
         "The status query \"*ESR?\" after Initialize's exchange failed: The connection to 127.0.0.1 port <port> was "
         "closed by the peer in the middle of a reply. What answered is not the tester: it sent '<html>', " +
         kPage + ". " + kCheck + kInitializeFailed},
};

INSTANTIATE_TEST_SUITE_P(Servers, NotTheTester, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mezt48::test
