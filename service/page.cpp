/*
 * Presents the page's HTML, script and style, linked in as byte arrays, as a table of path,
 * content type and body.
 */
#include "service/page.h"

#include <cstddef>

// The arrays have no bound in these declarations, so sizeof cannot be used and each size is a
// symbol of its own.
extern const unsigned char sorrelvane_service_index_html[];
extern const size_t sorrelvane_service_index_html_size;
extern const unsigned char sorrelvane_service_app_js[];
extern const size_t sorrelvane_service_app_js_size;
extern const unsigned char sorrelvane_service_style_css[];
extern const size_t sorrelvane_service_style_css_size;

namespace sorrelvane::service {
namespace {

std::string_view embedded(const unsigned char* bytes, size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::span<const PageFile> page_files() {
  // Static, because the returned span points at this table.
  static const PageFile files[] = {
      {"/", "text/html; charset=utf-8", embedded(sorrelvane_service_index_html, sorrelvane_service_index_html_size)},
      {"/app.js", "text/javascript; charset=utf-8",
       embedded(sorrelvane_service_app_js, sorrelvane_service_app_js_size)},
      {"/style.css", "text/css; charset=utf-8",
       embedded(sorrelvane_service_style_css, sorrelvane_service_style_css_size)},
  };
  return files;
}

}  // namespace sorrelvane::service
