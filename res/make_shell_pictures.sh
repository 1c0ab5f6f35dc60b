#!/bin/sh
# Makes the pictures of the launcher's main window and download page with ImageMagick, in the look
# of the built-in skin: link buttons 6011-6028, stop 6056-6058 (disabled 6152), exit 6059-6061,
# minimise 6064-6066, retry 6071-6073, full package 6086-6087 and the window's icon (ICON 128).
# Reproducible: fixed font, no time stamps. Run from anywhere; the outputs are committed.
set -eu
cd "$(dirname "$0")"
mkdir -p png
. ./picture_tools.sh

# Link buttons 1 to 6 (90 x 32): pictures 6008 + 3k, 6009 + 3k, 6010 + 3k.
k=1
for label in Home 'Sign up' News Guide Store Support; do
  n=$((6008 + 3 * k))
  three_looks $n $((n + 1)) $((n + 2)) 90x32 "$label" 14
  k=$((k + 1))
done

# Title-bar buttons (32 x 32): exit and minimise.
button png/6059.png 32x32 '#401818' '#c06060' 'x' '#f0d0d0' 18
button png/6060.png 32x32 '#702020' '#f08080' 'x' '#ffffff' 18
button png/6061.png 32x32 '#200808' '#904040' 'x' '#c0a0a0' 18
button png/6064.png 32x32 '#2a3450' '#8090b0' '_' '#d0d8f0' 18
button png/6065.png 32x32 '#3a4a70' '#b0c0e0' '_' '#ffffff' 18
button png/6066.png 32x32 '#1a2030' '#607090' '_' '#a0a8c0' 18

# Download page: stop (and its disabled look), retry in the same place, the full package.
three_looks 6056 6057 6058 110x32 'Stop' 15
button png/6152.png 110x32 '#2a2a2a' '#5a5a5a' 'Stop' '#808080' 15
three_looks 6071 6072 6073 110x32 'Retry' 15
button png/6086.png 140x32 '#2a3450' '#8090b0' 'Full package' '#d0d8f0' 14
button png/6087.png 140x32 '#3a4a70' '#b0c0e0' 'Full package' '#ffffff' 14

# The window's and the tray's icon, 48 x 48: a gold V on a dark round shield.
convert -size 48x48 xc:none -fill '#1a1628' -stroke '#c8a56a' -strokewidth 3 -draw "circle 24,24 24,3" \
  -stroke none -font "$FONT" -pointsize 30 -fill '#f0cc80' -gravity center -annotate +0+1 'V' \
  $STRIP PNG32:png/128.png

# Client-download page: start with the default folder, more options, and the notice that no client
# is installed (615 x 26, drawn at the skin's ImageResDownWaring).
three_looks 6107 6108 6109 110x32 'Install' 15
three_looks 6110 6111 6112 140x32 'More options' 14
convert -size 615x26 xc:none -fill '#c8a56a' -draw "polygon 3,22 13,3 23,22" -fill '#1a1628' \
  -font "$FONT" -pointsize 14 -gravity northwest -annotate +11+6 '!' -fill '#f0e0c0' -pointsize 15 \
  -annotate +34+3 'The game client is not installed yet. Install it to play.' $STRIP PNG32:png/6113.png

# Install-location dialog (480 x 300): a dark panel with a gold frame; the pure green outside the
# rounded frame is cut away by the window's region. Browse 6101-6103, install 6104-6106.
convert -size 480x300 xc:'#00ff00' -fill '#14121e' -stroke '#c8a56a' -strokewidth 2 \
  -draw "roundrectangle 1,1 478,298 14,14" -stroke '#c8a56a' -strokewidth 1 -draw "line 30,88 450,88" \
  $STRIP PNG24:png/6100.png
three_looks 6101 6102 6103 100x32 'Browse...' 14
three_looks 6104 6105 6106 140x40 'Install' 17
