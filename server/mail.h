// Outgoing mail of the server: the password-reset mails. By default each mail is written
// as one RFC 5322 file into the outbox folder of the data folder (mode 0600, for the
// operator's own mail system or for reading by hand); with a relay configured, it goes out
// through SMTP (libcurl, STARTTLS required unless the relay is on loopback).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace server {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;  // plain text, UTF-8
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Sends or files one mail. Throws with a readable reason when it cannot.
  virtual void Send(const Mail& mail) = 0;
};

struct SmtpSettings {
  std::string url;             // smtp://host:port or smtps://host:port
  std::string from;            // the sender's address
  std::string user, password;  // optional login
};

// Sends through `inner` on a worker thread of its own, in order, so that a request never
// waits for (or is timed by) the mail; a failed send is reported through `onError`. The
// queue is drained before the mailer goes away.
std::unique_ptr<Mailer> MakeQueuedMailer(std::unique_ptr<Mailer> inner,
                                         std::function<void(const std::string&)> onError);

// Files mails into `folder` (created with mode 0700 when missing).
std::unique_ptr<Mailer> MakeOutboxMailer(std::filesystem::path folder, std::string from);
std::unique_ptr<Mailer> MakeSmtpMailer(SmtpSettings settings);

// The mail as RFC 5322 text: headers (the subject encoded for UTF-8), a blank line, the body
// with CRLF line ends.
std::string FormatMail(const Mail& mail, const std::string& from);

}  // namespace server
