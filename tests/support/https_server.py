"""What the local HTTPS stand-ins share: a threading HTTP server on a free
port of 127.0.0.1 behind TLS with the given certificate, served from a thread
of its own; and for the token services, the form a POST brings and the JSON
they answer with.

    server = https_server.start(Handler, "cert.pem", "key.pem")
    ... server.server_address[1] ... https_server.stop(server)
"""
import http.server
import json
import re
import ssl
import threading
import urllib.parse


def start(handler, certificate, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def stop(server):
    server.shutdown()
    server.server_close()


def read_form(request):
    """The request's path and its url-encoded form. A client behind a proxy
    may name the whole address (RFC 9112 section 3.2.2); the path is what
    counts."""
    path = re.sub(r"^https?://[^/]*", "", request.path) or "/"
    length = int(request.headers.get("Content-Length") or 0)
    body = request.rfile.read(length).decode("ascii", "replace")
    return path, dict(urllib.parse.parse_qsl(body, keep_blank_values=True))


def send_json(request, status, answer, headers=()):
    data = json.dumps(answer).encode()
    request.send_response(status)
    request.send_header("Content-Type", "application/json; charset=utf-8")
    request.send_header("Content-Length", str(len(data)))
    for name, value in headers:
        request.send_header(name, value)
    request.end_headers()
    request.wfile.write(data)
