// The one error the library throws: what it is about (a path, an entry), why,
// and the system's error code where the system gave one.
//
//   catch (const tovrik::Error& e) { std::cerr << e.what() << '\n'; }  // "SUBJECT: REASON"
//
// The subject is a path as messages show it (UTF-8 on Windows), or an
// entry's name or "entry 3 (NAME)".
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace tovrik {

class Error : public std::runtime_error {
 public:
  // what() is "SUBJECT: REASON" (an entry's subject may be its empty name).
  Error(std::string subject, std::string reason, std::error_code code = {})
      : std::runtime_error(subject + ": " + reason),
        subject_(std::move(subject)),
        reason_(std::move(reason)),
        code_(code) {}
  // A failure the system reported: its message is the reason.
  Error(std::string subject, std::error_code code)
      : Error(std::move(subject), code.message(), code) {}

  [[nodiscard]] const std::string& subject() const { return subject_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] std::error_code code() const { return code_; }

 private:
  std::string subject_;
  std::string reason_;
  std::error_code code_;
};

}  // namespace tovrik
