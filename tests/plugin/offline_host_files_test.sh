#!/usr/bin/env bash
# kestrane-host writes only the files it is asked for. An output (--out,
# --save-state) that is the same file as an input (--in, --load-state, a
# file of the plug-in's bundle) or as the other output, through any path or
# link, is refused, naming both, and every file stays as it was;
# --load-state and --save-state may name one state, which is then updated. A
# FIFO or a character device (made here with mknod when run as root, never
# the system's) is written in place and stays what it is, whether the run
# succeeds or fails; a FIFO's reader gets the bytes a regular file would
# hold, and nothing from a run that fails. A folder or a socket is refused
# and left alone. A link to a file stays a link. A run that fails leaves no
# regular file at --out. A replaced output or state keeps its mode and, as
# root, its owner and group; where the file system refuses the mode, it is
# written all the same, with a warning. A FIFO's reader that goes away is a
# write error, and a signal ends the host: neither leaves a file of the
# host's own.
# Arguments: kestrane-host, kestrane-model, kestrane-sung-input, the LV2
# bundle, the VST3 bundle, a library that refuses every change of mode or
# owner when preloaded.
set -euo pipefail
host=$1 model=$2 sung=$3 lv2=$4 vst3=$5 refuse_mode_changes=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" KESTRANE_LIBRARY_FOLDER="$work/Library" KESTRANE_VERSION_CHECK=off
mkdir -p "$HOME"
cd "$work"
"$model" install-demo --library "$KESTRANE_LIBRARY_FOLDER" >/dev/null
"$sung" in.wav 8000
# A short input: a tenth of a second.
head -c $((44 + 3200)) in.wav >short.wav
printf '\xa4\x0c\x00\x00' | dd of=short.wav bs=1 seek=4 conv=notrunc status=none
printf '\x80\x0c\x00\x00' | dd of=short.wav bs=1 seek=40 conv=notrunc status=none
"$host" --plugin "$lv2" --in short.wav --out regular.wav --set "Pitch Shift=3" --save-state regular.state >/dev/null

failed=0
fail() {
  echo "$*"
  failed=1
}

# An output that is another file of the run: refused, naming both, and no
# file changes.
ln -s in.wav in-link.wav
mkdir sub
cp regular.state s.state
kept="short.wav in.wav s.state regular.wav regular.state"
while IFS='|' read -r what arguments; do
  rm -rf before
  mkdir before
  cp -a $kept before/
  # shellcheck disable=SC2086
  if "$host" --plugin "$lv2" $arguments >/dev/null 2>err; then
    fail "accepted: $what"
  elif ! grep -q "^kestrane-host: .* is the same file as " err; then
    fail "$what: says '$(head -c 200 err)', not that an output is the same file as another"
  fi
  for f in $kept; do
    if ! cmp -s "before/$f" "$f"; then
      fail "$what: changes $f"
      cp -a "before/$f" .
    fi
  done
done <<'EOF'
--save-state names --in|--in short.wav --out o.wav --save-state short.wav
--out names --load-state|--in short.wav --out s.state --load-state s.state
--save-state names --out|--in short.wav --out regular.wav --save-state regular.wav
--out names --in through a link|--in in-link.wav --out in.wav
--out names --in through another path|--in short.wav --out ./sub/../short.wav
--out names --save-state, neither existing|--in short.wav --out new.wav --save-state ./new.wav
--save-state names --in, --load-state the same|--in s.state --out o.wav --load-state s.state --save-state s.state
EOF
[ ! -e new.wav ] || fail "a refused run writes new.wav"
# A state may be updated in place.
cp regular.state update.state
"$host" --plugin "$lv2" --in short.wav --out o.wav --load-state update.state --save-state update.state \
  --set "Pitch Shift=5" >/dev/null || fail "refuses to update a state in place"
shift=$("$host" --plugin "$lv2" --load-state update.state --list-parameters | awk -F'\t' '$2 == "Pitch Shift" { print $3 }')
awk -v s="$shift" 'BEGIN { exit !(s + 0 == 5) }' || fail "the state updated in place holds Pitch Shift '$shift', not 5"
echo "refuses outputs that are inputs or the other output"

