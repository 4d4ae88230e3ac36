#!/usr/bin/env bash
# The executable installer under Wine, started as the updater starts it: installs for this user,
# registers its uninstaller, starts the app again with exactly the arguments it had; a second
# run updates in place, asking the running app to end first; the uninstaller, run as Windows
# runs it, removes the program and its registration and leaves the user's settings.
set -euo pipefail
emulator=$1 nsi=$2 version=$3 ico=$4 probe=$5 recorder=$6 pindrel=$7 loader=$8
source "$(dirname "$0")/installer_common.sh"
app=
trap '[[ -z $app ]] || kill "$app" 2>/dev/null || true; release' EXIT

# The recorder stands in for Pindrel.exe: its record says how the installer started it.
setup=$scratch/Pindrel-$version-installer.exe
makensis -V2 -DVERSION="$version" -DPINDREL_EXE="$recorder" -DPINDREL_ICO="$ico" \
  -DWEBVIEW2_LOADER="$loader" -DOUTFILE="$setup" "$nsi"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.pindrel.desktop'

# One start as the updater makes it: installer_probe exe <installer> <mode> <app arguments...>.
install() {
  local mode=$1
  shift
  [[ -z ${folder:-} ]] || rm -f "$folder/Pindrel.exe.args"
  win "$probe" exe "$(windows_path "$setup")" "$mode" "$@" || fail "the installer ended with $?"
}

# 1. A first install, passive, as an instance started at login would update.
install passive --minimized
registration=$(win reg query "$key" | tr -d '\r')
echo "$registration"
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$registration"; }
location=$(value InstallLocation)
[[ $location == *'\AppData\Local\Programs\Pindrel' ]] || fail "installed in '$location'"
folder=$(unix_path "$location")
check_relaunch "$folder/Pindrel.exe.args" --minimized
cmp -s "$recorder" "$folder/Pindrel.exe" || fail "Pindrel.exe is not the packaged one"
cmp -s "$loader" "$folder/WebView2Loader.dll" || fail "the web view's loader is not beside it"
shortcut=$(find "$prefix/dosdevices/c:/users" -path '*/Start Menu/Programs/Pindrel.lnk' | head -1)
[[ -n $shortcut ]] || fail "no Start-menu shortcut"
while IFS='|' read -r name expected; do
  [[ $(value "$name") == "$expected" ]] || fail "$name is '$(value "$name")', not '$expected'"
done <<EOT
DisplayName|Pindrel
DisplayVersion|$version
Publisher|Pindrel
DisplayIcon|$location\\Pindrel.exe,0
UninstallString|"$location\\uninstall.exe"
InstallLocation|$location
EOT

# 2. An update in place, with arguments that only survive exact quoting.
echo stale >"$folder/Pindrel.exe"
install passive 'two words' 'say "hi"' 'C:\trailing\' 'C:\with space\' '' 'a\\"b' '--minimized'
check_relaunch "$folder/Pindrel.exe.args" 'two words' 'say "hi"' 'C:\trailing\' \
  'C:\with space\' '' 'a\\"b' '--minimized'
cmp -s "$recorder" "$folder/Pindrel.exe" || fail "the update left the old Pindrel.exe"

# 3. A quiet update while the real Pindrel.exe runs: it is asked to end and ends by itself
# (exit code 0; one ended by force has 1), and a Start-menu shortcut the user removed stays
# removed.
mv "$shortcut" "$scratch/Pindrel.lnk"
limit=70 "$emulator" "$probe" child "$(windows_path "$pindrel")" --minimized &
app=$!
win "$probe" window Pindrel.Window 20000 || fail "Pindrel.exe did not start"
started=$(date +%s%N)
install quiet --minimized
echo "the quiet update took $(( ($(date +%s%N) - started) / 1000000 )) ms"
check_relaunch "$folder/Pindrel.exe.args" --minimized
eventually bash -c "! kill -0 $app 2>/dev/null" || fail "the running Pindrel.exe is still there"
code=0
wait "$app" || code=$?
app=
[[ $code -eq 0 ]] || fail "the running Pindrel.exe ended with $code, not by itself"
[[ ! -e $shortcut ]] || fail "the update brought back the removed shortcut"

# 4. The uninstaller, started from its registration, quietly, the shortcut back in place.
mv "$scratch/Pindrel.lnk" "$shortcut"
roaming=$(dirname "$(dirname "$(dirname "$(dirname "$(dirname "$shortcut")")")")")
mkdir -p "$roaming/com.pindrel.desktop"
echo '{"close_to_tray":false}' >"$roaming/com.pindrel.desktop/settings.json"
win reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Pindrel /d \
  "\"$location\\Pindrel.exe\" --minimized" /f >/dev/null
rm -f "$folder/Pindrel.exe.args"
uninstaller=$(value UninstallString)
uninstaller=${uninstaller#\"}
win "${uninstaller%\"}" /S
# It goes on from a copy of itself in the temporary folder.
eventually test ! -e "$folder" || fail "the program's folder is still there"
[[ ! -e $shortcut ]] || fail "the Start-menu shortcut is still there"
win reg query "$key" >/dev/null 2>&1 && fail "the registration is still there"
[[ -z $(registry_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' Pindrel) ]] ||
  fail "start at login still names the removed program"
[[ $(cat "$roaming/com.pindrel.desktop/settings.json") == '{"close_to_tray":false}' ]] ||
  fail "the user's settings.json went with the program"
echo "the executable installer: as expected"
