#!/bin/sh
# Makes the launcher's icon (ICON 128, ico/128.png, 64 x 64) with ImageMagick, in the look of the skin
# pictures: a dusk-blue tile with a gold frame and the gold initial of the game.
# Reproducible: fixed font, no time stamps. Run from anywhere; the output is committed.
set -eu
cd "$(dirname "$0")"
mkdir -p ico
FONT=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
STRIP="-strip -define png:exclude-chunks=date,time"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

convert -size 64x64 gradient:'#2a3a68'-'#8a4a3a' \
  \( -size 64x64 xc:none -fill '#ffb46640' -draw "circle 44,18 44,2" -blur 0x6 \) -compose screen -composite \
  -fill '#1a1628' -draw "polygon 0,46 14,38 26,44 40,34 52,42 64,38 64,64 0,64" "$T/tile.png"
convert "$T/tile.png" \
  -fill none -stroke '#c8a56a' -strokewidth 3 -draw "roundrectangle 2,2 61,61 11,11" -stroke none \
  -font "$FONT" -pointsize 42 -gravity center -fill '#2a1a08' -annotate +1-1 'V' \
  -fill '#f0cc80' -annotate +0-2 'V' "$T/face.png"
convert -size 64x64 xc:black -fill white -draw "roundrectangle 1,1 62,62 12,12" "$T/mask.png"
convert "$T/face.png" "$T/mask.png" -alpha off -compose copy-opacity -composite $STRIP PNG32:ico/128.png