# An output that is a file of the plug-in's bundle, named as a bundle, a
# link to one or an LV2 URI, also through a hard link: refused, naming both,
# and the bundle stays whole.
mkdir -p copies "$HOME/.lv2"
cp -r "$lv2" "$HOME/.lv2/KESTRANE.lv2"
cp -r "$vst3" copies/KESTRANE.vst3
ln -s "$HOME/.lv2/KESTRANE.lv2" copies/link.lv2
ln "$HOME/.lv2/KESTRANE.lv2/libKESTRANE.so" hard.so
cp -r "$HOME/.lv2/KESTRANE.lv2" lv2.before
cp -r copies/KESTRANE.vst3 vst3.before
uri=https://ostrel.com/plugins/KESTRANE
vst3binary=copies/KESTRANE.vst3/Contents/x86_64-linux/KESTRANE.so
while IFS='|' read -r what plugin arguments; do
  # shellcheck disable=SC2086
  if "$host" --plugin "$plugin" --in short.wav $arguments >/dev/null 2>err; then
    fail "accepted: $what"
  elif ! grep -q "^kestrane-host: .* is the same file as the plug-in's file " err; then
    fail "$what: says '$(head -c 200 err)', not that an output is a file of the plug-in"
  fi
  if ! diff -r lv2.before "$HOME/.lv2/KESTRANE.lv2" >/dev/null; then
    fail "$what: changes the LV2 bundle"
    rm -rf "$HOME/.lv2/KESTRANE.lv2" hard.so
    cp -r lv2.before "$HOME/.lv2/KESTRANE.lv2"
    ln "$HOME/.lv2/KESTRANE.lv2/libKESTRANE.so" hard.so
  fi
  if ! diff -r vst3.before copies/KESTRANE.vst3 >/dev/null; then
    fail "$what: changes the VST3 bundle"
    rm -rf copies/KESTRANE.vst3
    cp -r vst3.before copies/KESTRANE.vst3
  fi
done <<EOF
--save-state names the VST3's binary|copies/KESTRANE.vst3|--out o.wav --save-state $vst3binary
--out names the LV2's binary|$HOME/.lv2/KESTRANE.lv2|--out $HOME/.lv2/KESTRANE.lv2/libKESTRANE.so
--out names it through a hard link|$HOME/.lv2/KESTRANE.lv2|--out hard.so
--save-state names a file of a bundle named through a link|copies/link.lv2|--out o.wav --save-state $HOME/.lv2/KESTRANE.lv2/dsp.ttl
--out names the manifest of the bundle of an LV2 URI|$uri|--out $HOME/.lv2/KESTRANE.lv2/manifest.ttl
EOF
# The other runs host the bundle given alone.
rm -rf "$HOME/.lv2" copies hard.so
echo "refuses outputs that are files of the plug-in"

# Runs the host on short.wav, --out OUT and --save-state STATE (when not
# empty), and more arguments, for a minute at most: run OUT STATE ARGS...
run() {
  local out=$1 state=$2
  shift 2
  if [ -n "$state" ]; then set -- --save-state "$state" "$@"; fi
  timeout 30 "$host" --plugin "$lv2" --in short.wav --out "$out" "$@"
}
# A refused setting fails the run after its command line is read.
refused_setting="Pitch Shift=99"

# FIFOs, with a reader, for both outputs; the bytes are those of a file.
for output in out state; do
  option=--out
  [ $output = state ] && option=--save-state
  rm -f fifo read
  mkfifo fifo
  timeout 30 cat fifo >read &
  reader=$!
  if [ $output = out ]; then
    run fifo "" --set "Pitch Shift=3" >/dev/null 2>err || { fail "--out a FIFO: fails: $(cat err)"; kill $reader || true; }
    expected=regular.wav
  else
    run o.wav fifo --set "Pitch Shift=3" >/dev/null 2>err || { fail "--save-state a FIFO: fails: $(cat err)"; kill $reader || true; }
    expected=regular.state
  fi
  wait $reader || fail "$option a FIFO: the reader got no end"
  [ -p fifo ] || fail "$option a FIFO: it is no longer one"
  cmp -s "$expected" read || fail "$option a FIFO: the reader gets other bytes than a file holds"
  # A run that fails leaves the FIFO (nothing is written to it, so no reader
  # is needed).
  if [ $output = out ]; then set -- fifo ""; else set -- o.wav fifo; fi
  if run "$@" --set "$refused_setting" >/dev/null 2>&1; then fail "accepts $refused_setting"; fi
  [ -p fifo ] || fail "$option a FIFO: a refused run removes it"
