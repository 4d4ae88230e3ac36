#!/usr/bin/env bash
# The installers' own copies of Pindrel.exe under Wine: installed by the real setup and by the
# real package, each starts again after its install and, at its first update check, takes its
# own kind's entry of a feed that offers all three (windows-x86_64-nsis, -msi and the plain
# windows-x86_64). The feed is the build's test feed on loopback; no package verifies, so nothing
# is installed from it.
set -euo pipefail
emulator=$1 probe=$2 setup=$3 msi=$4 server=$5 updates=$6 port=$7
recorder=
source "$(dirname "$0")/installer_common.sh"
server_pid=
# The installed copies run until ended: a Wine program left running would keep the test open.
end_app() { win taskkill /f /im Pindrel.exe >/dev/null 2>&1 || true; }
trap 'end_app; [[ -z $server_pid ]] || kill "$server_pid" 2>/dev/null || true; release' EXIT

root=$scratch/root
mkdir -p "$root/downloads"
declare -A package=([nsis]=nsis-setup.exe [msi]=package.msi [plain]=plain-setup.exe)
# Each entry is signed by the build's key as its own release and platform, over bytes other
# than those served: the package is fetched, then refused.
printf 'MZ the signed bytes\n' >"$scratch/signed"
entry() {
  local key=$1 file=$2
  minisign -S -s "$updates/update.key" -m "$scratch/signed" -x "$scratch/$key.minisig" \
    -t "version:9.9.9 target:$key" >/dev/null 2>&1
  printf 'MZ served\n' >"$root/downloads/$file"
  printf '"%s": {"url": "https://localhost:%s/downloads/%s", "signature": "%s"}' \
    "$key" "$port" "$file" "$(base64 -w0 "$scratch/$key.minisig")"
}
{
  printf '{"version": "9.9.9", "platforms": {'
  entry windows-x86_64-nsis "${package[nsis]}"
  printf ', '
  entry windows-x86_64-msi "${package[msi]}"
  printf ', '
  entry windows-x86_64 "${package[plain]}"
  printf '}}'
} >"$root/downloads/latest.json"

python3 "$server" --pki "$updates/pki" --root "$root" --port "$port" --rsa >"$scratch/ports" &
server_pid=$!
eventually test -s "$scratch/ports" || fail "the update server did not start"
log=$updates/pki/requests.log

# asked FILE: whether the installed app has asked for that package since the log was emptied.
asked() { grep -q "\"/downloads/$1\"" "$log" 2>/dev/null; }

# One kind: the installer ran (and started the installed copy); its first check comes 20 s
# after its start.
expect_kind() {
  local kind=$1 tries=0
  until asked "${package[$kind]}"; do
    tries=$((tries + 1))
    [[ $tries -lt 450 ]] || fail "the $kind copy asked for no package ($(cat "$log" 2>/dev/null))"
    sleep 0.1
  done
  for other in nsis msi plain; do
    [[ $other == "$kind" ]] || ! asked "${package[$other]}" ||
      fail "the $kind copy asked for the $other package"
  done
  echo "the $kind copy asked for ${package[$kind]}"
  end_app
}

: >"$log"
win "$probe" exe "$(windows_path "$setup")" quiet || fail "the setup ended with $?"
expect_kind nsis
location=$(registry_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.pindrel.desktop' InstallLocation)
[[ -n $location ]] || fail "the setup registered no install"
folder=$(unix_path "$location")
win "$location\\uninstall.exe" /S || fail "the uninstaller ended with $?"
# It goes on from a copy of itself in the temporary folder.
eventually test ! -e "$folder" || fail "the uninstaller left the program's folder"

: >"$log"
win "$probe" msi "$(windows_path "$msi")" || fail "msiexec ended with $?"
expect_kind msi
win msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x ended with $?"
