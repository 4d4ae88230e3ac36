#!/usr/bin/env bash
# The Windows Installer package under Wine's msiexec, installed with the updater's own msiexec
# line: installs for this user, starts the app again with exactly the arguments of
# LAUNCHAPPARGS, and "msiexec /x" removes the program, its shortcut and its registry values.
set -euo pipefail
emulator=$1 wxs=$2 version=$3 ico=$4 probe=$5 recorder=$6 loader=$7
source "$(dirname "$0")/installer_common.sh"
trap release EXIT

# The recorder stands in for Pindrel.exe: its record says how the package started it.
mkdir -p "$scratch/stage"
cp "$recorder" "$scratch/stage/Pindrel.exe"
cp "$ico" "$scratch/stage/pindrel.ico"
cp "$loader" "$scratch/stage/WebView2Loader.dll"
package=$scratch/Pindrel-$version-installer.msi
(cd "$scratch/stage" && wixl -a x64 -D Version="$version" -D PindrelExe=Pindrel.exe \
  -D PindrelIco=pindrel.ico -o "$package" "$wxs")
msi=$(windows_path "$package")

# For this user: no ALLUSERS, and the summary's word count says no elevation is needed (8) and
# the files are compressed (2).
msiinfo export "$package" Property | grep -q '^ALLUSERS' && fail "the package sets ALLUSERS"
words=$(msiinfo export "$package" _SummaryInformation | tr -d '\r' | sed -n 's/^15\t//p')
[[ $words == 10 ]] || fail "the package's word count is '$words', not 10"
product=$(msiinfo export "$package" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
[[ -n $product ]] || fail "no ProductCode in the package"
# Wine's Windows Installer registers the program itself under HKLM, even for one user.
arp="HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\\$product"
values='HKCU\Software\com.pindrel.desktop'

# Each case: install as the updater does, check, remove.
install_and_remove() {
  win "$probe" msi "$msi" "$@" || fail "msiexec ended with $?"
  local location
  location=$(registry_value "$values" InstallLocation)
  [[ $location == *'\AppData\Local\Programs\Pindrel\' ]] || fail "installed in '$location'"
  local folder
  folder=$(unix_path "$location")
  check_relaunch "$folder/Pindrel.exe.args" "$@"
  cmp -s "$recorder" "$folder/Pindrel.exe" || fail "Pindrel.exe is not the packaged one"
  cmp -s "$loader" "$folder/WebView2Loader.dll" || fail "the web view's loader is not beside it"
  local shortcut
  shortcut=$(find "$prefix/dosdevices/c:/users" -path '*/Start Menu/Programs/Pindrel.lnk' | head -1)
  [[ -n $shortcut ]] || fail "no Start-menu shortcut"
  local registration
  registration=$(win reg query "$arp" | tr -d '\r')
  local name expected value
  while IFS='|' read -r name expected; do
    value=$(sed -n "s/^ *$name *REG_[A-Z_]* *//p" <<<"$registration")
    [[ $value == "$expected" ]] || fail "$name is '$value', not '$expected'"
  done <<EOT
DisplayName|Pindrel
DisplayVersion|$version
Publisher|Pindrel
UninstallString|MsiExec.exe /X$product
EOT

  rm -f "$folder/Pindrel.exe.args"
  win msiexec /x "$msi" /qn || fail "msiexec /x ended with $?"
  [[ ! -e $folder ]] || fail "the program's folder is still there"
  [[ ! -e $shortcut ]] || fail "the Start-menu shortcut is still there"
  win reg query "$values" >/dev/null 2>&1 && fail "the registry values are still there"
  win reg query "$arp" >/dev/null 2>&1 && fail "the registration is still there"
  return 0
}

# Wine's msiexec drops every quote inside a property value ("" is one quote on Windows), so
# here the arguments are only those that need no quoting: with a space, a quote or empty, one
# would come back split. The executable installer's test has those. A backslash last, before
# the property's closing quote, stays one.
install_and_remove --minimized
install_and_remove --minimized 'a\b\\c' '--x=1' 'C:\trailing\'
echo "the Windows Installer package: as expected"