done
# A run that fails after its render (the LV2 host does not know the steps,
# so a value between them fails once the plug-in reports the one it took):
# the FIFO's reader gets nothing.
rm -f read
timeout 30 cat fifo >read &
reader=$!
if run fifo "" --set "Pitch Shift=7.04" >/dev/null 2>err; then fail "accepts Pitch Shift=7.04"; fi
grep -q "Pitch Shift" err || fail "--out a FIFO, Pitch Shift=7.04: says '$(cat err)'"
wait $reader || fail "--out a FIFO: after a run that fails, the reader got no end"
[ ! -s read ] || fail "--out a FIFO: a run that fails writes $(stat -c %s read) bytes into it"

# A link stays a link: the file it names gets the output; after a failed
# run, there is no file behind it.
for output in out state; do
  option=--out
  [ $output = state ] && option=--save-state
  rm -f link target o.wav
  echo old >target
  ln -s target link
  if [ $output = out ]; then
    run link "" --set "Pitch Shift=3" >/dev/null || fail "--out a link: fails"
    expected=regular.wav
  else
    run o.wav link --set "Pitch Shift=3" >/dev/null || fail "--save-state a link: fails"
    expected=regular.state
  fi
  [ -L link ] || fail "$option a link: it is no longer a link"
  cmp -s "$expected" target || fail "$option a link: the file it names does not hold the output"
done
if run link "" --set "$refused_setting" >/dev/null 2>&1; then fail "accepts $refused_setting"; fi
[ -L link ] && [ ! -e target ] || fail "--out a link: a failed run leaves other than the link alone"

