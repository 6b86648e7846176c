#!/usr/bin/python3
"""A small, fast SMTP sink with TLS for benchmarks: STARTTLS (or TLS from
the first byte with --implicit), takes any envelope and throws the message
away, reading it in large blocks. Not a mail server: no AUTH, no checks.

    tls_sink.py --port 2465 --cert cert.pem --key key.pem [--implicit]

Prints "listening on PORT" once it accepts connections.
"""
import argparse
import socket
import ssl
import threading

BLOCK = 1024 * 1024


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, text):
        self.sock.sendall(text)

    def line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def message(self):
        """Reads up to the end-of-data line, keeping nothing of the content."""
        tail = self.pending
        self.pending = b""
        while True:
            if b"\r\n.\r\n" in tail or tail.startswith(b".\r\n"):
                self.pending = tail.split(b"\r\n.\r\n", 1)[1] if b"\r\n.\r\n" in tail else tail[3:]
                return True
            chunk = self.sock.recv(BLOCK)
            if not chunk:
                return False
            tail = tail[-4:] + chunk


def serve(sock, context, implicit):
    try:
        if implicit:
            sock = context.wrap_socket(sock, server_side=True)
        c = Connection(sock)
        c.send(b"220 tls-sink ready\r\n")
        while True:
            line = c.line()
            if line is None:
                return
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                extensions = b"" if implicit or isinstance(c.sock, ssl.SSLSocket) else b"250-STARTTLS\r\n"
                c.send(b"250-tls-sink\r\n" + extensions + b"250 8BITMIME\r\n")
            elif verb == b"STAR":
                c.send(b"220 go ahead\r\n")
                c.sock = context.wrap_socket(c.sock, server_side=True)
                c.pending = b""
            elif verb == b"DATA":
                c.send(b"354 go on\r\n")
                if not c.message():
                    return
                c.send(b"250 thrown away\r\n")
            elif verb == b"QUIT":
                c.send(b"221 bye\r\n")
                return
            else:
                c.send(b"250 ok\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--implicit", action="store_true")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print("listening on %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, context, args.implicit), daemon=True).start()


if __name__ == "__main__":
    main()
