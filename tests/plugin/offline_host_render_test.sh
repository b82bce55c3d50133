#!/usr/bin/env bash
# End to end through the built plug-in: the offline host renders a sung
# phrase with the demo bank through the LV2 and the VST3 at 44.1 and 48 kHz.
# Both formats give the same samples; a state saved with the pitch moved,
# restored into a fresh instance, renders the same again, and the host's
# copies of the parameters then read the restored values (and the dirty
# marker, after a state whose bank is not installed, what each format's
# host shows); the output is sound, not silence, and every output sample is
# finite; at Dry/Wet 0, and bypassed, the output is the input itself,
# delayed by the reported latency.
# A command line, a setting or a state the host cannot take, and a parameter
# set twice, are refused and leave no output file, not even an earlier one.
# An .lv2 bundle is refused, naming the others, while any other bundle that
# the LV2 host reads declares its plug-in too, wherever the LV2 library
# reads it, or while the host would not read the bundle where it is.
# Arguments: kestrane-host, kestrane-model, kestrane-sung-input, the LV2
# bundle, the VST3 bundle.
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
                 "Expression=50.5" "Bypass=2" "Bypass=maybe" "Latency=1" "=1" "Pitch Shift"; do
    refused "" --plugin "$plugin" --set "$setting"
  done
  echo "$format: refuses settings it cannot make"
done

# A command line the host cannot read is refused, naming the option and the
# text, before anything is loaded, and leaves no output either.
refused "--block: '12x' is no whole number" --plugin "$lv2" --block 12x
refused "--block: '0' is outside 1 .. 65536" --plugin "$lv2" --block 0
refused "unknown argument --blocks" --plugin "$lv2" --blocks 480
refused "--plugin is needed"
# An output file that names the input is refused, and the input stays.
cp "$work/in-48000.wav" "$work/in-copy.wav"
if "$host" --plugin "$lv2" --in "$work/in-copy.wav" --out "$work/in-copy.wav" 2>/dev/null; then
  echo "kestrane-host renders over its input"; exit 1
fi
cmp -s "$work/in-48000.wav" "$work/in-copy.wav" || { echo "kestrane-host refuses --out naming the input but changes it"; exit 1; }
echo "refuses command lines it cannot read"

# A state the plug-in does not take is an error: random bytes, a text, the
# other format's saved state, a saved state cut short and, for the LV2, the
# state of another plug-in and one without its preset (on which the LV2
# library that JUCE's LV2 host restores with would crash), for the VST3 one
# whose plug-in data claims 2 GB (which JUCE's VST3 host would reserve).
head -c 300 /dev/urandom >"$work/random.state"
echo "Pitch Shift = 7" >"$work/text.state"
for format in lv2 vst3; do
  plugin=$lv2 other=vst3
  [ "$format" = vst3 ] && plugin=$vst3 other=lv2
  saved="$work/$format-48000.state"
  head -c $(($(stat -c %s "$saved") / 2)) "$saved" >"$work/$format-cut.state"
  states=("$work/random.state" "$work/text.state" "$work/$other-48000.state" "$work/$format-cut.state")
  if [ "$format" = lv2 ]; then
    sed 's|lv2:appliesTo <[^>]*>|lv2:appliesTo <urn:another:plugin>|' "$saved" >"$work/another.state"
    grep -q 'urn:another:plugin' "$work/another.state" || { echo "lv2: the saved state names no plug-in"; exit 1; }
    sed 's|pset:Preset|pset:Treqet|' "$saved" >"$work/no-preset.state"
    states+=("$work/another.state" "$work/no-preset.state")
  else
    # JUCE's binary XML: "VC2!", the text's length (32 bits, little-endian),
    # the text and a zero byte.
    head -c -1 "$saved" | tail -c +9 | sed 's|<IComponent>[0-9]*\.|<IComponent>2000000000.|' >"$work/claims.xml"
    grep -q '<IComponent>2000000000\.' "$work/claims.xml" || { echo "vst3: the saved state holds no IComponent"; exit 1; }
    n=$(stat -c %s "$work/claims.xml")
    { printf 'VC2!'
      printf "$(printf '\\%03o' $((n & 255)) $((n >> 8 & 255)) $((n >> 16 & 255)) $((n >> 24 & 255)))"
      cat "$work/claims.xml"
      printf '\0'; } >"$work/claims.state"
    states+=("$work/claims.state")
  fi
  for state in "${states[@]}"; do
    refused "--load-state $state: the .* plug-in does not take this state" --plugin "$plugin" --load-state "$state"
  done
  echo "$format: refuses states it does not take"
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

