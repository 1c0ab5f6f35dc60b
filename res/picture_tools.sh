# What the picture scripts share (sourced by them): the fixed font, PNGs without time stamps, and the
# skin's rounded buttons. GROUND (the colour around a button's corners, none for transparent) and
# RADIUS (its corners) may be set by the script after sourcing.
FONT=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
STRIP="-strip -define png:exclude-chunks=date,time"
GROUND=none
RADIUS=8

# A button picture: $1 file, $2 size, $3 fill, $4 frame, $5 text, $6 text colour, $7 point size.
button() {
  convert -size "$2" "xc:$GROUND" -fill "$3" -stroke "$4" -strokewidth 2 \
    -draw "roundrectangle 1,1 $(echo "$2" | awk -Fx '{print $1-2","$2-2}') $RADIUS,$RADIUS" -stroke none \
    -font "$FONT" -pointsize "$7" -fill "$6" -gravity center -annotate +0+0 "$5" $STRIP "PNG32:$1"
}

# The three looks of a button, normal, hover (lighter) and pressed (darker): $1-$3 the pictures'
# numbers, $4 size, $5 text, $6 point size.
three_looks() {
  button "png/$1.png" "$4" '#6a4e1e' '#c8a56a' "$5" '#f0e0c0' "$6"
  button "png/$2.png" "$4" '#8a6a2a' '#f0cc80' "$5" '#ffffff' "$6"
  button "png/$3.png" "$4" '#3a2a10' '#a08050' "$5" '#c0b090' "$6"
}
