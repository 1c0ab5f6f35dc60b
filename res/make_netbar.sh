#!/bin/sh
# Makes dat/NetBar.dat, the template (DAT 6086) that the launcher writes as ini/english/NetBar.dat
# before a whole-client download: one length byte, then the channel id combined by exclusive-or with
# NetBarKey (common/ScrambledFile.h). No byte may be zero: the launcher writes up to the first zero.
set -eu
cd "$(dirname "$0")"
python3 - <<'PY'
key = b"vorn-NetBar.channel#22"
channel = b"200101"
body = bytes(c ^ key[i % len(key)] for i, c in enumerate(channel))
data = bytes([len(channel)]) + body
assert 0 not in data
open("dat/NetBar.dat", "wb").write(data)
PY
