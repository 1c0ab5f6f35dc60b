#!/bin/sh
# Makes the pictures of the login page with ImageMagick, in the look of the built-in skin: the
# panel's buttons (Start 6053-6055, register 6114-6116, other-site logins 6117-6122, the prompts
# 6128 and 6131, forgotten password 6134-6136, the list arrow 6137-6139), its pictures (6127,
# 6147-6150), the remembered-accounts list (6140-6146), the web dialogs (6123-6126, 6153) and the
# quick-login tiles (6088-6094, 6097). No picture holds pure black: black is the control layer's
# see-through key. Reproducible: fixed font, no time stamps. Run from anywhere; the outputs are committed.
set -eu
cd "$(dirname "$0")"
mkdir -p png
. ./picture_tools.sh
GROUND='#141826' RADIUS=6  # the panel's dark ground around smaller corners

# A line of text on the panel's dark ground: $1 file, $2 size, $3 text, $4 colour.
label() {
  convert -size "$2" xc:'#141826' -font "$FONT" -pointsize 12 -fill "$4" -gravity west -annotate +4+0 "$3" \
    $STRIP "PNG32:$1"
}

three_looks 6053 6054 6055 100x70 'Start' 22
three_looks 6114 6115 6116 110x32 'Sign up' 14
three_looks 6117 6118 6119 130x32 'Partner 1' 13
three_looks 6120 6121 6122 130x32 'Partner 2' 13
three_looks 6134 6135 6136 26x26 '?' 14
three_looks 6137 6138 6139 26x26 'v' 14
label png/6128.png 170x20 'No account yet? Sign up' '#f0cc80'
label png/6131.png 170x20 'Forgot your password?' '#ff9a7a'

# 6127: the panel behind the boxes (391 x 194), 6150: the social strip (280 x 32).
convert -size 391x194 xc:'#101420' -fill '#1c2236' -stroke '#c8a56a' -strokewidth 2 \
  -draw "roundrectangle 1,1 389,192 10,10" $STRIP PNG32:png/6127.png
convert -size 280x32 xc:'#141826' -font "$FONT" -pointsize 12 -fill '#b8b0a0' -gravity west \
  -annotate +4+0 'Follow us:  Forum  |  Video  |  Chat' $STRIP PNG32:png/6150.png
# Tips: more accounts (6147), forget this account (6148), forgotten password (6149).
label png/6147.png 240x20 'Your remembered accounts' '#f0e0c0'
label png/6148.png 140x24 'Forget this account' '#ff9a7a'
label png/6149.png 240x20 'Forgot your password? Reset it here' '#f0e0c0'

# The remembered-accounts list: ground (6140, 210 x 144), rows (6141-6143, 186 x 24), delete (6144-6146).
convert -size 210x144 xc:'#1c2236' -fill none -stroke '#c8a56a' -strokewidth 1 -draw "rectangle 0,0 209,143" \
  $STRIP PNG32:png/6140.png
convert -size 186x24 xc:'#1c2236' $STRIP PNG32:png/6141.png
convert -size 186x24 xc:'#3a4a70' $STRIP PNG32:png/6142.png
convert -size 186x24 xc:'#5a4a20' $STRIP PNG32:png/6143.png
button png/6144.png 16x16 '#401818' '#c06060' 'x' '#f0d0d0' 10
button png/6145.png 16x16 '#702020' '#f08080' 'x' '#ffffff' 10
button png/6146.png 16x16 '#200808' '#904040' 'x' '#c0a0a0' 10

# The web dialogs, 620 x 480: pure green outside the rounded outline (drawn without smoothing, so
# that no mixed green remains) is cut away by the region.
web() {
  convert -size 620x480 xc:'#00ff00' +antialias -fill '#1c2236' -stroke '#c8a56a' -strokewidth 2 \
    -draw "roundrectangle 1,1 618,478 14,14" -antialias -stroke none -fill '#101420' -draw "rectangle 10,48 609,469" \
    -font "$FONT" -pointsize 16 -fill '#f0cc80' -annotate +18+30 "$2" $STRIP "PNG32:png/$1.png"
}
web 6153 'Sign in with a partner account'
web 6123 'Create your account'
button png/6124.png 32x32 '#401818' '#c06060' 'x' '#f0d0d0' 18
button png/6125.png 32x32 '#702020' '#f08080' 'x' '#ffffff' 18
button png/6126.png 32x32 '#200808' '#904040' 'x' '#c0a0a0' 18

# Quick-login tiles, 160 x 90: plain (6089-6091) and special (6088, 6092, 6093); badges 6094, 6097.
tile() { button "png/$1.png" 160x90 "$2" "$3" '' '#ffffff' 10; }
tile 6091 '#2a3450' '#8090b0'
tile 6089 '#3a4a70' '#b0c0e0'
tile 6090 '#1a2030' '#607090'
tile 6088 '#4a3a18' '#c8a56a'
tile 6092 '#6a5428' '#f0cc80'
tile 6093 '#2a2010' '#a08050'
button png/6094.png 40x16 '#a02020' '#f08080' 'NEW' '#ffffff' 9
button png/6097.png 24x24 '#206a30' '#7ee08a' 'A' '#ffffff' 12
