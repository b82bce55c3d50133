#!/usr/bin/env bash
# kestrane-window-screenshot writes only the picture it is asked for: an
# OUT.png that is the program it starts, named by its path or found in PATH,
# is refused before the program runs, and the program stays as it was; a FIFO or a character device (made here
# with mknod when run as root, never the system's) is written in place and
# stays what it is, a FIFO's reader getting the PNG; a link stays a link; a
# folder is refused before the program runs. Where the file system refuses
# to change a file's mode, the picture is written all the same, with a
# warning where the mode it replaces is not kept. Photographs xmessage's
# window. Uses the display in DISPLAY, else starts its own with xvfb-run.
# Arguments: kestrane-window-screenshot, a library that refuses every change
# of mode or owner when preloaded.
set -euo pipefail
tool=$1 refuse_mode_changes=$2
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$(command -v xmessage)" program

failed=0
fail() {
  echo "$*"
  failed=1
}
# shoot OUT.png: photographs the program's window "shot" into OUT.png.
shoot() {
  timeout 60 "$tool" shot "$1" 20 ./program -title shot -timeout 30 window
}

shoot regular.png >/dev/null || fail "fails on a regular file"
head -c 8 regular.png | grep -q PNG || fail "writes no PNG"

# OUT.png names the program: refused before it starts, the program kept.
cp program program.before
if timeout 60 "$tool" shot program 20 ./program -title shot -timeout 30 window >/dev/null 2>err; then
  fail "photographs into the program it runs"
fi
grep -q "is the same file as PROGRAM" err || fail "says '$(cat err)' for an OUT.png that is the program"
cmp -s program program.before || { fail "changes the program"; rm -f program; cp program.before program; }

# PROGRAM named without a slash is the file execvp starts: the first in PATH
# that may be executed (a file of that name that may not is passed over).
mkdir -p skipped found
echo "not a program" >skipped/shotprogram
cp program found/shotprogram
cp program shotprogram.before
if PATH="$work/skipped:$work/found:$PATH" timeout 60 "$tool" shot found/shotprogram 20 shotprogram -title shot \
  -timeout 30 window >/dev/null 2>err; then
  fail "photographs into the program it finds in PATH"
fi
grep -q "is the same file as PROGRAM" err || fail "says '$(cat err)' for an OUT.png that is the program found in PATH"
cmp -s found/shotprogram shotprogram.before || fail "changes the program found in PATH"

# A FIFO, with a reader, gets the PNG and stays a FIFO.
mkfifo fifo
timeout 60 cat fifo >read &
reader=$!
shoot fifo >/dev/null 2>err || { fail "fails on a FIFO: $(cat err)"; kill $reader || true; }
wait $reader || fail "the FIFO's reader got no end"
[ -p fifo ] || fail "the FIFO is no longer one"
head -c 8 read | grep -q PNG || fail "the FIFO's reader gets no PNG"

# A link stays a link; the file it names gets the PNG.
echo old >target
ln -s target link
shoot link >/dev/null || fail "fails on a link"
[ -L link ] || fail "the link is no longer a link"
head -c 8 target | grep -q PNG || fail "the linked file holds no PNG"

# Where the file system refuses every change of mode and owner (preloaded
# here), a new OUT.png has the mode open gives, 0666 less the umask, and a
# replaced one is made with its permissions less the umask, with a warning
# that names it where that is not its mode.
umask 022
for mode in new 660; do
  [ $mode = new ] || chmod $mode unchangeable.png
  LD_PRELOAD=$refuse_mode_changes shoot unchangeable.png >/dev/null 2>err \
    || fail "OUT.png of mode $mode where modes cannot be changed: fails: $(cat err)"
  expected=644
  [ $mode = new ] || expected=640
  [ "$(stat -c %a unchangeable.png)" = $expected ] || fail "OUT.png of mode $mode became $(stat -c %a unchangeable.png)"
  if [ $mode = new ]; then
    ! grep -q warning err || fail "a new OUT.png where modes cannot be changed: says '$(cat err)'"
  else
    grep -q "^kestrane-window-screenshot: warning: OUT.png unchangeable.png has the mode 0640, not the 0660 of" err \
      || fail "OUT.png of mode 660 whose mode is not kept: says '$(cat err)'"
  fi
done
head -c 8 unchangeable.png | grep -q PNG || fail "where modes cannot be changed, OUT.png is no PNG"

# A folder is refused before the program starts.
mkdir folder
if timeout 60 "$tool" shot folder 20 sh -c 'touch started' >/dev/null 2>err; then fail "writes a folder"; fi
grep -q "it is a folder" err || fail "says '$(cat err)' for a folder"
[ ! -e started ] || fail "starts the program for a folder"

if [ "$(id -u)" = 0 ]; then
  # The null device's numbers, on a node of this folder: written in place.
  mknod null c 1 3
  shoot null >/dev/null 2>err || fail "fails on a null device: $(cat err)"
  [ -c null ] || fail "the null device is no longer one"
fi
exit $failed
