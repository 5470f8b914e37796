#!/usr/bin/env python3
"""Sends hostile and oversized requests to a running release build and prints the process's peak memory after
each, so the request bounds can be read as figures: what a body, a header flood or a parse may cost.
Usage: bench/http_memory_probe.py [path to ferrywise]   (needs a release build)"""
import os
import re
import socket
import subprocess
import sys
import threading

binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/ferrywise"
env = dict(os.environ, FERRYWISE_NO_WINDOW="1")
proc = subprocess.Popen([binary], stdout=subprocess.PIPE, env=env, text=True)
line = proc.stdout.readline()
match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
if not match:
    sys.exit("no URL line: " + line)
port, token = int(match.group(1)), match.group(2)


def peak_mb():
    with open(f"/proc/{proc.pid}/status") as status:
        for row in status:
            if row.startswith("VmHWM:"):
                return int(row.split()[1]) / 1024
    return 0.0


def exchange(head, body_chunks):
    """Sends head then the body pieces (stopping when the server stops reading) and returns the status line."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    answer = []
    reader = threading.Thread(target=lambda: answer.append(sock.recv(200)))
    reader.start()
    try:
        sock.sendall(head)
        for chunk in body_chunks:
            sock.sendall(chunk)
    except OSError:
        pass
    reader.join(30)
    sock.close()
    first = answer[0].split(b"\r\n")[0].decode() if answer and answer[0] else "(closed)"
    return first


def rpc(body):
    head = (f"POST /rpc/GetCurrentUserPath HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Ferrywise-Token: {token}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return exchange(head, [body])


def chunked(total):
    head = (f"POST /rpc/GetCurrentUserPath HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Ferrywise-Token: {token}\r\n"
            "Transfer-Encoding: chunked\r\n\r\n").encode()
    piece = b"100000\r\n" + b"a" * 0x100000 + b"\r\n"
    return exchange(head, (piece for _ in range(total // 0x100000)))


def header_flood(total):
    head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()
    line = b"X-Flood: " + b"x" * 1000 + b"\r\n"
    return exchange(head, (line for _ in range(total // len(line))))


many_strings = b"[" + b",".join(b'"' + b"p" * 60 + b'"' for _ in range(250_000)) + b"]"
cases = [
    ("start", None),
    ("16 MB of '['", lambda: rpc(b"[" * (16 * 1024 * 1024))),
    ("999,999 zeros (2 MB)", lambda: rpc(b"[" + b"0," * 999_998 + b"0]")),
    ("250,000 paths of 60 bytes (16 MB)", lambda: rpc(many_strings)),
    ("64 MB chunked body", lambda: chunked(64 * 1024 * 1024)),
    ("200 MB of header lines, no token", lambda: header_flood(200 * 1024 * 1024)),
]
print(f"{'case':40} {'answer':38} peak MB")
for name, run in cases:
    answer = run() if run else ""
    print(f"{name:40} {answer:38} {peak_mb():.0f}")
proc.terminate()
proc.wait()
