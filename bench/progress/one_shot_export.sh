#!/usr/bin/env bash
# Wall time of a 300-frame 1080x1080 MP4 export through ravlo-call (encode_video) next to the same
# ffmpeg command run alone. Usage: bench/progress/one_shot_export.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
driver=$build/bin/ravlo-call
ffmpeg=$build/bin/ffmpeg
[ -x "$driver" ] || { echo "one_shot_export: $driver not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlo-export-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/frames"
echo "one_shot_export: writing 300 frames of 1080x1080 into $work/frames"
"$ffmpeg" -v error -f lavfi -i testsrc2=size=1080x1080:rate=30 -frames:v 300 "$work/frames/frame_%05d.png"

# The command line encode_video builds for mp4 without the hardware encoder.
args=(-y -hide_banner -progress pipe:1 -framerate 30 -i "$work/frames/frame_%05d.png"
  -vf scale=1080:1080:flags=bicubic -c:v libx264 -pix_fmt yuv420p -preset fast -crf 21 -tag:v avc1
  -movflags +faststart -color_primaries bt709 -color_trc bt709 -colorspace bt709)
call=$(printf '{"id":1,"cmd":"encode_video","args":{"framesDir":"%s","outputPath":"%s","useHw":false}}' \
  "$work/frames" "$work/via-call.mp4")

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
alone=() via=()
for round in $(seq 1 "$rounds"); do
  start=$(now)
  "$ffmpeg" "${args[@]}" "$work/alone.mp4" >/dev/null 2>&1
  alone+=("$(since "$start")")

  start=$(now)
  echo "$call" | "$driver" >"$work/answer.jsonl"
  via+=("$(since "$start")")
  tail -n 1 "$work/answer.jsonl" | grep -q '"ok":null' || { echo "one_shot_export: export failed:" >&2; tail -n 3 "$work/answer.jsonl" >&2; exit 1; }
  echo "one_shot_export: round $round: ffmpeg alone ${alone[-1]} s, through encode_video ${via[-1]} s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_alone=$(median "${alone[@]}")
m_via=$(median "${via[@]}")
events=$(grep -c '"event":"encode-video-progress"' "$work/answer.jsonl" || true)
echo "one_shot_export: median ffmpeg alone ${m_alone} s, through encode_video ${m_via} s," \
  "ratio $(awk -v a="$m_via" -v b="$m_alone" 'BEGIN { printf "%.4f", a / b }') (target <= 1.03), $events progress events in the last run"
