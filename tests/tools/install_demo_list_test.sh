#!/usr/bin/env bash
# kestrane-model install-demo adds the demo bank to the voice-bank
# preference list that is there, or puts it in place of the demo entry
# there, and keeps every other member as it was, in the list's form (XML or
# binary); a second install writes the list of the first again. A list the
# plug-in would not read, or whose Voice or Components is no dictionary, is
# refused with exit status 2 before anything is written, and left as it is.
# Arguments: kestrane-model.
set -euo pipefail
model=$1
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

# Lists that are refused: each left as it is, and no voice file written.
while IFS='|' read -r what text; do
  rm -rf refused
  mkdir -p refused/Preferences
  printf '%s' "$text" >"refused/$list"
  cp "refused/$list" refused.before
  if "$model" install-demo --library refused >/dev/null 2>err; then
    fail "accepts a list that $what"
  else
    status=$?
    [ $status = 2 ] || fail "a list that $what: exit status $status, not 2"
  fi
  grep -q "the preference list .* it is left as it is" err || fail "a list that $what: says '$(cat err)'"
  cmp -s refused.before "refused/$list" || fail "a list that $what: changes it"
  [ ! -e "refused/Voices" ] || fail "a list that $what: writes the voice file all the same"
done <<'EOF'
is no property list|Voice = demo
is cut short|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><dict>
has an array at its root|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>a</string></array></plist>
has a Voice that is a string|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><string>a</string></dict></plist>
has Components that are an array|<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Voice</key><dict><key>Components</key><array/></dict></dict></plist>
EOF
# Nor is a folder in the list's place read or removed.
rm -rf refused
mkdir -p "refused/$list"
if "$model" install-demo --library refused >/dev/null 2>err; then fail "accepts a folder for its list"; fi
[ -d "refused/$list" ] || fail "removes a folder in the list's place"
exit $failed
