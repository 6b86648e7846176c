#!/usr/bin/python3
"""A local stand-in for Microsoft Graph's mail API over HTTPS, following
the documented request and response forms (v1.0):

  GET  /v1.0/me                              the signed-in user (step "me")
  POST /v1.0/me/sendMail                     text/plain base64 MIME -> 202
  POST /v1.0/me/messages                     JSON draft -> 201 with its id
  POST /v1.0/me/messages/{id}/attachments    #microsoft.graph.fileAttachment
                                             with contentBytes -> 201
  POST /v1.0/me/messages/{id}/attachments/createUploadSession
                                             -> 201 uploadUrl, nextExpectedRanges
                                             (400 under 3 MB)
  PUT  /upload/{session}                     Content-Range chunks of at most
                                             4 MB, no Authorization -> 200
                                             in the Outlook service's form
                                             ({"NextExpectedRanges": ["4194304"]}),
                                             the last 201
  POST /v1.0/me/messages/{id}/send           -> 202 (the sent mail gets a new id)
  DELETE /v1.0/me/messages/{id}              -> 204
  GET  /v1.0/me/messages?$filter=internetMessageId eq '<...>'
                                             drafts and sent mail with that id
                                             ({"value": [{"id", "isDraft"}]})
  GET  /v1.0/me/messages/{id}/attachments    the draft's attachments (no bytes)

Every answer carries request-id and client-request-id headers; errors are
{"error": {"code", "message", "innerError"}}. A request body over 4 MB gets
413. A bearer token that check_token refuses gets 401.

How connections end and answers are framed can be chosen too: with
service.closing = "announced" each answer says Connection: close and the
connection ends after it; with "silent" it ends after each answer without a
word (as an idle connection that a server closes); service.drop(
"createUploadSession", times=1) reads the next such request and closes the
connection without answering it (service.dropped counts them);
service.lose_answer("send", times=1) carries out the next request of that
step and then closes the connection without answering (service.lost counts
them); service.upload_base (an https address without a path) names another
host for the upload addresses of new sessions; with
service.chunked every answer body comes in chunked transfer coding;
service.raw_answer (bytes) is sent instead of the next answer, and the
connection ends after it.
service.connections counts the connections taken.

Failures are scripted: service.fail("send", 403, "ErrorAccessDenied",
"Access is denied.", times=1, headers={"Retry-After": "1"}) answers the next
request of that step so. Steps: me, sendMail, messages, attachments,
createUploadSession, put, send, delete, search (a message by its
internetMessageId), list (a draft's attachments).

What was sent is kept: service.sent is a list of dicts, {"route":
"sendMail", "mime": bytes} or {"route": "draft", "message": dict,
"attachments": [(name, content type, bytes)]} (an upload session's bytes are
an Uploaded: compared with ==, measured with len, joined with bytes());
service.drafts holds the drafts not sent nor deleted; service.requests
every (method, path, status, headers); service.timeline when each request's
head and body were read and its answer sent."""
import base64
import datetime
import email
import email.policy
import http.server
import json
import re
import secrets
import ssl
import threading
import time
import urllib.parse
import uuid

import https_server

REQUEST_LIMIT = 4 * 1024 * 1024
UPLOAD_SESSION_MIN = 3 * 1024 * 1024
ATTACHMENT_LIMIT = 150 * 1024 * 1024


class Uploaded:
    """The chunks of an upload session as one bytes-like value, compared and
    measured without joining them: a join copies the whole scan while the
    client waits for the last chunk's answer."""

    def __init__(self, parts):
        self.parts = parts
        self.length = sum(len(part) for part in parts)

    def __len__(self):
        return self.length

    def __bytes__(self):
        return b"".join(self.parts)

    def __eq__(self, other):
        if isinstance(other, Uploaded):
            other = bytes(other)
        try:
            view = memoryview(other)
        except TypeError:
            return NotImplemented
        if len(view) != self.length:
            return False
        at = 0
        for part in self.parts:
            if view[at:at + len(part)] != part:
                return False
            at += len(part)
        return True

    __hash__ = None

    def __repr__(self):
        return "Uploaded(%d bytes in %d chunks)" % (self.length, len(self.parts))


