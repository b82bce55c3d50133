#!/usr/bin/env bash
# The command-line tools read the numbers of their options and arguments
# whole: a text that is no number of the kind asked for, or a number outside
# its range, is refused with the option (or argument) and the text named, a
# failing exit status and no file written. The ends of each range are taken,
# and seeds are read in decimal, 0x hexadecimal or 0 octal. Arguments:
# kestrane-model, kestrane-render-score, kestrane-sung-input.
set -euo pipefail
model=$1 render=$2 sung=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
score=$work/score.json
echo '{"notes": [{"start": 0.0, "end": 0.3, "pitch": -900, "lyric": ["a"]}]}' >"$score"

failed=0
# refuses MESSAGE COMMAND...: COMMAND fails, says MESSAGE on standard error
# and writes nothing to $out.
refuses() {
  local expected=$1
  shift
  rm -f "$out"
  if "$@" >/dev/null 2>"$work/err"; then
    echo "accepted: $*"
    failed=1
  elif ! grep -qF -- "$expected" "$work/err"; then
    echo "$*: says '$(cat "$work/err")', not '$expected'"
    failed=1
  elif [ -e "$out" ]; then
    echo "$*: wrote $out"
    failed=1
  fi
}

refuses "--seed: 'abc' is no whole number" "$model" pack "$score" "$out" --seed abc
refuses "--seed: '4294967296' is outside 0 .. 4294967295" "$model" make-voice "$out" --seed 4294967296
refuses "--seed: '-1' is negative" "$model" make-timing "$out" --seed -1
refuses "--seed: '0x' is no whole number" "$model" make-analysis "$out" --seed 0x
refuses "--container-seed: '0x1g' is no whole number" "$model" make-pitch "$out" --container-seed 0x1g
refuses "--container-seed: '-1' is negative" "$model" make-voice "$out" --container-seed -1
refuses "--channels: '16x' is no whole number" "$model" make-timing "$out" --channels 16x
refuses "--conditions: '-4' is negative" "$model" make-timing "$out" --conditions -4
refuses "--input-width: '2147483648' is outside 0 .. 2147483647" "$model" make-timing "$out" --input-width 2147483648
refuses "--predictions: '0' is outside 1 .. 65536" "$model" make-pitch "$out" --predictions 0
refuses "--predictions: '32769' is outside 1 .. 32768" "$model" make-pitch "$out" --predictions 32769 --residual
refuses "--predictions: '2.5' is no whole number" "$model" make-pitch "$out" --predictions 2.5
refuses "--constant-row: 'x' is no finite number" "$model" make-voice "$out" --constant-row 0.5,x
refuses "--constant: 'inf' is no finite number" "$model" make-analysis "$out" --constant 0.5,inf
refuses "--constant-stream: '1e39' is no finite number" "$model" make-pitch "$out" --constant-stream 1e39
refuses "--constant: '0.5 ' is no finite number" "$model" make-timing "$out" --constant "0,0,0.5 "
refuses "--durations: '' is no finite number" "$model" make-timing "$out" --durations a=
refuses "--singer: 'x' is no whole number" "$render" "$score" "$out" --singer x
refuses "--singer: '-1' is negative" "$render" "$score" "$out" --singer -1
refuses "--singer: '4294967296' is outside 0 .. 4294967295" "$render" "$score" "$out" --singer 4294967296
refuses "--expression: 'abc' is no finite number" "$render" "$score" "$out" --expression abc
refuses "--expression: '1.6' is outside -1.5 .. 1.5" "$render" "$score" "$out" --expression 1.6
refuses "--warp: '1' is outside -0.999 .. 0.999" "$render" "$score" "$out" --warp 1
refuses "--warp: '-0.9991' is outside -0.999 .. 0.999" "$render" "$score" "$out" --warp -0.9991
refuses "--warp: 'nan' is no finite number" "$render" "$score" "$out" --warp nan
refuses "RATE: '44100x' is no whole number" "$sung" "$out" 44100x
refuses "RATE: 'abc' is no whole number" "$sung" "$out" abc
refuses "RATE: '7999' is outside 8000 .. 384000" "$sung" "$out" 7999

# The ends of the ranges are taken.
"$model" make-pitch "$work/widest.model" --predictions 32768 --residual
"$render" "$score" "$work/ends.wav" --singer 0 --expression -1.5 --warp -0.999 >/dev/null
"$render" "$score" "$work/ends.wav" --expression 1.5 --warp 0.999 >/dev/null
"$sung" "$work/low.wav" 8000
# The largest float, in its shortest text (above it as a double).
"$model" make-analysis "$work/largest.model" --constant 3.4028235e38,-3.4028235e38

# One seed in its three forms seeds the same weights and container.
for seed in 31 0x1f 037; do
  "$model" make-voice "$work/$seed.model" --seed "$seed" --container-seed "$seed"
done
cmp "$work/31.model" "$work/0x1f.model"
cmp "$work/31.model" "$work/037.model"
exit $failed
