// The companion page's files, built into the program.
#pragma once

#include <span>
#include <string_view>

namespace sorrelvane::service {

struct PageFile {
  std::string_view path;  // "/", "/app.js", "/style.css"
  std::string_view content_type;
  std::string_view body;
};

// Every file of the page, for the server to route.
std::span<const PageFile> page_files();

// What the page may load: its own script and style, requests to its own
// origin, nothing else; no frames, forms or inline code.
inline constexpr std::string_view PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

}  // namespace sorrelvane::service