# A folder and a socket are refused as either output, before anything is
# loaded, and left alone.
mkdir -p folder
touch folder/kept
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' socket
for what in "folder|it is a folder" "socket|it is a socket"; do
  path=${what%%|*} message=${what#*|}
  for output in out state; do
    option=--out
    [ $output = state ] && option=--save-state
    rm -f o.wav
    if [ $output = out ]; then run "$path" "" >/dev/null 2>err && fail "--out a $path: accepted"
    else run o.wav "$path" >/dev/null 2>err && fail "--save-state a $path: accepted"; fi
    grep -q "^kestrane-host: cannot write --.* $message" err || fail "$option a $path: says '$(cat err)'"
    [ ! -e o.wav ] || fail "$option a $path: writes --out all the same"
  done
done
[ -f folder/kept ] && [ -S socket ] || fail "a refused folder or socket changed"

# leftovers WHAT: fails when the folder holds hidden files, new files that a
# replacement wrote beside its output and left, and removes them.
leftovers() {
  local found
  found=$(ls -A | grep '^\.' || true)
  if [ -n "$found" ]; then
    fail "$1: leaves $found"
    # shellcheck disable=SC2086
    rm -f $found
  fi
}

# Where the file system refuses every change of mode and owner (preloaded
# here), the run goes on: new outputs have the mode open gives, 0666 less the
# umask; replaced ones are made with their permissions less the umask, and a
# warning names each whose mode that is not.
umask 022
rm -f o.wav s.state
for mode in new 660 640; do
  if [ $mode != new ]; then
    chmod $mode o.wav s.state
    expected=640
  else
    expected=644
  fi
  LD_PRELOAD=$refuse_mode_changes run o.wav s.state --set "Pitch Shift=3" >/dev/null 2>err \
    || fail "outputs of mode $mode where modes cannot be changed: fails: $(cat err)"
  for file in o.wav:--out s.state:--save-state; do
    path=${file%:*} option=${file#*:}
    [ "$(stat -c %a "$path")" = $expected ] \
      || fail "$option of mode $mode where modes cannot be changed has $(stat -c %a "$path")"
    if [ $mode = 660 ]; then
      grep -q "^kestrane-host: warning: $option .*/$path has the mode 0640, not the 0660 of the file it replaces" err \
        || fail "$option of mode 660 where modes cannot be changed: says '$(cat err)'"
    elif grep -q warning err; then
      fail "$option of mode $mode, kept: says '$(cat err)'"
    fi
  done
  cmp -s regular.wav o.wav && cmp -s regular.state s.state \
    || fail "outputs of mode $mode where modes cannot be changed: other bytes"
done
leftovers "outputs where modes cannot be changed"

# A FIFO's reader that goes away early is a write error, and the state file
# stays as it was, with no new file beside it.
cp regular.state kept.state
rm -f fifo read
mkfifo fifo
timeout 30 head -c 100 fifo >read &
reader=$!
if timeout 30 "$host" --plugin "$lv2" --in in.wav --out fifo --save-state kept.state >/dev/null 2>err; then
  fail "--out a FIFO whose reader goes away: reports success"
else
  status=$?
  [ $status = 1 ] || fail "--out a FIFO whose reader goes away: exit status $status, not 1"
fi
wait $reader || true
grep -q "^kestrane-host: cannot write --out .*fifo: Broken pipe" err \
  || fail "--out a FIFO whose reader goes away: says '$(cat err)'"
cmp -s regular.state kept.state || fail "--out a FIFO whose reader goes away: changes the state file"
leftovers "--out a FIFO whose reader goes away"

# A signal that ends the host while it writes a FIFO that is not read, or
# waits for a state FIFO's reader after its render: the host ends by the
# signal, the state file stays as it was with no new file beside it, and no
# regular file is left at --out.
for signal in TERM INT HUP; do
  for case in "fifo kept.state" "o.wav fifo"; do
    set -- $case
    rm -f o.wav
    reader=""
    if [ "$1" = fifo ]; then
      sleep 60 <fifo &
      reader=$!
    fi
    env --default-signal="$signal" timeout 60 "$host" --plugin "$lv2" --in in.wav --out "$1" --save-state "$2" \
      >/dev/null 2>&1 &
    host_run=$!
    # Until the render has gone out: the state's new file is there, or the
    # render's file.
    for _ in $(seq 300); do
      [ -n "$(ls -A | grep '^\.kept\.state\.')" ] || [ -s o.wav ] && break
      sleep 0.1
    done
    sleep 0.5
    kill -s "$signal" $host_run
    status=0
    wait $host_run || status=$?
    [ -z "$reader" ] || kill $reader 2>/dev/null || true
    what="SIG$signal with --out $1 --save-state $2"
    [ $status = $((128 + $(kill -l "$signal"))) ] || fail "$what: exit status $status"
    cmp -s regular.state kept.state || fail "$what: changes the state file"
    leftovers "$what"
    [ ! -e o.wav ] || fail "$what: leaves --out"
    [ -p fifo ] || fail "$what: the FIFO is no longer one"
  done
done
echo "refused mode changes, FIFO readers that go away and signals leave no file of the host's own"

if [ "$(id -u)" = 0 ]; then
  # The null device's numbers, on a node of this folder: written in place,
  # and left in place by a failed run.
  mknod null c 1 3
  run null "" >/dev/null 2>err || fail "--out a null device: fails: $(cat err)"
  run o.wav null >/dev/null 2>err || fail "--save-state a null device: fails: $(cat err)"
  if run null "" --set "$refused_setting" >/dev/null 2>&1; then fail "accepts $refused_setting"; fi
  [ -c null ] || fail "a null device is no longer one"
  # The full device's: the write fails, and that is an error.
  mknod full c 1 7
  if run full "" >/dev/null 2>err; then fail "--out a full device: reports success"; fi
  grep -q "cannot write" err || fail "--out a full device: says '$(cat err)'"
  # A run that fails after its render writes nothing to a device: the
  # setting, not the device, fails it.
  if run full "" --set "Pitch Shift=7.04" >/dev/null 2>err; then fail "accepts Pitch Shift=7.04"; fi
  grep -q "Pitch Shift" err && ! grep -q "cannot write" err || fail "--out a full device, Pitch Shift=7.04: says '$(cat err)'"
  [ -c full ] || fail "a full device is no longer one"
  # Another user's output and state keep their owner, group and mode.
  cp regular.wav owned.wav
  cp regular.state owned.state
  chown nobody:nogroup owned.wav owned.state
  chmod 600 owned.wav
  chmod 640 owned.state
  run owned.wav owned.state --set "Pitch Shift=3" >/dev/null || fail "another user's output and state: fails"
  for file in owned.wav:600 owned.state:640; do
    owner=$(stat -c '%U:%G %a' "${file%:*}")
    [ "$owner" = "nobody:nogroup ${file#*:}" ] || fail "another user's ${file%:*} became $owner"
  done
  cmp -s regular.wav owned.wav && cmp -s regular.state owned.state || fail "another user's output and state: other bytes"
else
  echo "not root: the device checks and the check that another user's files keep their owner are skipped"
fi
echo "writes FIFOs, devices and links in place; refuses folders and sockets"
exit $failed
