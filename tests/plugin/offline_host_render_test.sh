#!/usr/bin/env bash
# End to end through the built plug-in: the offline host renders a sung
# phrase with the demo bank through the LV2 and the VST3 at 44.1 and 48 kHz.
# Both formats give the same samples; a state saved with the pitch moved,
# restored into a fresh instance, renders the same again, and the host's
# copies of the parameters then read the restored values; the output is
# sound, not silence, and every output sample is finite; at Dry/Wet 0, and
# bypassed, the output is the input itself, delayed by the reported latency.
# A setting the host cannot make, or a parameter set twice, is refused. A
# copy of the plug-in that the LV2 host would load in place of the bundle
# given is refused by name. Arguments: kestrane-host, kestrane-model,
# kestrane-sung-input, the LV2 bundle, the VST3 bundle.
set -euo pipefail
host=$1 model=$2 sung=$3 lv2=$4 vst3=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" KESTRANE_LIBRARY_FOLDER="$work/Library" KESTRANE_VERSION_CHECK=off
mkdir -p "$HOME"
"$model" install-demo --library "$KESTRANE_LIBRARY_FOLDER" >/dev/null

# Runs the host; fails unless it exits cleanly and reports no NaN or infinite
# output sample. Prints the host's report.
render() {
  local report count
  report=$("$host" "$@") || { echo "kestrane-host failed on: $*" >&2; return 1; }
  count=$(echo "$report" | sed -n 's/^non-finite: //p')
  [ "$count" = 0 ] || { echo "kestrane-host reports '$count' non-finite output samples on: $*" >&2; return 1; }
  echo "$report"
}

# The byte offset of the samples of a WAV file (after its "data" chunk header).
samples_at() {
  local at
  at=$(grep -obUa -m1 data "$1" | head -n1 | cut -d: -f1)
  echo $((at + 8))
}

