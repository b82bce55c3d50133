#!/usr/bin/env bash
# End to end through the built plug-in: the offline host renders a sung
# phrase with the demo bank through the LV2 and the VST3 at 44.1 and 48 kHz.
# Both formats give the same samples; a state saved with the pitch moved,
# restored into a fresh instance, renders the same again; the output is
# sound, not silence. Arguments: kestrane-host, kestrane-model,
# kestrane-sung-input, the LV2 bundle, the VST3 bundle.
set -euo pipefail
host=$1 model=$2 sung=$3 lv2=$4 vst3=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" KESTRANE_LIBRARY_FOLDER="$work/Library" KESTRANE_VERSION_CHECK=off
mkdir -p "$HOME"
"$model" install-demo --library "$KESTRANE_LIBRARY_FOLDER" >/dev/null

for rate in 44100 48000; do
  "$sung" "$work/in-$rate.wav" "$rate"
  for format in lv2 vst3; do
    plugin=$lv2
    [ "$format" = vst3 ] && plugin=$vst3
    report=$("$host" --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate.wav" --block 480 \
               --set "Pitch Shift=7" --set "Dry/Wet=100" --save-state "$work/$format-$rate.state")
    latency=$(echo "$report" | sed -n 's/^latency: //p')
    p=$(echo "$report" | sed -n 's/^peak: //p')
    [ "${latency:-0}" -gt 0 ] || { echo "$format at $rate Hz: no latency reported ($report)"; exit 1; }
    "$host" --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate-restored.wav" --block 480 \
      --load-state "$work/$format-$rate.state" >/dev/null
    cmp "$work/$format-$rate.wav" "$work/$format-$rate-restored.wav" \
      || { echo "$format at $rate Hz: the restored state renders differently"; exit 1; }
    awk -v p="$p" 'BEGIN { exit !(p > 0.001 && p < 4) }' \
      || { echo "$format at $rate Hz: output peak $p"; exit 1; }
    echo "$format at $rate Hz: latency $latency, peak $p"
  done
  cmp "$work/lv2-$rate.wav" "$work/vst3-$rate.wav" || { echo "LV2 and VST3 differ at $rate Hz"; exit 1; }
done
