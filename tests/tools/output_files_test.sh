#!/usr/bin/env bash
# The command-line tools write only the files they are asked for. An output
# that is the same file as an input (standard input included) or as another
# output, through any path or link, is refused, naming both, and every file
# stays as it was. A FIFO
# or a character device (made here with mknod when run as root, never the
# system's) is written in place and stays what it is; a FIFO's reader gets
# the bytes a regular file would hold. A folder or a socket is refused and
# left alone. A link to a file stays a link, and the file gets the bytes. A
# write that fails (a full device) is an error, not a success. A signal that
# ends a writer removes the file it was making.
# Arguments: kestrane-model, kestrane-render-score, kestrane-sung-input.
set -euo pipefail
model=$1 render=$2 sung=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo '{"notes": [{"start": 0.0, "end": 0.3, "pitch": -900, "lyric": ["k", "a"]}]}' >score.json
echo '{"a": [1, 2, 3], "b": "text"}' >doc.json
"$model" make-timing timing.model
"$model" make-pitch pitch.model
"$model" make-voice voice.model
"$model" install-demo --library Library >/dev/null

failed=0
fail() {
  echo "$*"
  failed=1
}

# Each file named, as it is now: refused_alone COMMAND... fails, says that an
# output is the same file as another, and changes none of the files below.
kept="doc.json score.json timing.model pitch.model voice.model Library"
refused_alone() {
  rm -rf before
  mkdir before
  cp -a $kept before/
  if "$@" >/dev/null 2>err; then
    fail "accepted: $*"
  elif ! grep -q "is the same file as" err; then
    fail "$*: says '$(head -c 200 err)', not that an output is the same file as another"
  fi
  for f in $kept; do
    if ! diff -r --no-dereference "before/$f" "$f" >/dev/null; then
      fail "$*: changes $f"
      rm -rf "$f"
      cp -a "before/$f" .
    fi
  done
}

ln -s doc.json doc-link.json
mkdir -p sub
ln -s ../pitch.model sub/pitch-link
ln -s "$work/score.json" score-link.json
refused_alone "$model" pack doc.json doc.json
refused_alone "$model" pack doc.json doc-link.json
refused_alone "$model" pack doc.json ./sub/../doc.json --seed 3
refused_alone "$render" score.json score.json
refused_alone "$render" score-link.json score.json
refused_alone "$render" score.json timing.model --timing timing.model
refused_alone "$render" score.json sub/pitch-link --pitch pitch.model
refused_alone "$render" score.json voice.model --voice voice.model --raw
# Standard input, read for "-", is the file it is.
refused_alone "$model" pack - doc.json <doc.json
refused_alone "$model" pack - doc-link.json <doc.json
refused_alone "$render" - score.json <score.json
refused_alone "$render" score.json voice.model --voice - <voice.model
# ...and a file that is none of the outputs is read as it was.
"$model" pack doc.json from-file.model
"$model" pack - from-input.model <doc.json || fail "pack refuses standard input that is no output"
cmp -s from-file.model from-input.model || fail "pack writes other bytes from standard input"
# install-demo writes three files: none may be another.
prefs=Library/Preferences/com.ostrel.KESTRANE.plist
mv "$prefs" prefs.plist
ln -s "../Voices/KESTRANE Demo/Demo.qpv2" "$prefs"
refused_alone "$model" install-demo --library Library
rm "$prefs"
mv prefs.plist "$prefs"
echo "refuses outputs that are inputs or other outputs"

# The writers, @OUT standing for the output: the bytes they write must be
# the same whatever the output is.
writers=(
  "$model pack doc.json @OUT"
  "$model make-voice @OUT --seed 7"
  "$render score.json @OUT --raw"
  "$sung @OUT 8000"
)
# writes WRITER OUT: runs the writer with its output OUT, for a minute at most.
writes() {
  local args=() word
  for word in $1; do
    args+=("${word/#@OUT/$2}")
  done
  timeout 60 "${args[@]}"
}
for writer in "${writers[@]}"; do
  rm -rf ./out* ./target ./fifo ./folder
  writes "$writer" out.regular >/dev/null 2>&1 || { fail "$writer: fails on a regular file"; continue; }

  # A FIFO, with a reader.
  mkfifo fifo
  timeout 60 cat fifo >out.fifo &
  reader=$!
  if ! writes "$writer" fifo >/dev/null 2>&1; then
    fail "$writer: fails on a FIFO"
    kill "$reader" 2>/dev/null || true
  fi
  wait "$reader" || fail "$writer: the FIFO's reader got no end"
  [ -p fifo ] || fail "$writer: the FIFO is no longer one"
  cmp -s out.regular out.fifo || fail "$writer: the FIFO's reader gets other bytes than a file holds"

  # A link to a file stays a link, and the file holds the output.
  echo old >target
  ln -s target out.link
  writes "$writer" out.link >/dev/null 2>&1 || fail "$writer: fails on a link"
  [ -L out.link ] || fail "$writer: the link is no longer a link"
  cmp -s out.regular target || fail "$writer: the linked file does not hold the output"

  # A folder is refused and left alone.
  mkdir folder
  touch folder/kept
  if writes "$writer" folder >/dev/null 2>err; then fail "$writer: writes a folder"; fi
  grep -q "it is a folder" err || fail "$writer: says '$(cat err)' for a folder"
  [ -f folder/kept ] || fail "$writer: the folder changed"

  # A socket is refused and left alone.
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' out.socket
  if writes "$writer" out.socket >/dev/null 2>err; then fail "$writer: writes a socket"; fi
  grep -q "it is a socket" err || fail "$writer: says '$(cat err)' for a socket"
  [ -S out.socket ] || fail "$writer: the socket is no longer one"

  if [ "$(id -u)" = 0 ]; then
    # The null device's numbers, on a node of this folder: written in place.
    mknod out.null c 1 3
    writes "$writer" out.null >/dev/null 2>&1 || fail "$writer: fails on a null device"
    [ -c out.null ] || fail "$writer: the null device is no longer one"
    # The full device's: every write fails, and that is an error.
    mknod out.full c 1 7
    if writes "$writer" out.full >/dev/null 2>err; then fail "$writer: reports success on a full device"; fi
    grep -q "cannot write" err || fail "$writer: says '$(cat err)' on a full device"
    [ -c out.full ] || fail "$writer: the full device is no longer one"
  fi
  echo "$writer: writes FIFOs, devices and links in place; refuses folders and sockets"
done

# A file a writer makes is its own until it is written whole: a signal that
# ends the writer then (SIGXFSZ here, from a limit of 1024 bytes a file)
# removes it, and the writer ends by that signal.
for writer in "$model make-voice @OUT" "$sung @OUT 8000"; do
  rm -f out.limited
  status=0
  (
    ulimit -f 1
    writes "$writer" out.limited
  ) >/dev/null 2>&1 || status=$?
  [ $status = $((128 + $(kill -l XFSZ))) ] || fail "$writer: beyond the size limit, exit status $status"
  [ ! -e out.limited ] || fail "$writer: ended by a signal, leaves the file it made"
done
exit $failed
