#!/usr/bin/env bash
# kestrane-model install-demo adds the demo bank to the voice-bank
# preference list that is there, or puts it in place of the demo entry
# there, and keeps every other member as it was, in the list's form (XML or
# binary); a second install writes the list of the first again. A list the
# plug-in would not read, whose Voice or Components is no dictionary, or that
# the plug-in would no longer read with the demo's entry, is refused with
# exit status 2 before anything is written, and left as it is. A replaced
# list keeps its mode and, as root, its owner and group.
# Where the file system refuses to change a file's mode, the list is written
# all the same, with a warning where the mode it had is not kept.
# Arguments: kestrane-model, a library that refuses every change of mode or
# owner when preloaded.
set -euo pipefail
model=$1 refuse_mode_changes=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
list=Preferences/com.ostrel.KESTRANE.plist

failed=0
fail() {
  echo "$*"
  failed=1
}

"$model" install-demo --library fresh >/dev/null
cp "fresh/$list" fresh.plist
"$model" install-demo --library fresh >/dev/null
cmp -s fresh.plist "fresh/$list" || fail "a second install writes another list"

# A list with another bank, another member at each level and an old demo
# entry, in both forms: the demo's entry becomes the fresh one in its place,
# all else stays, and so do the form and the list's permissions.
for form in xml binary; do
  mkdir -p "$form/Preferences"
  python3 - "$form" "$form/$list" <<'EOF'
import plistlib, sys
form, path = sys.argv[1], sys.argv[2]
other = {"BankName": "Other", "DRP": "o", "Date": "2020-02-02", "GroupName": "Other", "Name": "Other Bank",
         "NPIdx": 3, "Path": "/banks/other", "Version": {"Major": 2, "Minor": 1, "Revision": 7}}
listed = {"Voice": {"Components": {"COM.OTHER.BANK": other, "COM.OSTREL.KESTRANE.DEMO": {"Name": "old"}},
                    "Kept": "voice member"},
          "Window": {"Width": 770}}
with open(path, "wb") as f:
    plistlib.dump(listed, f, fmt=plistlib.FMT_BINARY if form == "binary" else plistlib.FMT_XML, sort_keys=False)
EOF
  cp "$form/$list" "$form.before"
  chmod 640 "$form/$list"
  "$model" install-demo --library "$form" >/dev/null || fail "$form: install-demo fails on a list with another bank"
  [ "$(stat -c %a "$form/$list")" = 640 ] || fail "$form: the list's permissions became $(stat -c %a "$form/$list")"
  python3 - "$form" "$form.before" "$form/$list" fresh.plist <<'EOF' || fail "$form: the list is not the one before with the demo's entry"
import os, plistlib, sys
form, before, after, fresh = sys.argv[1:]
raw = open(after, "rb").read()
assert raw.startswith(b"bplist") == (form == "binary"), "the form changed"
expected = plistlib.load(open(before, "rb"))
demo = "COM.OSTREL.KESTRANE.DEMO"
expected["Voice"]["Components"][demo] = plistlib.load(open(fresh, "rb"))["Voice"]["Components"][demo]
expected["Voice"]["Components"][demo]["Path"] = os.path.abspath(form + "/Voices/KESTRANE Demo")
got = plistlib.loads(raw)
assert got == expected, got
assert list(got["Voice"]["Components"]) == ["COM.OTHER.BANK", demo], "the order of the banks changed"
EOF
done

# refused WHAT MESSAGE: install-demo under the folder refused, whose list is
# one that WHAT says, fails with exit status 2 and a message that matches
# MESSAGE, leaves the list as it is and writes no voice file.
refused() {
  cp "refused/$list" refused.before
  if "$model" install-demo --library refused >/dev/null 2>err; then
    fail "accepts a list that $1"
  else
    status=$?
    [ $status = 2 ] || fail "a list that $1: exit status $status, not 2"
  fi
  grep -q "$2" err || fail "a list that $1: says '$(cat err)'"
  cmp -s refused.before "refused/$list" || fail "a list that $1: changes it"
  [ ! -e "refused/Voices" ] || fail "a list that $1: writes the voice file all the same"
}

# Lists that are refused.
while IFS='|' read -r what text; do
  rm -rf refused
  mkdir -p refused/Preferences
  printf '%s' "$text" >"refused/$list"
  refused "$what" "the preference list .* it is left as it is"
