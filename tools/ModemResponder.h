#pragma once
// What the simulated modem answers: a GSM module with echo on and verbose result
// codes. Bytes come in as they arrive; a command is the line up to its carriage
// return. Each command is answered in turn; the operator search answers after a
// delay, and commands that arrive meanwhile wait for it.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class ModemResponder {
 public:
  using Millis = int64_t;  // a monotonic clock in milliseconds

  explicit ModemResponder(Millis operatorSearchDelay) : searchDelay_(operatorSearchDelay) {}

  // Told of every command line as received, its carriage return included.
  std::function<void(const std::string& line)> OnCommand;

  // The bytes received at `now`; returns what to send back now.
  std::string Receive(std::string_view bytes, Millis now);
  // Returns what has become due by `now`.
  std::string Poll(Millis now);
  // When the next delayed answer is due, if one waits.
  std::optional<Millis> NextDue() const;

  // The answer to one command (without its carriage return), and whether it comes
  // only after the operator search delay.
  static std::string Answer(const std::string& command, bool* delayed);

 private:
  std::string Run(Millis now);

  Millis searchDelay_;
  std::string line_;
  bool lineTooLong_ = false;
  std::deque<std::string> waiting_;  // complete commands not answered yet
  std::optional<Millis> due_;        // the delayed answer of waiting_.front()
};
