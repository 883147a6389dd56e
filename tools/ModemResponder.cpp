#include "ModemResponder.h"

#include <cctype>

namespace {

// Longer lines are refused with ERROR, as a module's command buffer would.
constexpr size_t MaxLine = 512;

// An information or result text between CR LF pairs; its own lines end in CR LF.
std::string Line(const std::string& text) { return "\r\n" + text + "\r\n"; }
const std::string Ok = Line("OK");
const std::string Error = Line("ERROR");

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ModemResponder::Answer(const std::string& command, bool* delayed) {
  if (delayed != nullptr) *delayed = false;
  const std::string c = Upper(command);
  if (c.rfind("AT", 0) != 0) return Error;
  const std::string body = c.substr(2);
  if (body.empty()) return Ok;
  if (body == "I") return Line("DoruvUra simulated GSM module\r\nModel SM-1, revision 1.0") + Ok;
  if (body == "+CSQ") return Line("+CSQ: 21,0") + Ok;
  if (body == "+CREG?") return Line("+CREG: 0,1") + Ok;
  if (body == "+COPS?") return Line("+COPS: 0,0,\"Sim Mobile\"") + Ok;
  if (body == "+COPS=?") {
    if (delayed != nullptr) *delayed = true;
    return Line("+COPS: (2,\"Sim Mobile\",\"SimMob\",\"00101\"),(1,\"Test Net\",\"TestNet\",\"00102\"),,"
                "(0,1,2,3,4),(0,1,2)") +
           Ok;
  }
  if (body == "+CNUM") return Line("+CNUM: \"\",\"+15555550100\",145") + Ok;
  if (body == "+CGSN") return Line("001010001234564") + Ok;
  if (body == "+CGMR") return Line("SM1R01A01") + Ok;
  return Error;
}

std::string ModemResponder::Receive(std::string_view bytes, Millis now) {
  // Echo first, byte for byte, as a module with echo on does.
  std::string out(bytes);
  for (char ch : bytes) {
    if (ch == '\r') {
      if (OnCommand) OnCommand(line_ + '\r');
      waiting_.push_back(lineTooLong_ ? std::string(MaxLine + 1, 'X') : line_);
      line_.clear();
      lineTooLong_ = false;
    } else if (ch == '\n') {
      // A line feed after the carriage return ends nothing.
    } else if (ch == '\b' || ch == 0x7F) {
      if (!line_.empty()) line_.pop_back();
    } else if (line_.size() < MaxLine) {
      line_.push_back(ch);
    } else {
      lineTooLong_ = true;
    }
  }
  return out + Run(now);
}

std::string ModemResponder::Poll(Millis now) { return Run(now); }

std::optional<ModemResponder::Millis> ModemResponder::NextDue() const { return due_; }

std::string ModemResponder::Run(Millis now) {
  std::string out;
  while (!waiting_.empty()) {
    const std::string& command = waiting_.front();
    if (command.empty()) {  // a bare carriage return is no command
      waiting_.pop_front();
      continue;
    }
    bool delayed = false;
    const std::string answer = command.size() > MaxLine ? Error : Answer(command, &delayed);
    if (delayed) {
      if (!due_) due_ = now + searchDelay_;
      if (now < *due_) break;
      due_.reset();
    }
    out += answer;
    waiting_.pop_front();
  }
  return out;
}
