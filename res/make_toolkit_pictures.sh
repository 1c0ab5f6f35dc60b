#!/bin/sh
# Makes the pictures of the skinned controls with ImageMagick: progress bar (6062, 6063, 6070,
# 6074), message-box buttons (OK 6076-6078, close 6079-6081, Cancel 6082-6084), check box (6098,
# 6099), the waiting animation (GIF 6151) and the edit box background (BITMAP 6501).
# Reproducible: fixed font, no time stamps. Run from anywhere; the outputs are committed.
set -eu
cd "$(dirname "$0")"
mkdir -p png gif bmp
. ./picture_tools.sh

# Progress bar: a dark track (615 x 40), the filled bar and its cancelled form (589 x 40, the
# bar itself in rows 12-27, transparent above and below) and the light at the bar's end (56 x 40).
convert -size 615x40 xc:none -fill '#1c2030' -stroke '#c8a56a' -strokewidth 1 \
  -draw "roundrectangle 0,10 614,29 9,9" $STRIP PNG32:png/6063.png
convert -size 589x40 xc:none \( -size 589x16 gradient:'#5fd06a'-'#2e8b3a' \) -geometry +0+12 -composite \
  $STRIP PNG32:png/6062.png
convert -size 589x40 xc:none \( -size 589x16 gradient:'#c05050'-'#7a2020' \) -geometry +0+12 -composite \
  $STRIP PNG32:png/6070.png
convert -size 56x40 xc:none \( -size 20x56 gradient:'#ffffff00'-'#fff6c8ff' -rotate -90 \) -geometry +0+10 -composite \
  -fill '#fffbe8' -draw "rectangle 50,12 55,27" $STRIP PNG32:png/6074.png

button png/6076.png 105x32 '#6a4e1e' '#c8a56a' 'OK' '#f0e0c0' 16
button png/6077.png 105x32 '#8a6a2a' '#f0cc80' 'OK' '#ffffff' 16
button png/6078.png 105x32 '#3a2a10' '#a08050' 'OK' '#c0b090' 16
button png/6082.png 105x32 '#2a3450' '#8090b0' 'Cancel' '#d0d8f0' 16
button png/6083.png 105x32 '#3a4a70' '#b0c0e0' 'Cancel' '#ffffff' 16
button png/6084.png 105x32 '#1a2030' '#607090' 'Cancel' '#a0a8c0' 16
button png/6079.png 35x36 '#401818' '#c06060' 'x' '#f0d0d0' 20
button png/6080.png 35x36 '#702020' '#f08080' 'x' '#ffffff' 20
button png/6081.png 35x36 '#200808' '#904040' 'x' '#c0a0a0' 20

# Check box, 16 x 16: empty and ticked.
convert -size 16x16 xc:none -fill '#20242e' -stroke '#c8a56a' -strokewidth 1 -draw "rectangle 1,1 14,14" \
  $STRIP PNG32:png/6098.png
convert png/6098.png -stroke '#7ee08a' -strokewidth 2 -fill none -draw "polyline 4,8 7,11 12,4" \
  $STRIP PNG32:png/6099.png

# The waiting animation, 123 x 123: eight frames of a dot circling a ring, 100 ms each, looping.
frames=""
i=0
while [ $i -lt 8 ]; do
  x=$(awk "BEGIN{printf \"%d\", 61 + 40*cos($i*3.14159265/4)}")
  y=$(awk "BEGIN{printf \"%d\", 61 + 40*sin($i*3.14159265/4)}")
  convert -size 123x123 xc:'#101420' -fill none -stroke '#3a4050' -strokewidth 6 -draw "circle 61,61 101,61" \
    -stroke none -fill '#f0cc80' -draw "circle $x,$y $((x+9)),$y" "gif/frame$i.gif"
  frames="$frames gif/frame$i.gif"
  i=$((i+1))
done
convert -delay 10 -loop 0 $frames -layers optimize-plus gif/6151.gif
rm -f $frames

# Edit box background, 178 x 25, 24-bit bitmap: a dark field with a gold underline.
convert -size 178x25 xc:'#141826' -fill '#c8a56a' -draw "rectangle 0,23 177,24" -type TrueColor BMP3:bmp/6501.bmp
