"""A second client of the terminal daemon, written from the protocol alone:
ping, then list, printing the answers."""
import json
import socket
import struct
import sys


def call(path, message):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.connect(path)
        body = json.dumps(message, separators=(",", ":")).encode()
        s.sendall(struct.pack(">I", len(body)) + body)
        head = b""
        while len(head) < 4:
            chunk = s.recv(4 - len(head))
            if not chunk:
                raise SystemExit("closed")
            head += chunk
        (n,) = struct.unpack(">I", head)
        data = b""
        while len(data) < n:
            data += s.recv(n - len(data))
        return json.loads(data)


path = sys.argv[1]
print(call(path, {"kind": "ping"})["kind"])
for sid in call(path, {"kind": "list"})["ids"]:
    print(sid)
