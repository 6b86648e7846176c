#!/usr/bin/python3
"""A local SMTP server that stores every message it receives as an .eml file.

Used by the demo, the end-to-end tests and by hand:
    mail_sink.py --port 2525 --dir /tmp/mails [--auth user:password] [--mechanisms CRAM-MD5,LOGIN,PLAIN]

Each stored file is named NNNN.eml and holds the message as received; a
sidecar NNNN.json records the envelope (MAIL FROM, RCPT TO, AUTH user).
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import signal
import sys
import threading
import time
import warnings
import logging

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP


# Plain-text AUTH on loopback is what the tests want; keep the logs quiet.
warnings.filterwarnings("ignore", module="aiosmtpd")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)


def over_tls(server, session):
    """True when the session runs over TLS: after STARTTLS, or from the start."""
    transport = getattr(server, "transport", None)
    return session.ssl is not None or (
        transport is not None and transport.get_extra_info("ssl_object") is not None)


class StoringHandler:
    """Keeps every envelope in memory and, when a folder is given, on disk."""

    def __init__(self, folder=None, credentials=None, refused=None):
        self.folder = folder
        self.credentials = credentials or {}
        self.refused = set(refused or ())
        self.messages = []
        self.mail_from_seen = []        # every MAIL FROM, also those never completed
        self.auth_seen = []             # every AUTH attempt: (mechanism, over TLS)
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        if folder:
            os.makedirs(folder, exist_ok=True)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.mail_from_seen.append((address, over_tls(server, session)))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "auth_user": session.auth_data if isinstance(session.auth_data, str) else None,
            "data": envelope.original_content or envelope.content,
            "tls": over_tls(server, session),
            "mail_options": list(envelope.mail_options),
        }
        with self.lock:
            self.messages.append(record)
            number = len(self.messages)
            if self.folder:
                path = os.path.join(self.folder, "%04d.eml" % number)
                with open(path, "wb") as f:
                    f.write(record["data"])
                with open(path[:-4] + ".json", "w") as f:
                    json.dump({k: v for k, v in record.items() if k != "data"}, f)
                record["path"] = path
            self.arrived.notify_all()
        return "250 Message accepted for delivery"

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%d.%d@mail-sink>" % (os.getpid(), time.time_ns())).encode()
        response = await server.challenge_auth(challenge, encode_to_b64=True)
        if response is None or not isinstance(response, bytes):
            return AuthResult(success=False, handled=False)
        try:
            user, digest = response.decode().rsplit(" ", 1)
        except ValueError:
            return AuthResult(success=False, handled=False)
        self.auth_seen.append(("CRAM-MD5", over_tls(server, server.session)))
        secret = self.credentials.get(user)
        if secret is None:
            return AuthResult(success=False, handled=False)
        expected = hmac.new(secret.encode(), challenge, hashlib.md5).hexdigest()
        if hmac.compare_digest(expected, digest):
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)

    def wait_for(self, count, timeout=30.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.messages) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.arrived.wait(left)
            return list(self.messages)


class ExtendingHandler(StoringHandler):
    """A StoringHandler whose reply to EHLO lists more extensions, such as
    PIPELINING (aiosmtpd reads commands in order, so a pipelined group is
    served as RFC 2920 wants)."""

    def __init__(self, extensions, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.extensions = list(extensions)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:-1] + ["250-" + e for e in self.extensions] + responses[-1:]


class OAuthHandler(StoringHandler):
    """A StoringHandler that also takes bearer tokens through XOAUTH2 and
    OAUTHBEARER (RFC 7628), checking each with check_token(account, token).
    A refused token gets the error challenge (334 and base64 JSON), then,
    after the client's answer, 535. oauth_seen records every attempt as
    (mechanism, account, host, port, token length, accepted)."""

    def __init__(self, folder, credentials, refused, check_token):
        super().__init__(folder, credentials, refused)
        self.check_token = check_token
        self.oauth_seen = []
        self.error_answers = []         # what the client answered to the error challenge

    async def _bearer(self, server, mechanism, args):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            text = base64.b64decode(args[1], validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return AuthResult(success=False, handled=False)
        fields = {}
        if mechanism == "OAUTHBEARER":
            header, _, rest = text.partition("\x01")
            gs2 = header.split(",")
            if len(gs2) != 3 or gs2[0] != "n" or not gs2[1].startswith("a=") or gs2[2] != "":
                return AuthResult(success=False, handled=False)
            account = gs2[1][2:].replace("=2C", ",").replace("=3D", "=")
        else:
            rest = text
            account = None
        if not rest.endswith("\x01\x01"):
            return AuthResult(success=False, handled=False)
        for item in rest[:-2].split("\x01"):
            key, _, value = item.partition("=")
            fields[key] = value
        if mechanism == "XOAUTH2":
            account = fields.get("user")
        auth = fields.get("auth", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        accepted = bool(token) and self.check_token(account, token)
        self.oauth_seen.append((mechanism, account, fields.get("host"), fields.get("port"),
                                len(token), accepted))
        if accepted:
            return AuthResult(success=True, auth_data=account)
        status = json.dumps({"status": "401", "schemes": "bearer",
                             "scope": "https://mail.google.com/"})
        answer = await server.challenge_auth(status, encode_to_b64=True)
        self.error_answers.append(answer)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(self, server, args):
        return await self._bearer(server, "XOAUTH2", args)

    async def auth_OAUTHBEARER(self, server, args):
        return await self._bearer(server, "OAUTHBEARER", args)


class LongAuthSMTP(SMTP):
    """aiosmtpd's server with room for an AUTH line carrying a bearer token
    (RFC 4954 allows 12,288 bytes); every other command keeps 512."""
    line_length_limit = 16384

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        import collections
        self.command_size_limits = collections.defaultdict(lambda: 512)
        self.command_size_limits["AUTH"] = 12288


class LongAuthController(Controller):
    def factory(self):
        return LongAuthSMTP(self.handler, **self.SMTP_kwargs)


def make_authenticator(credentials, seen=None):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if seen is not None:
            seen.append((mechanism, over_tls(server, session)))
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user = auth_data.login.decode(errors="replace")
        password = auth_data.password.decode(errors="replace")
        if credentials.get(user) == password:
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)
    return authenticate


def server_tls_context(certificate, key):
    """A server-side TLS context for a PEM certificate (chain) and key."""
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def start_sink(port=0, folder=None, credentials=None, mechanisms=None, refused=None,
               starttls=None, implicit_tls=None, size_limit=None, extensions=None, host="127.0.0.1",
               check_token=None):
    """Starts a sink on host (127.0.0.1, or ::1); returns (controller, handler, port).
    size_limit: listed as SIZE, and larger mails are refused with 552 at
    MAIL FROM or at the end of data; extensions: more EHLO keywords
    (PIPELINING).
    refused: recipient addresses answered with 550. starttls: an
    ssl.SSLContext offered through STARTTLS, which is then required before
    MAIL and AUTH; implicit_tls: an ssl.SSLContext the whole connection runs
    in from its first byte. check_token(account, token): the server also
    offers XOAUTH2 and OAUTHBEARER (mechanisms may narrow the list) and
    takes the tokens this function accepts."""
    if check_token is not None:
        handler = OAuthHandler(folder, credentials, refused, check_token)
    elif extensions:
        handler = ExtendingHandler(extensions, folder, credentials, refused)
    else:
        handler = StoringHandler(folder, credentials, refused)
    kwargs = dict(hostname=host, port=port or 0, data_size_limit=size_limit,
                  decode_data=False, enable_SMTPUTF8=False)
    if starttls is not None:
        kwargs.update(tls_context=starttls, require_starttls=True)
    if implicit_tls is not None:
        kwargs.update(ssl_context=implicit_tls)
    if credentials or check_token is not None:
        known = ("CRAM-MD5", "LOGIN", "PLAIN") + (("XOAUTH2", "OAUTHBEARER") if check_token else ())
        offered = mechanisms or known
        excluded = [m for m in known if m not in offered]
        kwargs.update(authenticator=make_authenticator(credentials or {}, handler.auth_seen),
                      auth_require_tls=starttls is not None,
                      auth_required=True, auth_exclude_mechanism=excluded)
    if not port:
        import socket
        s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        s.bind((host, 0))
        kwargs["port"] = s.getsockname()[1]
        s.close()
    controller = (LongAuthController if check_token is not None else Controller)(handler, **kwargs)
    controller.start()
    return controller, handler, kwargs["port"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=2525)
    parser.add_argument("--dir", required=True, help="folder for the received .eml files")
    parser.add_argument("--auth", help="user:password required from clients")
    parser.add_argument("--mechanisms", help="comma-separated AUTH mechanisms to offer")
    args = parser.parse_args()
    credentials = None
    if args.auth:
        user, _, password = args.auth.partition(":")
        credentials = {user: password}
    mechanisms = args.mechanisms.split(",") if args.mechanisms else None
    controller, _, port = start_sink(args.port, args.dir, credentials, mechanisms)
    print("mail sink listening on 127.0.0.1:%d, storing into %s" % (port, args.dir), flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
