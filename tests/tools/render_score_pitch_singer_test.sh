#!/usr/bin/env bash
# kestrane-render-score sings the pitch curve with the pitch model's singer
# of the index asked for; where the pitch model has no such singer, with its
# singer 0, and it says so on standard error while the render succeeds.
# Arguments: kestrane-model, kestrane-render-score, a score.
set -euo pipefail
model=$1 render=$2 score=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$model" make-voice "$work/voice.model" --singers a,b,c
"$model" make-pitch "$work/one-singer.model"
"$model" make-pitch "$work/three-singers.model" --singers a,b,c

"$render" "$score" "$work/three.wav" --voice "$work/voice.model" --pitch "$work/three-singers.model" --singer 2 \
  >/dev/null 2>"$work/err"
[ ! -s "$work/err" ] || { echo "a pitch model with singer 2: $(cat "$work/err")"; exit 1; }

"$render" "$score" "$work/one.wav" --voice "$work/voice.model" --pitch "$work/one-singer.model" --singer 2 \
  >/dev/null 2>"$work/err"
expected="kestrane-render-score: the pitch model has no singer 2; its singer 0 sings the pitch curve"
[ "$(cat "$work/err")" = "$expected" ] || { echo "a pitch model without singer 2: '$(cat "$work/err")', not '$expected'"; exit 1; }
[ -s "$work/one.wav" ]
