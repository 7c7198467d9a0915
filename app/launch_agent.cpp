/*
 * Assembles the agent's XML as one string, escaping the label and each program argument on the way
 * in.
 */
#include "app/launch_agent.h"

#include <vector>

namespace sorrelvane {
namespace {

std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source text, so the ampersand that an escape adds is not escaped again.
  // Bytes of multi-byte characters pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A bundle gives two arguments, any other program one. Each gets its own string element, so a path
// with spaces needs no quoting.
std::vector<std::string> program_arguments(const std::filesystem::path& program) {
  if (program.extension() == ".app") return {"/usr/bin/open", program.string()};
  return {program.string()};
}

}  // namespace

std::string launch_agent_plist(std::string_view label, const std::filesystem::path& program) {
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>" + xml_escaped(label) + "</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n";
  for (const auto& argument : program_arguments(program)) plist += "    <string>" + xml_escaped(argument) + "</string>\n";
  plist +=
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "</dict>\n"
      "</plist>\n";
  return plist;
}

}  // namespace sorrelvane
