"""An HTTP proxy on loopback that tunnels CONNECT requests to loopback addresses and records
them, as a corporate proxy would pass HTTPS on.

    python3 connect_proxy.py LOG

Prints its port, then appends one line per tunnel it opens to LOG: "CONNECT host:port".
Anything else (another method, a host off this machine) is refused and recorded as "REFUSED …".
"""
import select
import socket
import sys
import threading

LOOPBACK = ("127.0.0.1", "localhost", "::1", "[::1]")


def record(log, line):
    with open(log, "a") as f:
        f.write(line + "\n")


def pump(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def handle(client, log):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk or len(head) > 65536:
                return
            head += chunk
        method, target = (head.split(b"\r\n")[0].decode("latin-1").split(" ") + ["", ""])[:2]
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or host not in LOOPBACK or not port.isdigit():
            record(log, f"REFUSED {method} {target}")
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        record(log, f"CONNECT {target}")
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            pump(client, upstream)


def main():
    log = sys.argv[1]
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client, log), daemon=True).start()


if __name__ == "__main__":
    main()
