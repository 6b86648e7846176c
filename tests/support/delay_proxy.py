#!/usr/bin/python3
"""A TCP proxy on loopback that holds every byte the server sends back for a
fixed time before passing it on, as a distant server would, and counts how
often the client had to wait for the server: each burst of server bytes that
follows bytes from the client (or opens the connection) is one wait.

    proxy = DelayProxy(target_port, delay=0.2)   # listens on 127.0.0.1
    ... point the client at proxy.port ...
    proxy.waits        # waits of the last connection
    proxy.stop()

By hand: delay_proxy.py --target-port 2525 --delay 0.2 [--port 2626]
prints the waits of each connection when it ends.
"""
import argparse
import collections
import socket
import threading
import time


class Connection:
    def __init__(self, client, server, delay):
        self.client = client
        self.server = server
        self.delay = delay
        self.waits = 0
        self.client_spoke = True        # the greeting is the first wait
        self.lock = threading.Lock()
        self.queue = collections.deque()
        self.queued = threading.Condition(self.lock)
        self.server_done = False

    def run(self):
        threads = [threading.Thread(target=self.client_to_server, daemon=True),
                   threading.Thread(target=self.server_to_queue, daemon=True),
                   threading.Thread(target=self.queue_to_client, daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in (self.client, self.server):
            try:
                s.close()
            except OSError:
                pass

    def client_to_server(self):
        try:
            while True:
                data = self.client.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.client_spoke = True
                self.server.sendall(data)
        except OSError:
            pass
        try:
            self.server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def server_to_queue(self):
        try:
            while True:
                data = self.server.recv(65536)
                if not data:
                    break
                with self.lock:
                    if self.client_spoke:
                        self.waits += 1
                        self.client_spoke = False
                    self.queue.append((time.monotonic() + self.delay, data))
                    self.queued.notify()
        except OSError:
            pass
        with self.lock:
            self.server_done = True
            self.queued.notify()

    def queue_to_client(self):
        while True:
            with self.lock:
                while not self.queue and not self.server_done:
                    self.queued.wait()
                if not self.queue:
                    break
                due, data = self.queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                self.client.sendall(data)
            except OSError:
                break
        try:
            self.client.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class DelayProxy:
    def __init__(self, target_port, delay, port=0, target_host="127.0.0.1", host="127.0.0.1"):
        self.target = (target_host, target_port)
        self.delay = delay
        self.listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.stopped = False
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    @property
    def waits(self):
        """Waits of the last connection (0 before any)."""
        return self.connections[-1].waits if self.connections else 0

    def accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target, timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            connection = Connection(client, server, self.delay)
            self.connections.append(connection)
            threading.Thread(target=connection.run, daemon=True).start()

    def stop(self):
        self.stopped = True
        self.listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--delay", type=float, default=0.2)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    proxy = DelayProxy(args.target_port, args.delay, args.port)
    print("delaying proxy on 127.0.0.1:%d to port %d, %.3f s" % (proxy.port, args.target_port, args.delay),
          flush=True)
    reported = 0
    try:
        while True:
            time.sleep(0.5)
            for c in proxy.connections[reported:]:
                if c.server_done:
                    print("connection %d: %d waits" % (reported + 1, c.waits), flush=True)
                    reported += 1
                else:
                    break
    except KeyboardInterrupt:
        proxy.stop()


if __name__ == "__main__":
    main()
