#!/usr/bin/python3
"""A small HTTP proxy on loopback that only tunnels: it takes "CONNECT
host:port HTTP/1.1", connects there, answers 200 and then passes bytes both
ways until either side ends (what a client behind an office proxy uses for
HTTPS). Anything but CONNECT gets 405.

    proxy = ConnectProxy().start()
    ... point the client's proxy setting at 127.0.0.1:proxy.port ...
    proxy.tunnels      # every "host:port" a CONNECT asked for, in order
    proxy.stop()
"""
import socket
import threading


class ConnectProxy:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.tunnels = []
        self.lock = threading.Lock()
        self.stopped = False
        self.open = []

    def start(self):
        threading.Thread(target=self.serve, daemon=True).start()
        return self

    def serve(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        head = b""
        client.settimeout(10)
        try:
            while b"\r\n\r\n" not in head and len(head) < 16384:
                data = client.recv(4096)
                if not data:
                    break
                head += data
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            if len(line) != 3 or line[0] != "CONNECT" or ":" not in line[1]:
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                client.close()
                return
            host, port = line[1].rsplit(":", 1)
            with self.lock:
                self.tunnels.append(line[1])
            server = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            client.close()
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            server.sendall(rest)
        client.settimeout(None)
        server.settimeout(None)
        with self.lock:
            self.open += [client, server]
        threading.Thread(target=self.pipe, args=(server, client), daemon=True).start()
        self.pipe(client, server)

    @staticmethod
    def pipe(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.stopped = True
        self.listener.close()
        with self.lock:
            for s in self.open:
                try:
                    s.close()
                except OSError:
                    pass
