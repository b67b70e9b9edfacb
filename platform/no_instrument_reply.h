// Lines that no tester sends, which tell that what answered on a resource
// is another kind of server (a wrong port or address): the tester answers
// every query in SCPI (numbers, keywords, strings in quotes, blocks after
// '#') and sends nothing unasked of these forms. Shared by the sessions'
// texts and the driver's, so that both name the sender and what to check in
// the same words.
#pragma once

#include <string_view>

namespace mezt48 {

// What sent `line` (the start of a line that came), as a text names it
// right after quoting the line: "the status line of a web server's reply
// (HTTP)", say; empty for a line that may be the tester's.
constexpr std::string_view NoInstrumentSender(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.starts_with("HTTP/")) return "the status line of a web server's reply (HTTP)";
  if (line.starts_with("<")) return "the start of a page of HTML or XML, as a web server sends";
  if (line.starts_with("SSH-")) return "the greeting of an SSH server";
  return {};
}

// What to check where such a server answered.
inline constexpr std::string_view kCheckTheResourceName =
    "Check the resource name: the tester's address, and the port of its SCPI socket as the tester's LAN settings "
    "give it, not the port of another service on that address (such as a web interface on port 80).";

}  // namespace mezt48
