// The server's mail: the text of a mail (headers that no address or subject can add to),
// the outbox of private whole files, and delivery to an SMTP relay on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "server/mail.h"
#include "tests/support/test_world.h"

namespace {

// Checks a mail at three stages: the text FormatMail builds, the files the outbox mailer writes,
// and the lines the SMTP mailer sends. For the last, LoopbackRelay plays the other side on a
// thread of its own: it answers one connection line by line and records what it reads. A test
// takes the port first, sends, and then asks for the transcript, which joins the thread. That join
// is what makes the recorded string readable without a lock.
TEST(MailText, HeadersStayOnTheirLinesAndTheSubjectIsEncoded) {
  std::string text = server::FormatMail(
      {"ana@label.com\r\nBcc: eve@evil.example", "Réinitialisez\nX-Evil: 1", "line one\nline two\n.\nend"},
      "Tumblefern <no-reply@localhost>");
  size_t headersEnd = text.find("\r\n\r\n");
  ASSERT_NE(headersEnd, std::string::npos);
  // The 2 keeps the last header's own line end in the slice, so a search ending in "\r\n" also
  // finds a header that stands last.
  std::string headers = text.substr(0, headersEnd + 2);
  EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(headers.find("\r\nX-Evil:"), std::string::npos);
  // CR and LF each became a blank, hence the two before "Bcc:". The words stay, but as part of the
  // To line.
  EXPECT_NE(headers.find("To: ana@label.com  Bcc: eve@evil.example\r\n"), std::string::npos);
  EXPECT_NE(headers.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(headers.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  // The lone "." is not doubled here: that belongs to the SMTP transfer, tested below. The last
  // line gets the line end it lacked.
  EXPECT_EQ(text.substr(headersEnd + 4), "line one\r\nline two\r\n.\r\nend\r\n");
}

TEST(Outbox, EachMailIsAPrivateWholeFile) {
  auto dir = test_support::MakeTempDir("outbox");
  {
    auto mailer = server::MakeOutboxMailer(dir / "outbox", "no-reply@localhost");
    mailer->Send({"ana@label.com", "Hello", "first"});
    mailer->Send({"bob@label.com", "Hello", "second"});
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "outbox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "outbox")) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".eml");
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Two mails to one directory must give two files: a shared name, or a leftover beside them,
  // would change the count.
  EXPECT_EQ(files, 2);
  std::filesystem::remove_all(dir);
}

// A relay on loopback that takes one mail and keeps the conversation.
class LoopbackRelay {
 public:
  LoopbackRelay() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back. Listening
    // starts before the thread does, so a client may connect before accept is reached.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no loopback port for the relay");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the descriptor is closed only after the thread that uses it has ended.
  // After Transcript there is nothing left to join.
  ~LoopbackRelay() {
    shutdown(fd_, SHUT_RDWR);  // wakes a relay still waiting for its connection
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // What the client sent, once the relay has said goodbye.
  std::string Transcript() {
    // May be called once: a second join on the same thread would throw.
    thread_.join();
    return transcript_;
  }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](const std::string& s) { (void)!write(c, s.data(), s.size()); };
    say("220 relay.localhost ready\r\n");
    std::string buf;
    bool inData = false;
    char chunk[4096];
    while (true) {
      ssize_t n = read(c, chunk, sizeof chunk);
      if (n <= 0) break;
      // A read may end in the middle of a line, so the rest waits in the buffer for the next one.
      buf.append(chunk, static_cast<size_t>(n));
      size_t eol;
      while ((eol = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        transcript_ += line + "\n";
        // Between DATA and the lone "." each line is mail text, even one that looks like a
        // command.
        if (inData) {
          if (line == ".") {
            inData = false;
            say("250 queued\r\n");
          }
        } else if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) {
          say("250 relay.localhost\r\n");
        } else if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) {
          say("250 ok\r\n");
        } else if (line == "DATA") {
          inData = true;
          say("354 go on\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
          close(c);
          return;
        } else {
          say("500 what\r\n");
        }
      }
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string transcript_;
  std::thread thread_;
};

TEST(SmtpMailer, DeliversToTheRelayWithSenderRecipientAndText) {
  LoopbackRelay relay;
  server::SmtpSettings s;
  s.url = "smtp://127.0.0.1:" + std::to_string(relay.port());
  s.from = "no-reply@localhost";
  server::MakeSmtpMailer(s)->Send({"ana@label.com", "Reset", "Open this link:\nhttps://x/y\n.leading dot"});
  const std::string t = relay.Transcript();
  EXPECT_NE(t.find("MAIL FROM:<no-reply@localhost>"), std::string::npos) << t;
  EXPECT_NE(t.find("RCPT TO:<ana@label.com>"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: Reset\n"), std::string::npos) << t;
  EXPECT_NE(t.find("https://x/y\n..leading dot\n"), std::string::npos) << "dot-stuffed once, on the wire";
}

TEST(SmtpMailer, ARelayThatIsNotThereIsAReadableFailure) {
  int port;
  {
    // Its destructor runs at the closing brace, so nothing listens on the port when the mail is
    // sent.
    LoopbackRelay gone;  // a loopback port that was free a moment ago, closed again
    port = gone.port();
  }
  server::SmtpSettings s;
  s.url = "smtp://127.0.0.1:" + std::to_string(port);
  s.from = "no-reply@localhost";
  EXPECT_THROW(server::MakeSmtpMailer(s)->Send({"ana@label.com", "Reset", "x"}), std::runtime_error);
}

}  // namespace
