#!/usr/bin/env bash
# Renders icons/icon.svg into the application icons icons/icon.png (256x256
# RGBA) and icons/icon.icns. The generated files are committed, so only a
# change to the SVG needs this script. It needs rsvg-convert (librsvg2-bin,
# which the build also uses for the installed theme icons) and png2icns
# (icnsutils, which install-deps.sh leaves out on purpose: nothing else uses it).
set -euo pipefail
cd "$(dirname "$0")/../icons"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# png2icns picks each icon type from the image size.
for size in 16 32 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "$work/icon_$size.png" icon.svg
done
cp "$work/icon_256.png" icon.png
png2icns icon.icns "$work"/icon_{16,32,128,256}.png >/dev/null