done <<'EOF'
is no property list|Voice = demo
is cut short|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><dict>
has an array at its root|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>a</string></array></plist>
has a Voice that is a string|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><string>a</string></dict></plist>
has Components that are an array|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><dict><key>Components</key><array/></dict></dict></plist>
EOF
# Lists the plug-in reads that it would no longer read with the demo's
# entry: an XML list of the most bytes it reads, and a binary list of the
# most objects it expands to. Refused, and left as they are.
for form in xml binary; do
  rm -rf refused
  mkdir -p refused/Preferences
  python3 - "$form" "refused/$list" <<'EOF'
import plistlib, sys
form, path = sys.argv[1], sys.argv[2]
if form == "xml":
    # A padding string that brings the list to 1 MiB exactly.
    listed = lambda n: plistlib.dumps({"Voice": {"Components": {}}, "Pad": "a" * n}, fmt=plistlib.FMT_XML)
    data = listed(1048576 - len(listed(0)))
else:
    # The root, two keys, Voice, its key, Components and the array: 7 objects,
    # then the array's references to one number, 2^18 objects in all.
    data = plistlib.dumps({"Voice": {"Components": {}}, "Pad": [0] * (262144 - 7)}, fmt=plistlib.FMT_BINARY,
                          sort_keys=False)
open(path, "wb").write(data)
EOF
  case $form in
    xml) refused "is 1 MiB in XML" \
      "the preference list .* would grow to [0-9]* bytes .* more than the 1048576 bytes the plug-in reads; it is left as it is" ;;
    binary) refused "expands to 2^18 objects" "the preference list .* more than the plug-in reads .*; it is left as it is" ;;
  esac
done

if [ "$(id -u)" = 0 ]; then
  # Another user's list keeps its owner, group and mode.
  rm -rf owned
  "$model" install-demo --library owned >/dev/null
  chown nobody:nogroup "owned/$list"
  chmod 600 "owned/$list"
  "$model" install-demo --library owned >/dev/null || fail "fails on another user's list"
  owner=$(stat -c '%U:%G %a' "owned/$list")
  [ "$owner" = "nobody:nogroup 600" ] || fail "another user's list became $owner, not nobody:nogroup 600"
else
  echo "not root: the check that another user's list keeps its owner is skipped"
fi

# Where the file system refuses every change of mode and owner (preloaded
# here), the demo is installed all the same: a new list has the mode open
# gives a new file, 0666 less the umask; a replaced one is made with its
# permissions less the umask, and a warning names it where that is not its
# mode.
umask 022
rm -rf unchangeable
LD_PRELOAD=$refuse_mode_changes "$model" install-demo --library unchangeable >/dev/null 2>err \
  || fail "fails where modes cannot be changed: $(cat err)"
[ "$(stat -c %a "unchangeable/$list")" = 644 ] \
  || fail "a new list where modes cannot be changed has the mode $(stat -c %a "unchangeable/$list")"
[ ! -s err ] || fail "a new list where modes cannot be changed: says '$(cat err)'"
while read -r before after warns; do
  chmod "$before" "unchangeable/$list"
  LD_PRELOAD=$refuse_mode_changes "$model" install-demo --library unchangeable >/dev/null 2>err \
    || fail "fails on a list of mode $before where modes cannot be changed: $(cat err)"
  [ "$(stat -c %a "unchangeable/$list")" = "$after" ] \
    || fail "a list of mode $before became $(stat -c %a "unchangeable/$list")"
  if [ "$warns" = yes ]; then
    grep -q "^kestrane-model: warning: the preference list .*$list has the mode 0$after, not the 0$before of" err \
      || fail "a list of mode $before whose mode is not kept: says '$(cat err)'"
  elif [ -s err ]; then
    fail "a list of mode $before, kept: says '$(cat err)'"
  fi
done <<'EOF'
660 640 yes
640 640 no
EOF
grep -q COM.OSTREL.KESTRANE.DEMO "unchangeable/$list" || fail "the list where modes cannot be changed names no demo"
[ "$(ls -A unchangeable/Preferences)" = "${list#Preferences/}" ] \
  || fail "leaves other files beside the list: $(ls -A unchangeable/Preferences)"

# Nor is a folder in the list's place read or removed.
rm -rf refused
mkdir -p "refused/$list"
if "$model" install-demo --library refused >/dev/null 2>err; then fail "accepts a folder for its list"; fi
[ -d "refused/$list" ] || fail "removes a folder in the list's place"
exit $failed
