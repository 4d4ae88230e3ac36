#!/usr/bin/env python3
"""The updater's package steps beside the tools people would use: verifying a 200 MiB package
beside `minisign -V`, and downloading it from a loopback HTTPS server beside `curl -o /dev/null`,
each as a whole command, in alternating turns within one run. Also the download's peak memory
against the package's size.

  python3 bench/update_package.py [--runs 5] [--mib 200] [--probe build/bench/bench/update_probe]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SERVER = os.path.join(ROOT, "tests", "e2e", "update_server.py")


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr}")
    return elapsed, done.stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--probe", default=os.path.join(ROOT, "build", "bench", "bench", "update_probe"))
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="pindrel-bench-") as folder:
        root = os.path.join(folder, "root")
        os.makedirs(root)
        package = os.path.join(root, "package.bin")
        with open(package, "wb") as out:
            for _ in range(options.mib):
                out.write(os.urandom(1 << 20))
        public, secret = os.path.join(folder, "k.pub"), os.path.join(folder, "k.key")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], **quiet)
        # Signed as the release pipeline signs: the trusted comment names the release.
        subprocess.run(["minisign", "-S", "-s", secret, "-m", package, "-t",
                        "version:9.9.9 target:linux-x86_64"], **quiet)
        signature = package + ".minisig"

        server = subprocess.Popen(["python3", SERVER, "--pki", os.path.join(folder, "pki"),
                                   "--root", root], stdout=subprocess.PIPE, text=True)
        try:
            port = server.stdout.readline().strip()
            url = f"https://127.0.0.1:{port}/package.bin"
            ca = os.path.join(folder, "pki", "ca.pem")
            pairs = {
                "verify": ([options.probe, "verify", public, signature, package],
                           ["minisign", "-V", "-q", "-p", public, "-x", signature, "-m", package]),
                "download": ([options.probe, "download", url, ca, public, signature],
                             ["curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca, url]),
            }
            for name, (ours, theirs) in pairs.items():
                timed(ours), timed(theirs)  # page cache and TLS warm
                mine, peer, peaks, in_memory = [], [], [], []
                for turn in range(options.runs):
                    order = [(ours, mine), (theirs, peer)]
                    for command, times in order if turn % 2 == 0 else reversed(order):
                        elapsed, out = timed(command)
                        times.append(elapsed)
                        if command is ours:
                            fields = out.split()
                            peaks.append(int(fields[0]))
                            in_memory += [float(f) for f in fields[1:]]
                a, b = statistics.median(mine), statistics.median(peer)
                print(f"{name}: pindrel {a * 1000:.0f} ms, {os.path.basename(theirs[0])} "
                      f"{b * 1000:.0f} ms, ratio {a / b:.2f} (medians of {options.runs})")
                if in_memory:
                    check = statistics.median(in_memory)
                    print(f"  the check of the bytes in memory alone: {check:.0f} ms, "
                          f"ratio {check / 1000 / b:.2f} to the whole minisign command")
                print(f"  peak memory {max(peaks) / 1024:.0f} MiB for a {options.mib} MiB package "
                      f"({max(peaks) / 1024 / options.mib:.2f}x)")
        finally:
            server.terminate()
            server.wait(10)


if __name__ == "__main__":
    main()
