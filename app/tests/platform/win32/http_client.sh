#!/bin/sh
# Runs the WinHTTP client's tests under Wine against the test update server on loopback: the
# server's ports and the Windows path of its folder (its CA and its request log) go in the
# environment.
set -eu
emulator=$1 exe=$2 server=$3
shift 3
scratch=$(mktemp -d)
python3 "$server" --pki "$scratch/pki" --root "$scratch/root" --misnamed --rsa >"$scratch/ports" &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/root/files"
# A body of several reads whose every byte is known: byte i is i % 251.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(300000)))' \
  >"$scratch/root/files/body.bin"
# A certificate authority that signed none of the server's certificates.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 \
  -subj "/CN=Pindrel Stranger CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign -keyout "$scratch/stranger.key" \
  -out "$scratch/stranger.pem" 2>/dev/null
PINDREL_TEST_STRANGER_CA=$(winepath -w "$scratch/stranger.pem")
export PINDREL_TEST_STRANGER_CA
tries=0
while [ "$(wc -l <"$scratch/ports")" -lt 3 ]; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { echo "the update server did not start" >&2; exit 1; }
  sleep 0.1
done
PINDREL_TEST_PORT=$(sed -n 1p "$scratch/ports")
PINDREL_TEST_SILENT_PORT=$(sed -n 2p "$scratch/ports")
PINDREL_TEST_MISNAMED_PORT=$(sed -n 3p "$scratch/ports")
PINDREL_TEST_PKI=$(winepath -w "$scratch/pki")
export PINDREL_TEST_PORT PINDREL_TEST_SILENT_PORT PINDREL_TEST_MISNAMED_PORT PINDREL_TEST_PKI
# Wine passes the environment on to the Windows program.
"$emulator" "$exe" "$@"
