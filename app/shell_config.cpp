#include "app/shell_config.h"

#include <cstddef>

#include "app/windows.h"

extern const unsigned char sorrelvane_index_html[];
extern const size_t sorrelvane_index_html_size;
extern const unsigned char sorrelvane_settings_html[];
extern const size_t sorrelvane_settings_html_size;
extern const unsigned char sorrelvane_icon_png[];
extern const size_t sorrelvane_icon_png_size;

namespace sorrelvane {

platform::ShellConfig sorrelvane_shell_config() {
  return {
      .identity =
          {
              .version = SORRELVANE_VERSION,
              .identifier = APP_IDENTIFIER,
          },
      .windows =
          {
              // A borderless transparent strip; the page draws its own shape
              // and shadow.
              {
                  .label = std::string(PILL_WINDOW),
                  .page = "index.html",
                  .title = "Sorrelvane",
                  .width = 360,
                  .height = 76,
                  .visible = true,
                  // The pill shows the state of a dictation going into another
                  // application, so it must never take the keyboard from it.
                  .focus = false,
                  .decorations = false,
                  .transparent = true,
                  .shadow = false,
                  .always_on_top = true,
                  .resizable = false,
                  .skip_taskbar = true,
                  .pill_surface = true,
              },
              // Preferences: an ordinary window, shown when asked for (and at
              // the first start), which takes the focus while it is open.
              {
                  .label = std::string(SETTINGS_WINDOW),
                  .page = "settings.html",
                  .title = "Sorrelvane Preferences",
                  .width = 800,
                  .height = 560,
                  .visible = false,
                  .close_hides = true,
              },
          },
      .assets = {{"/index.html", "text/html", {sorrelvane_index_html, sorrelvane_index_html_size}},
                 {"/settings.html", "text/html", {sorrelvane_settings_html, sorrelvane_settings_html_size}}},
      .icon_png = {sorrelvane_icon_png, sorrelvane_icon_png_size},
  };
}

}  // namespace sorrelvane
