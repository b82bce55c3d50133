#!/bin/sh
# Starts or stops the one virtual X display that a run of the GUI tests
# shares (a CTest fixture). `start DIR` starts Xvfb on a free display (not :0) and
# writes its number to DIR/display; `stop DIR` ends that server.
set -eu
action=$1
dir=$2
case "$action" in
start)
  mkdir -p "$dir"
  if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
  fi
  rm -f "$dir/display" "$dir/pid"
  # The server takes the first free display from 20 on, never :0: a JUCE
  # program run with no DISPLAY (the offline host of the plug-in tests) tries
  # :0, and would otherwise latch on to this server and die when it stops.
  # The server's own lock decides which display is free, so parallel runs
  # never race for one; with -displayfd it reports the number once it
  # listens. Every stream is redirected, so CTest does not wait for it.
  number=20
  while :; do
    Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
      3>"$dir/display" </dev/null >/dev/null 2>"$dir/xvfb.log" &
    echo $! >"$dir/pid"
    tries=0
    while [ ! -s "$dir/display" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null && [ "$tries" -le 100 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    [ -s "$dir/display" ] && break
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    number=$((number + 1))
    if [ "$tries" -gt 100 ] || [ "$number" -ge 120 ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
  done
  echo "virtual display :$(cat "$dir/display")"
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid" "$dir/display"
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
