#!/bin/sh
# Starts or stops the one virtual X display that a run of the GUI tests
# shares (a CTest fixture). `start DIR` starts Xvfb on a free display and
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
  # -displayfd picks a display number nobody holds and reports it, so runs
  # in parallel never race for one. Every stream is redirected, so CTest does
  # not wait for the server.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/display" </dev/null >/dev/null 2>"$dir/xvfb.log" &
  echo $! >"$dir/pid"
  tries=0
  while [ ! -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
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
