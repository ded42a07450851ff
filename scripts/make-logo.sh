#!/usr/bin/env bash
# Draws the application logo (ui/assets/gateway-logo.png, 512 × 512 RGBA) and
# derives the bundle icons from it (icons/gateway-logo.ico and .icns). The
# outputs are committed; run this only to change the logo. Needs ImageMagick
# and python3 (both in scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert
png=ui/assets/gateway-logo.png
mkdir -p ui/assets icons

# A gateway arch over a figure, in the page's own colours. Chunks that carry
# dates are left out so that the same script always makes the same bytes.
bg='#17302a'
accent='#9ce5ca'
light='#eef5f2'
stable=(-define png:exclude-chunks=date,time +set date:create +set date:modify)
"$convert" -size 512x512 xc:none \
  -fill "$bg" -draw "roundrectangle 24,24 487,487 116,116" \
  -fill "$accent" -draw "circle 256,250 256,132" \
  -fill "$bg" -draw "circle 256,250 256,172" -draw "rectangle 130,251 382,420" \
  -fill "$accent" -draw "rectangle 138,246 178,380" -draw "rectangle 334,246 374,380" \
  -draw "circle 158,380 158,400" -draw "circle 354,380 354,400" \
  -fill "$light" -draw "circle 256,262 256,290" \
  -draw "roundrectangle 239,304 273,392 17,17" \
  "${stable[@]}" "PNG32:$png"

# Windows icon: the usual sizes in one file.
"$convert" "$png" -define icon:auto-resize=256,128,64,48,32,16 "${stable[@]}" icons/gateway-logo.ico

# macOS icon: ImageMagick cannot write ICNS, but the format is only a list of
# (type, length, PNG) records behind an 8-byte header.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 32 64 128 256 512; do
  "$convert" "$png" -resize "${size}x${size}" "${stable[@]}" "PNG32:$tmp/$size.png"
done
python3 - "$tmp" icons/gateway-logo.icns <<'PY'
import struct, sys
folder, out = sys.argv[1], sys.argv[2]
# icp5/icp6: 32 and 64 px; ic07/ic08/ic09: 128, 256 and 512 px (all PNG).
kinds = [(b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]
body = b""
for kind, size in kinds:
    data = open(f"{folder}/{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
echo "wrote $png icons/gateway-logo.ico icons/gateway-logo.icns"
