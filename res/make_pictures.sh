#!/bin/sh
# Makes the skin pictures of the built-in skin (png/6001.png, 6096.png, 6075.png) with ImageMagick.
# Reproducible: fixed seeds, fixed font. Run from anywhere; the outputs are committed.
set -eu
cd "$(dirname "$0")/png"
. ../picture_tools.sh
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# 6001: the launcher's background, 1011 x 726, painted dusk sky over mountains, rounded translucent rim.
W=1011 H=726
convert -size ${W}x${H} gradient:'#142448'-'#d07a4a' \
  \( -size ${W}x${H} -seed 17 plasma:'#8090c0'-'#c0a0b0' -blur 0x18 \) -compose multiply -composite \
  \( -size ${W}x${H} -seed 5 plasma:fractal -colorspace gray -blur 0x2 -level 40%,60% \) \
  -compose soft-light -composite "$T/sky.png"
# Two ridges of mountains, drawn as filled polygons and softened.
convert "$T/sky.png" \
  -fill '#3a2f4a' -draw "polygon 0,420 120,330 210,380 330,280 450,360 560,300 700,390 820,310 1011,400 1011,726 0,726" \
  -fill '#1a1628' -draw "polygon 0,500 90,450 230,520 380,430 520,500 640,440 790,520 900,470 1011,520 1011,726 0,726" \
  -blur 0x1.2 "$T/land.png"
# A warm glow behind the character art area and a moon.
convert "$T/land.png" \
  \( -size ${W}x${H} xc:none -fill '#ffb46655' -draw "circle 830,250 830,40" -blur 0x60 \) -compose screen -composite \
  \( -size ${W}x${H} xc:none -fill '#f3e6c8' -draw "circle 880,150 880,118" -blur 0x1.5 \) -compose over -composite \
  "$T/lit.png"
# Panels: the web view frame, the page strip, the title bar.
convert "$T/lit.png" \
  -fill '#0a0c1690' -stroke '#c8a56a' -strokewidth 2 -draw "roundrectangle 26,106 654,454 8,8" \
  -fill '#0a0c16a8' -stroke '#c8a56a' -strokewidth 2 -draw "roundrectangle 26,458 985,660 10,10" \
  -stroke none -fill '#00000070' -draw "rectangle 0,0 1011,100" \
  -fill '#c8a56a' -draw "rectangle 340,96 960,97" \
  -font "$FONT" -pointsize 44 -fill '#2a1a08' -annotate +36+78 'VANTARIS' \
  -fill '#f0cc80' -annotate +33+75 'VANTARIS' \
  -pointsize 16 -fill '#d6d6de' -annotate +232+92 'ONLINE' \
  "$T/panels.png"
# Rounded, soft-edged window outline: fully opaque inside, fading out over the last pixels.
convert -size ${W}x${H} xc:black -fill white -draw "roundrectangle 6,6 1004,719 22,22" -blur 0x3 "$T/mask.png"
convert "$T/panels.png" "$T/mask.png" -alpha off -compose copy-opacity -composite $STRIP PNG32:6001.png

# 6096: the layer drawn over the background at "CopyRightInfo", 667 x 52.
convert -size 667x52 xc:none -fill '#00000080' -draw "roundrectangle 0,8 666,44 10,10" \
  -font "$FONT" -pointsize 12 -fill '#b8b0a0' -gravity center \
  -annotate +0+0 'Copyright 2026 Vantaris Online. All rights reserved.  Play in moderation, rest well.' \
  $STRIP PNG32:6096.png

# 6075: the message box, 411 x 232, dark panel with a gold frame and a title band. Opaque to its
# square corners: the box is a plain rectangular window, so transparent corners would show black.
convert -size 411x232 xc:none \
  \( -size 411x232 gradient:'#232a40'-'#15121f' \
     \( -size 411x232 -seed 23 plasma:fractal -colorspace gray -blur 0x6 -level 30%,70% \) \
     -compose soft-light -composite \) -compose over -composite \
  -fill none -stroke '#c8a56a' -strokewidth 2 -draw "rectangle 1,1 409,230" \
  -stroke none -fill '#00000066' -draw "rectangle 3,3 407,44" \
  -fill '#c8a56a' -draw "rectangle 16,44 394,45" \
  -font "$FONT" -pointsize 16 -fill '#f0cc80' -annotate +18+30 'Notice' $STRIP PNG32:6075.png
