#!/usr/bin/env bash
# Renders icons/icon.svg into the application icon icons/icon.png (256x256
# RGBA). The generated file is committed, so only a change to the SVG needs
# this script. It needs rsvg-convert (librsvg2-bin, which the build also uses
# for the installed theme icons).
set -euo pipefail
cd "$(dirname "$0")/../icons"
rsvg-convert -w 256 -h 256 -o icon.png icon.svg
