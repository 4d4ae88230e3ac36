# Shared by the installers' tests: Wine's calls, paths on both sides, the relaunch record.
# Sourced after emulator, probe and recorder are set; the caller's exit trap calls release.
prefix=${WINEPREFIX:-${TMPDIR:-/tmp}/pindrel-wine-$(id -u)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pindrel-installer-XXXXXX")

# Wine's system processes stay up while this runs (see installer_probe's "hold").
PINDREL_WINE_TIMEOUT=130 "$emulator" "$probe" hold 120000 &
holder=$!
release() {
  kill "$holder" 2>/dev/null || true
  rm -rf "$scratch"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every Windows program through the script that bounds it in time.
win() { PINDREL_WINE_TIMEOUT=${limit:-90} "$emulator" "$@"; }

# C:\x\y -> <prefix>/dosdevices/c:/x/y, and a Unix path -> Z:\...
unix_path() {
  local path=${1//\\//}
  local drive=${path:0:1}
  echo "$prefix/dosdevices/${drive,,}:${path:2}"
}
windows_path() { echo "Z:${1//\//\\}"; }

# Polls (on the Unix side, no Wine process per look) until the test holds, 20 s at most.
eventually() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [[ $tries -lt 200 ]] || return 1
    sleep 0.1
  done
}

# One value of a registry key, as "reg query" prints it; "" when the key or value is missing.
registry_value() {
  local key=$1 name=$2
  win reg query "$key" /v "$name" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$name *REG_[A-Z_]* *//p"
}

# The record the argument recorder, installed as Pindrel.exe, left of its start: the program,
# then exactly the expected arguments.
check_relaunch() {
  local record=$1
  shift
  eventually test -f "$record" || fail "the app was not started again ($record)"
  python3 - "$record" "$@" <<'PY'
import sys
record, expected = sys.argv[1], sys.argv[2:]
parts = open(record, "rb").read().split(b"\0")[:-1]
line, argv = parts[0].decode(), [part.decode() for part in parts[1:]]
if not argv or not argv[0].lower().endswith("\\pindrel.exe"):
    sys.exit(f"FAIL: started as {argv[:1]}, not as the installed Pindrel.exe")
if argv[1:] != expected:
    sys.exit(f"FAIL: the app came back with {argv[1:]!r}, not {expected!r} (line: {line})")
print(f"relaunched: {line}")
PY
}
