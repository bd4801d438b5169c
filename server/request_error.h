// The one refusal of the server: whatever refuses a request (the route table, a handler, the
// account service) throws it, and the route table answers it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace server {

// Becomes an answer with this status and a body {"error": message}; `retryAfter` (seconds,
// 0: none) adds a Retry-After header.
class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& message, std::int64_t retryAfter = 0)
      : std::runtime_error(message), status(status), retryAfter(retryAfter) {}
  int status;
  std::int64_t retryAfter;
};

}  // namespace server