class GraphService:
    def __init__(self, certificate, key, check_token=None, host="localhost"):
        self.certificate = certificate
        self.key = key
        self.check_token = check_token or (lambda token: True)
        self.host = host
        self.lock = threading.Lock()
        self.sent = []
        self.drafts = {}
        self.deleted = []
        self.sessions = {}
        self.requests = []
        self.scripted = []              # [step, status, code, message, times, headers]
        self.connections = 0            # connections accepted (requests share them when kept open)
        self.answered = []              # (method, path, time.monotonic()) when each answer was ready
        self.timeline = []              # (method, path, head read, body read, answer sent): time.monotonic()
        self.server = None
        self.closing = None             # None (kept open), "announced" or "silent"
        self.chunked = False
        self.dropping = []              # [path part, times]
        self.dropped = 0
        self.losing = []                # [step, times]
        self.lost = 0
        self.upload_base = None
        self.raw_answer = None

    # ------------------------------------------------------------ control

    def drop(self, path_part, times=1):
        with self.lock:
            self.dropping.append([path_part, times])

    def take_drop(self, path):
        with self.lock:
            for entry in self.dropping:
                if entry[0] in path and entry[1] > 0:
                    entry[1] -= 1
                    self.dropped += 1
                    return True
        return False

    def lose_answer(self, step, times=1):
        with self.lock:
            self.losing.append([step, times])

    def take_lost(self, step):
        with self.lock:
            for entry in self.losing:
                if entry[0] == step and entry[1] > 0:
                    entry[1] -= 1
                    self.lost += 1
                    return True
        return False

    @staticmethod
    def step_of(method, path):
        route = path.split("?")[0]
        if route.startswith("/upload/"):
            return "put"
        if route == "/v1.0/me":
            return "me"
        m = re.fullmatch(r"/v1\.0/me/(sendMail|messages)(?:/([^/]+)(?:/(send|attachments)"
                         r"(?:/(createUploadSession))?)?)?", route)
        if not m:
            return None
        what, message_id, action, session = m.groups()
        if method == "GET":
            return "search" if message_id is None else "list" if action == "attachments" else "get"
        return session or action or ("delete" if method == "DELETE" else what)

    def fail(self, step, status, code="", message="", times=1, headers=None):
        with self.lock:
            self.scripted.append([step, status, code, message, times, dict(headers or {})])

    def url(self, path="/v1.0"):
        return "https://%s:%d%s" % (self.host, self.port, path)

    # ------------------------------------------------------------ answers

    @staticmethod
    def error(status, code, message, request_id):
        now = datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%S")
        return status, {"error": {"code": code, "message": message,
                                  "innerError": {"date": now, "request-id": request_id,
                                                 "client-request-id": request_id}}}, {}

    def scripted_failure(self, step, request_id):
        with self.lock:
            for entry in self.scripted:
                if entry[0] == step and entry[4] > 0:
                    entry[4] -= 1
                    status, body, _ = self.error(entry[1], entry[2] or "Error", entry[3] or "Failed.",
                                                 request_id)
                    return status, body, entry[5]
        return None

    def handle(self, method, path, headers, body, request_id):
        route = path.split("?")[0]
        if route.startswith("/upload/"):
            return self.upload(route, headers, body, request_id)
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer ") or not self.check_token(auth[7:]):
            return self.error(401, "InvalidAuthenticationToken",
                              "Access token has expired or is not yet valid.", request_id)
        if len(body) > REQUEST_LIMIT:
            return self.error(413, "RequestEntityTooLarge", "The request is larger than 4 MB.", request_id)
        # An app's token names the mailbox (/users/{mailbox}); the calls are
        # those of /me on that mailbox, and the mailbox named is recorded.
        named = re.fullmatch(r"/v1\.0/users/([^/]+)(/.*)?", route)
        if named:
            with self.lock:
                self.__dict__.setdefault("mailboxes", []).append(urllib.parse.unquote(named.group(1)))
            route = "/v1.0/me" + (named.group(2) or "")
        if method == "GET" and route == "/v1.0/me":
            failure = self.scripted_failure("me", request_id)
            return failure or (200, {"userPrincipalName": "scanner@contoso.example",
                                     "mail": "scanner@contoso.example"}, {})
        m = re.fullmatch(r"/v1\.0/me/(sendMail|messages)(?:/([^/]+)(?:/(send|attachments)"
                         r"(?:/(createUploadSession))?)?)?", route)
        if not m:
            return self.error(404, "ResourceNotFound", "Resource not found for the segment.", request_id)
        what, message_id, action, session = m.groups()
        step = self.step_of(method, route)
        failure = self.scripted_failure(step, request_id)
        if failure:
            return failure
        if step == "search":
            return self.search(path, request_id)
        if what == "sendMail" and method == "POST":
            if not headers.get("Content-Type", "").startswith("text/plain"):
                return self.error(400, "ErrorInvalidRequest", "Content-Type must be text/plain for MIME.",
                                  request_id)
            try:
                mime = base64.b64decode(body, validate=True)
            except ValueError:
                return self.error(400, "ErrorMimeContentInvalidBase64String",
                                  "Invalid base64 string for MIME content.", request_id)
            with self.lock:
                self.sent.append({"route": "sendMail", "mime": mime,
                                  "id": "AAMkSent" + secrets.token_urlsafe(24) + "="})
            return 202, None, {}
        if what != "messages":
            return self.error(405, "ErrorInvalidRequest", "Method not allowed.", request_id)
        if message_id is None and method == "POST":
            draft = json.loads(body)
            new_id = "AAMkAD" + secrets.token_urlsafe(24) + "="
            draft["id"] = new_id
            with self.lock:
                self.drafts[new_id] = {"message": draft, "attachments": []}
            return 201, draft, {}
        with self.lock:
            draft = self.drafts.get(message_id)
        if draft is None:
            return self.error(404, "ErrorItemNotFound", "The specified object was not found in the store.",
                              request_id)
        if step == "list":
            with self.lock:
                listed = [{"@odata.type": "#microsoft.graph.fileAttachment", "id": "AAMkAtt%d" % i,
                           "name": name, "contentType": content_type, "size": len(data)}
                          for i, (name, content_type, data) in enumerate(draft["attachments"])]
            return 200, {"value": listed}, {}
        if method == "DELETE" and action is None:
            with self.lock:
                self.deleted.append(self.drafts.pop(message_id))
            return 204, None, {}
        if action == "send" and method == "POST":
            with self.lock:
                self.drafts.pop(message_id)
                self.sent.append({"route": "draft", "message": draft["message"],
                                  "attachments": draft["attachments"],
                                  "id": "AAMkSent" + secrets.token_urlsafe(24) + "="})
            return 202, None, {}
        if action == "attachments" and session and method == "POST":
            item = json.loads(body).get("AttachmentItem", {})
            size = int(item.get("size", 0))
            if item.get("attachmentType") != "file" or size < UPLOAD_SESSION_MIN:
                return self.error(400, "ErrorAttachmentSizeShouldNotBeLessThanMinimumSize",
                                  "Attachment size must be greater than the minimum size.", request_id)
            if size > ATTACHMENT_LIMIT:
                return self.error(413, "ErrorAttachmentSizeShouldNotBeGreaterThanMaximumSize",
                                  "Attachment size is greater than the maximum size.", request_id)
            session_id = secrets.token_urlsafe(16)
            with self.lock:
                self.sessions[session_id] = {"draft": message_id, "name": item.get("name"),
                                             "type": item.get("contentType"), "size": size,
                                             "parts": [], "received": 0, "done": False}
            expires = (datetime.datetime.utcnow() + datetime.timedelta(hours=1)).strftime(
                "%Y-%m-%dT%H:%M:%S.0000000Z")
            return 201, {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#microsoft.graph."
                                           "uploadSession",
                         "uploadUrl": (self.upload_base or self.url("")) + "/upload/%s?authtoken=%s" % (
                             session_id, secrets.token_urlsafe(32)),
                         "expirationDateTime": expires, "nextExpectedRanges": ["0-"]}, {}
        if action == "attachments" and method == "POST":
            item = json.loads(body)
            if item.get("@odata.type") != "#microsoft.graph.fileAttachment":
                return self.error(400, "ErrorInvalidRequest", "Invalid attachment type.", request_id)
            data = base64.b64decode(item.get("contentBytes", ""), validate=True)
            with self.lock:
                draft["attachments"].append((item.get("name"), item.get("contentType"), data))
            answer = dict(item)
            answer["id"] = "AAMkAtt" + secrets.token_urlsafe(8)
            answer["size"] = len(data)
            answer.pop("contentBytes", None)
            return 201, answer, {}
        return self.error(405, "ErrorInvalidRequest", "Method not allowed.", request_id)

    def upload(self, route, headers, body, request_id):
        session_id = route[len("/upload/"):]
        with self.lock:
            session = self.sessions.get(session_id)
        if session is None or session["done"]:
            return self.error(404, "ErrorItemNotFound", "The upload session was not found.", request_id)
        if "Authorization" in headers:
            # The upload address carries its own token; Graph refuses another.
            return self.error(401, "InvalidAuthenticationToken",
                              "An Authorization header is not allowed on the upload address.", request_id)
        failure = self.scripted_failure("put", request_id)
        if failure:
            return failure
        if len(body) > REQUEST_LIMIT:
            return self.error(413, "RequestEntityTooLarge", "A chunk is larger than 4 MB.", request_id)
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", headers.get("Content-Range", ""))
        if not m:
            return self.error(400, "InvalidContentRange", "The Content-Range header is missing or malformed.",
                              request_id)
        start, end, total = (int(v) for v in m.groups())
        if total != session["size"] or start != session["received"] or end - start + 1 != len(body):
            return self.error(416, "InvalidRange", "The Content-Range does not match the expected range.",
                              request_id)
        with self.lock:
            # The chunks are kept as they came: a growing buffer would copy
            # the scan again and again while the client waits.
            session["parts"].append(body)
            session["received"] += len(body)
            done = session["received"] == session["size"]
            if done:
                session["done"] = True
                self.drafts[session["draft"]]["attachments"].append(
                    (session["name"], session["type"], Uploaded(session["parts"])))
        if done:
            return 201, None, {"Location": self.url("/v1.0/me/messages/%s/attachments/x" % session["draft"])}
        # The Outlook service behind the upload address answers as Microsoft
        # documents it: capitalised names, the next range as its start.
        expires = (datetime.datetime.utcnow() + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%S.0000000Z")
        return 200, {"@odata.context": "https://outlook.office.com/api/v2.0/$metadata#Users('scanner')/"
                                       "Messages('%s')/AttachmentSessions/$entity" % session["draft"],
                     "ExpirationDateTime": expires, "NextExpectedRanges": ["%d" % session["received"]]}, {}

    def search(self, path, request_id):
        """GET /me/messages?$filter=internetMessageId eq '<...>': the drafts
        and the sent mail (each sent mail once, under its own new id)."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        m = re.fullmatch(r"internetMessageId eq '((?:[^']|'')*)'", (query.get("$filter") or [""])[0])
        if not m:
            return self.error(400, "ErrorInvalidUrlQueryFilter", "The filter is not supported.", request_id)
        wanted = m.group(1).replace("''", "'")
        found = []
        with self.lock:
            for message_id, draft in self.drafts.items():
                if draft["message"].get("internetMessageId") == wanted:
                    found.append({"id": message_id, "isDraft": True})
            for sent in self.sent:
                if sent["route"] == "draft":
                    sent_id = sent["message"].get("internetMessageId")
                else:
                    sent_id = email.message_from_bytes(sent["mime"], policy=email.policy.compat32)["Message-Id"]
                if sent_id == wanted:
                    found.append({"id": sent["id"], "isDraft": False})
        return 200, {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#users('scanner')/messages"
                                       "(id,isDraft)", "value": found}, {}

    # ------------------------------------------------------------ server

    def start(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # An answer's head and body are two writes; with Nagle the body
            # waits for the client's delayed acknowledgement of the head
            # (40 ms a request), which no real service makes a client wait.
            disable_nagle_algorithm = True

            def setup(self):
                with service.lock:
                    service.connections += 1
                super().setup()

            def answer(self, method):
                head_read = time.monotonic()
                # A client behind a proxy may name the whole address (RFC 9112
                # section 3.2.2); the path is what counts.
                self.path = re.sub(r"^https?://[^/]*", "", self.path) or "/"
                length = int(self.headers.get("Content-Length") or 0)
                if self.path.startswith("/raw"):
                    # The benchmark's raw upload: read and thrown away.
                    self.drain(length)
                    self.reply(200, None, {}, "raw")
                    return
                if length > REQUEST_LIMIT:
                    # Read through (so that the client sees the answer), not kept.
                    self.drain(length)
                    body = b"x" * (REQUEST_LIMIT + 1)
                else:
                    body = self.rfile.read(length)
                with service.lock:
                    raw, service.raw_answer = service.raw_answer, None
                if raw is not None:
                    self.wfile.write(raw)
                    self.close_connection = True
                    return
                if service.take_drop(self.path):
                    # Read and never answered: the connection just ends.
                    self.close_connection = True
                    return
                request_id = str(uuid.uuid4())
                body_read = time.monotonic()
                status, data, extra = service.handle(method, self.path, self.headers, body, request_id)
                with service.lock:
                    service.requests.append((method, self.path.split("?")[0], status, dict(self.headers)))
                if service.take_lost(service.step_of(method, self.path)):
                    # Carried out, and the answer never sent: the connection just ends.
                    self.close_connection = True
                    return
                with service.lock:
                    service.answered.append((method, self.path.split("?")[0], time.monotonic()))
                self.reply(status, data, extra, request_id)
                with service.lock:
                    service.timeline.append((method, self.path.split("?")[0], head_read, body_read,
                                             time.monotonic()))

            def drain(self, length):
                while length > 0:
                    chunk = self.rfile.read(min(length, 1 << 20))
                    if not chunk:
                        break
                    length -= len(chunk)

            def reply(self, status, data, extra, request_id):
                payload = json.dumps(data).encode() if data is not None else b""
                self.send_response(status)
                self.send_header("request-id", request_id)
                self.send_header("client-request-id", request_id)
                if payload:
                    self.send_header("Content-Type", "application/json; odata.metadata=minimal; charset=utf-8")
                for name, value in extra.items():
                    self.send_header(name, value)
                if service.closing == "announced":
                    self.send_header("Connection", "close")
                chunked = service.chunked and status != 204
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                    pieces = [payload[i:i + 10] for i in range(0, len(payload), 10)]
                    payload = b"".join(b"%x;piece\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + \
                        b"0\r\nX-Trailer: end\r\n\r\n"
                else:
                    self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)
                if service.closing:
                    self.close_connection = True

            def do_POST(self):
                self.answer("POST")

            def do_GET(self):
                self.answer("GET")

            def do_PUT(self):
                self.answer("PUT")

            def do_DELETE(self):
                self.answer("DELETE")

            def log_message(self, *args):
                pass

        self.server = https_server.start(Handler, self.certificate, self.key)
        self.port = self.server.server_address[1]
        return self

    def stop(self):
        if self.server:
            https_server.stop(self.server)
            self.server = None


class SilentService:
    """Takes connections and never answers: with tls=False it does not even
    read (the client's TLS handshake waits), with tls=True it completes the
    handshake and then says nothing."""

    def __init__(self, certificate=None, key=None, tls=False):
        import socket
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.tls = tls
        self.context = None
        if tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(certificate, key)
        self.held = []
        self.stopped = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if self.tls:
                try:
                    client.settimeout(10)
                    client = self.context.wrap_socket(client, server_side=True)
                except (OSError, ssl.SSLError):
                    continue
            self.held.append(client)

    def url(self, path="/token"):
        return "https://localhost:%d%s" % (self.port, path)

    def stop(self):
        self.stopped = True
        self.listener.close()
        for client in self.held:
            try:
                client.close()
            except OSError:
                pass