for rate in 44100 48000; do
  "$sung" "$work/in-$rate.wav" "$rate"
  for format in lv2 vst3; do
    plugin=$lv2
    [ "$format" = vst3 ] && plugin=$vst3
    report=$(render --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate.wav" --block 480 \
               --set "Pitch Shift=7" --set "Dry/Wet=100" --save-state "$work/$format-$rate.state")
    latency=$(echo "$report" | sed -n 's/^latency: //p')
    p=$(echo "$report" | sed -n 's/^peak: //p')
    [ "${latency:-0}" -gt 0 ] || { echo "$format at $rate Hz: no latency reported ($report)"; exit 1; }
    render --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate-restored.wav" --block 480 \
      --load-state "$work/$format-$rate.state" >/dev/null
    cmp "$work/$format-$rate.wav" "$work/$format-$rate-restored.wav" \
      || { echo "$format at $rate Hz: the restored state renders differently"; exit 1; }
    awk -v p="$p" 'BEGIN { exit !(p > 0.001 && p < 4) }' \
      || { echo "$format at $rate Hz: output peak $p"; exit 1; }

    # The host's own copy of a restored parameter reads the restored value.
    shift=$("$host" --plugin "$plugin" --load-state "$work/$format-$rate.state" --list-parameters \
              | awk -F'\t' '$2 == "Pitch Shift" { print $3 }')
    awk -v s="$shift" 'BEGIN { exit !(s + 0 == 7) }' \
      || { echo "$format at $rate Hz: the host lists Pitch Shift as '$shift' after the restore, not 7"; exit 1; }

    # At Dry/Wet 0 the input comes out unchanged, one latency late, once the
    # mix has glided there from its start (0.1 s).
    report=$(render --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate-dry.wav" --block 480 \
               --set "Dry/Wet=0")
    dry_latency=$(echo "$report" | sed -n 's/^latency: //p')
    [ "$dry_latency" = "$latency" ] || { echo "$format at $rate Hz: latency $dry_latency at Dry/Wet 0, $latency at 100"; exit 1; }
    in_at=$(samples_at "$work/in-$rate.wav") out_at=$(samples_at "$work/$format-$rate-dry.wav")
    skip=$((rate / 10))
    length=$(( ($(stat -c %s "$work/in-$rate.wav") - in_at) / 4 ))
    count=$((length - skip - latency))
    cmp -n $((4 * count)) -i $((in_at + 4 * skip)):$((out_at + 4 * (skip + latency))) \
      "$work/in-$rate.wav" "$work/$format-$rate-dry.wav" >/dev/null \
      || { echo "$format at $rate Hz: at Dry/Wet 0 the output is not the input delayed by $latency samples"; exit 1; }

    # Bypassed, by name or by number, the output is the input unchanged, one
    # latency late from the first sample on; Off and 0 leave the plug-in
    # converting.
    for bypass in On 1; do
      report=$(render --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate-bypassed.wav" --block 480 \
                 --set "Pitch Shift=7" --set "Bypass=$bypass")
      bypassed_latency=$(echo "$report" | sed -n 's/^latency: //p')
      [ "$bypassed_latency" = "$latency" ] \
        || { echo "$format at $rate Hz: latency $bypassed_latency with Bypass=$bypass, $latency without"; exit 1; }
      out_at=$(samples_at "$work/$format-$rate-bypassed.wav")
      cmp -n $((4 * (length - latency))) -i "$in_at:$((out_at + 4 * latency))" \
        "$work/in-$rate.wav" "$work/$format-$rate-bypassed.wav" >/dev/null \
        || { echo "$format at $rate Hz: with Bypass=$bypass the output is not the input delayed by $latency samples"; exit 1; }
    done
    for bypass in Off 0; do
      render --plugin "$plugin" --in "$work/in-$rate.wav" --out "$work/$format-$rate-active.wav" --block 480 \
        --set "Pitch Shift=7" --set "Dry/Wet=100" --set "Bypass=$bypass" >/dev/null
      cmp "$work/$format-$rate.wav" "$work/$format-$rate-active.wav" \
        || { echo "$format at $rate Hz: Bypass=$bypass changes the converted sound"; exit 1; }
    done
    echo "$format at $rate Hz: latency $latency, peak $p, Pitch Shift restored as $shift, dry path and bypass exact"
  done
  cmp "$work/lv2-$rate.wav" "$work/vst3-$rate.wav" || { echo "LV2 and VST3 differ at $rate Hz"; exit 1; }
done

# Refuses one run, kestrane-host's further arguments, with a message that
# matches a pattern, and leaves no output: refused PATTERN ARGUMENTS...
refused() {
  local pattern=$1
  shift
  touch "$work/refused.wav"
  if "$host" "$@" --in "$work/in-48000.wav" --out "$work/refused.wav" >/dev/null 2>"$work/refused.txt"; then
    echo "kestrane-host accepts: $*"; return 1
  fi
  grep -q "^kestrane-host: .*$pattern" "$work/refused.txt" \
    || { echo "kestrane-host gives no message '$pattern' for: $*"; cat "$work/refused.txt"; return 1; }
  [ ! -e "$work/refused.wav" ] || { echo "kestrane-host fails and leaves an output on: $*"; return 1; }
}

# A setting the host cannot make fails the run with a message and leaves no
# output: a name no parameter has, text that is no value of the parameter, a
# number outside its range or between its steps.
for format in lv2 vst3; do
  plugin=$lv2
  [ "$format" = vst3 ] && plugin=$vst3
  for setting in "Pitch Shift=abc" "Pitch Shift=99" "Pitch Shift=-24.5" "Pitch Shift=7.04" "Pitch Shift=" \
                 "Expression=50.5" "Bypass=2" "Bypass=maybe" "Latency=1" "=1"; do
    refused "" --plugin "$plugin" --set "$setting"
  done
  echo "$format: refuses settings it cannot make"
done

# A parameter set twice, by its name or once by its ID, is refused before the
# plug-in is prepared, and an empty name is named as such.
for format in lv2 vst3; do
  plugin=$lv2
  [ "$format" = vst3 ] && plugin=$vst3
  id=$("$host" --plugin "$plugin" --list-parameters | awk -F'\t' '$2 == "Pitch Shift" { print $1 }')
  [ -n "$id" ] || { echo "$format: Pitch Shift has no ID"; exit 1; }
  refused "already set by --set Pitch Shift=5" --plugin "$plugin" --set "Pitch Shift=5" --set "Pitch Shift=7"
  refused "already set by --set Pitch Shift=5" --plugin "$plugin" --set "Pitch Shift=5" --set "$id=7"
  refused "already set by --set Bypass=On" --plugin "$plugin" --set "Bypass=On" --set "Bypass=Off"
  refused "name is empty" --plugin "$plugin" --set "=1"
  echo "$format: refuses a parameter set twice"
done

# A copy of the plug-in in ~/.lv2, which the LV2 host reads first, with its
# Pitch Shift renamed: the host would load it in place of the bundle given,
# so kestrane-host refuses, naming the copy. A link to the bundle is the
# bundle itself.
copy="$HOME/.lv2/KESTRANE.lv2"
mkdir -p "$HOME/.lv2"
cp -r "$lv2" "$copy"
sed -i 's/Pitch Shift/Decoy Shift/' "$copy"/*.ttl
refused "would load .* from $copy, not from $lv2" --plugin "$lv2"
if "$host" --plugin "$lv2" --list-parameters >/dev/null 2>&1; then
  echo "lv2: kestrane-host lists the parameters of the copy in $copy"; exit 1
fi
rm -rf "$copy"
ln -s "$lv2" "$copy"
"$host" --plugin "$lv2" --list-parameters 2>/dev/null | grep -q "	Pitch Shift	" \
  || { echo "lv2: kestrane-host does not host its bundle through a link to it in ~/.lv2"; exit 1; }
echo "lv2: refuses a bundle whose plug-in another copy in ~/.lv2 stands in for"
