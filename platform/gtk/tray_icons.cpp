#include "platform/gtk/tray_icons.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/files.h"

namespace sorrelvane::gtk {
namespace {

// The sizes tray hosts ask for; each is drawn on its own pixel grid.
constexpr int ICON_SIZES[] = {16, 22, 24, 32};
constexpr int FLAT_ICON_SIZE = 32;

struct Colour {
  double r, g, b;
};
constexpr Colour INK{0x21 / 255.0, 0x1c / 255.0, 0x14 / 255.0};
constexpr Colour PAPER{0xf4 / 255.0, 0xf0 / 255.0, 0xe6 / 255.0};
constexpr Colour ACCENT{0xb2 / 255.0, 0x3c / 255.0, 0x1f / 255.0};
// Hosts recolour symbolic icons; this grey is the convention they look for.
constexpr Colour SYMBOLIC{0xbe / 255.0, 0xbe / 255.0, 0xbe / 255.0};

struct IconLook {
  const char* name;
  bool symbolic;
  bool recording;
};
constexpr IconLook ICON_LOOKS[] = {
    {TRAY_ICON_NAME, false, false},
    {TRAY_RECORDING_ICON_NAME, false, true},
    {"sorrelvane-tray-symbolic", true, false},
    {"sorrelvane-tray-recording-symbolic", true, true},
};

void rounded_square(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Five bars of a sound wave, centred, as tall as `height` at the middle.
void wave_bars(cairo_t* cr, double size, double height) {
  constexpr double HEIGHTS[] = {0.4, 0.7, 1.0, 0.7, 0.4};
  const double bar = std::max(2.0, std::round(size / 8));
  const double gap = std::max(1.0, std::floor((size * 0.8 - 5 * bar) / 4));
  const double left = std::round((size - (5 * bar + 4 * gap)) / 2);
  for (int i = 0; i < 5; ++i) {
    const double h = std::max(bar, std::round(height * HEIGHTS[i]));
    cairo_rectangle(cr, left + i * (bar + gap), std::round((size - h) / 2), bar, h);
  }
}

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The colour icons are a filled rounded square (ink, or the accent while
// recording) with the wave cut in paper colour. The symbolic ones are one
// grey: the wave alone, or while recording the wave cut out of a disc.
void draw_icon(cairo_t* cr, int size, const IconLook& look) {
  const double s = size;
  if (!look.symbolic) {
    rounded_square(cr, s, s * 0.22);
    set_colour(cr, look.recording ? ACCENT : INK);
    cairo_fill(cr);
    wave_bars(cr, s, s * 0.62);
    set_colour(cr, PAPER);
    cairo_fill(cr);
    return;
  }
  set_colour(cr, SYMBOLIC);
  if (!look.recording) {
    wave_bars(cr, s, s);
    cairo_fill(cr);
    return;
  }
  cairo_arc(cr, s / 2, s / 2, s / 2, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  wave_bars(cr, s, s * 0.55);
  cairo_fill(cr);
}

bool write_icon_png(const std::filesystem::path& path, int size, const IconLook& look) {
  const bool folder_made = create_private_folders(path.parent_path()).ok();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_icon(cr, size, look);
  cairo_destroy(cr);
  bool written = folder_made && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

constexpr const char* THEME_INDEX = R"(
[Icon Theme]
Name=Hicolor
Directories=16x16/apps,22x22/apps,24x24/apps,32x32/apps

[16x16/apps]
Size=16
Type=Fixed

[22x22/apps]
Size=22
Type=Fixed

[24x24/apps]
Size=24
Type=Fixed

[32x32/apps]
Size=32
Type=Fixed
)";

// The per-user runtime folder (or cache folder): private to the user, unlike
// a shared temporary folder. Hosts look the icon name up in an icon theme
// under this folder, size by size, or as a file directly inside it.
}  // namespace

std::filesystem::path flat_tray_icon(const std::filesystem::path& folder, const char* name) {
  return folder / (std::string(name) + ".png");
}

Result<std::filesystem::path> write_tray_icons() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "sorrelvane";
  // A link put at the folder's place is refused, never followed and chmod'ed.
  if (auto claimed = claim_private_folder(folder); !claimed) return with_prefix("tray icon: ", claimed.error());
  if (auto created = create_private_folders(folder / "hicolor"); !created)
    return with_prefix("tray icon: ", created.error());
  bool written = replace_file_atomically(folder / "hicolor" / "index.theme", THEME_INDEX);
  for (const auto& look : ICON_LOOKS) {
    const std::string file = std::string(look.name) + ".png";
    written = written && write_icon_png(flat_tray_icon(folder, look.name), FLAT_ICON_SIZE, look);
    for (int size : ICON_SIZES) {
      const std::string dir = std::to_string(size) + "x" + std::to_string(size);
      written = written && write_icon_png(folder / "hicolor" / dir / "apps" / file, size, look);
    }
  }
  if (!written) return make_error("tray icon: cannot write to " + folder.string());
  return folder;
}


}  // namespace sorrelvane::gtk