# A restored state whose bank is not installed flips the dirty marker (the
# parameter with no name), saved as 1. JUCE's LV2 host restores the state
# once more in the new instance it makes when it prepares the plug-in, which
# flips it back: the LV2 lists 1, the VST3 -1.
mkdir -p "$work/no-banks"
while read -r format expected; do
  plugin=$lv2
  [ "$format" = vst3 ] && plugin=$vst3
  dirty=$(KESTRANE_LIBRARY_FOLDER="$work/no-banks" "$host" --plugin "$plugin" --load-state "$work/$format-44100.state" \
            --list-parameters | awk -F'\t' '$2 == "" { print $3 }')
  [ "$dirty" = "$expected" ] \
    || { echo "$format: the dirty marker reads '$dirty' after restoring a missing bank, not $expected"; exit 1; }
done <<'EOF'
lv2 1
vst3 -1
EOF

# A copy of the plug-in in ~/.lv2, which the LV2 host reads first, with its
# Pitch Shift renamed: kestrane-host refuses, naming the copy. A link to the
# bundle is the bundle itself.
copy="$HOME/.lv2/KESTRANE.lv2"
mkdir -p "$HOME/.lv2"
cp -r "$lv2" "$copy"
sed -i 's/Pitch Shift/Decoy Shift/' "$copy"/*.ttl
refused "other bundles declare .* too: $copy\." --plugin "$lv2"
if "$host" --plugin "$lv2" --list-parameters >/dev/null 2>&1; then
  echo "lv2: kestrane-host lists the parameters of the copy in $copy"; exit 1
fi
rm -rf "$copy"
ln -s "$lv2" "$copy"
"$host" --plugin "$lv2" --list-parameters 2>/dev/null | grep -q "	Pitch Shift	" \
  || { echo "lv2: kestrane-host does not host its bundle through a link to it in ~/.lv2"; exit 1; }
rm "$copy"

# The LV2 library keeps the first bundle of a plug-in that it reads, but
# merges what every bundle says of it: copies read after the bundle given
# would supply the binary (emptied here, so that loading it fails). The
# copies stand beside the bundle, and only those the folder lists after it
# are kept.
lib="$work/lib"
mkdir -p "$lib"
for n in $(seq 10 29); do
  mkdir "$lib/C$n.lv2"
  cp "$lv2"/*.ttl "$lib/C$n.lv2/"
  : >"$lib/C$n.lv2/libKESTRANE.so"
done
given=""
for n in $(seq 0 9); do
  cp -r "$lv2" "$lib/G$n.lv2"
  if ls -f "$lib" | sed -n "/^G$n\.lv2\$/,\$p" | grep -q '^C'; then given="$lib/G$n.lv2"; break; fi
  rm -rf "$lib/G$n.lv2"
done
[ -n "$given" ] || { echo "lv2: $lib lists no copy after the bundle"; exit 1; }
for listed in $(ls -f "$lib" | sed -n "1,/^$(basename "$given")\$/p" | grep '^C'); do
  rm -rf "${lib:?}/$listed"
done
refused "other bundles declare .* too: " --plugin "$given"
for listed in $(ls -f "$lib" | grep '^C'); do
  grep -qF "$lib/$listed" "$work/refused.txt" || { echo "lv2: the refusal does not name $lib/$listed"; exit 1; }
done
# A copy in ~/.lv2 whose manifest breaks after its plug-in's lines still
# tells the library of the plug-in's binary and data.
rm -rf "$lib"
mkdir -p "$HOME/.lv2"
cp -r "$lv2" "$HOME/.lv2/Broken.lv2"
echo "<urn:unfinished> a" >>"$HOME/.lv2/Broken.lv2/manifest.ttl"
refused "other bundles declare .* too: $HOME/.lv2/Broken.lv2\." --plugin "$lv2"
rm -rf "$HOME/.lv2/Broken.lv2"
# JUCE splits a folder's path at ';': it would read the bundle's folder as
# two others, and so host a copy in one of them, or nothing.
mkdir -p "$work/pp/semi;colon" "$work/pp/semi"
cp -r "$lv2" "$work/pp/semi;colon/KESTRANE.lv2"
cp -r "$lv2" "$work/pp/semi/KESTRANE.lv2"
refused "would not read the bundle .*; the host would take the plug-in from $work/pp/semi/KESTRANE.lv2$" \
  --plugin "$work/pp/semi;colon/KESTRANE.lv2"
rm -rf "$work/pp/semi/KESTRANE.lv2"
refused "would not read the bundle $work/pp/semi;colon/KESTRANE.lv2: " --plugin "$work/pp/semi;colon/KESTRANE.lv2"
echo "lv2: refuses a bundle whose plug-in other bundles declare too, or that the host would not read"
