#!/usr/bin/python3
"""A TCP proxy on loopback for TLS from the first byte that controls how the
server's records reach the client; the client's bytes pass at once.

    proxy = RecordProxy(target_port, "split")    # listens on 127.0.0.1
    ... point the client at proxy.port ...
    proxy.stop()

"split": every record of the server goes out in two pieces with a pause
after each, so that the client reads a record header without its body, a
body without its end, and each handshake message on its own.
"merged": the server's bytes are held until it has been quiet for a moment
and then go out in one send, so that the first application data (an SMTP
greeting) comes in the same read as the handshake's last records.
"""
import socket
import threading
import time

MODES = ("split", "merged")
PAUSE = 0.03        # seconds between the pieces of a split record
QUIET = 0.3         # seconds of silence after which merged bytes go out


class RecordProxy:
    def __init__(self, target_port, mode, target_host="127.0.0.1"):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        self.target = (target_host, target_port)
        self.mode = mode
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            forward = self.split if self.mode == "split" else self.merged
            threading.Thread(target=self.pump, args=(client, server, self.passed), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, forward), daemon=True).start()

    @staticmethod
    def pump(source, sink, forward):
        try:
            forward(source, sink)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    @staticmethod
    def passed(source, sink):
        while True:
            data = source.recv(65536)
            if not data:
                return
            sink.sendall(data)

    @staticmethod
    def split(source, sink):
        held = b""
        while True:
            data = source.recv(65536)
            if not data:
                sink.sendall(held)
                return
            held += data
            while len(held) >= 5:
                size = 5 + int.from_bytes(held[3:5], "big")
                if len(held) < size:
                    break
                record, held = held[:size], held[size:]
                for piece in (record[:size // 2], record[size // 2:]):
                    sink.sendall(piece)
                    time.sleep(PAUSE)

    @staticmethod
    def merged(source, sink):
        held = b""
        while True:
            source.settimeout(QUIET if held else None)
            try:
                data = source.recv(65536)
            except socket.timeout:
                sink.sendall(held)
                held = b""
                continue
            if not data:
                sink.sendall(held)
                return
            held += data

    def stop(self):
        self.listener.close()
        self.thread.join(10)
