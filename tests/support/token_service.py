#!/usr/bin/python3
"""A local OAuth 2.0 token service over HTTPS for the tests, behaving as
Microsoft's and Google's services document it (RFC 6749, RFC 8628):

  POST /devicecode   device authorization: device_code, user_code,
                     verification_uri, expires_in, interval, message
  POST /token        grant_type refresh_token (with optional rotation),
                     urn:ietf:params:oauth:grant-type:device_code (pending,
                     slow_down, expired_token, access_denied as scripted),
                     authorization_code with PKCE (S256)

Errors are JSON {"error": ..., "error_description": ...} with status 400;
`fail_with` makes every answer that status instead (a 503 outage).

    service = TokenService(certificate, key).start()
    refresh = service.issue_refresh_token("client-1")
    ... service.url("/token") ... service.refresh_calls ... service.stop()
"""
import base64
import hashlib
import http.server
import secrets
import threading
import time

import https_server


class TokenService:
    def __init__(self, certificate, key, access_token_size=1500, rotate=False, interval=1,
                 expires_in=3600, host="localhost"):
        self.certificate = certificate
        self.key = key
        self.access_token_size = access_token_size
        self.rotate = rotate
        self.interval = interval
        self.expires_in = expires_in
        self.host = host
        self.lock = threading.Lock()
        self.refresh_tokens = {}        # valid refresh token -> client id
        self.access_tokens = set()      # every access token handed out and not revoked
        self.refresh_calls = 0
        self.requests = []              # (path, form) of every request
        self.fail_with = None           # an HTTP status every request gets
        self.delay = 0.0                # seconds every answer waits
        # Seconds every answer waits after the request was carried out (a
        # refresh token already rotated): a client that gives up meanwhile
        # loses the only refresh token that still works.
        self.answer_delay = 0.0
        # What a refresh with an unknown or revoked refresh token is told;
        # {refresh_token} and {client_secret} quote what was sent, as some
        # services do.
        self.refusal_description = "AADSTS70000: The provided grant has expired due to it being revoked."
        # What each poll of a device code gets, in order; the last repeats.
        self.device_script = ["authorization_pending", "approve"]
        self.devices = {}
        self.codes = {}                 # authorization code -> (client id, challenge, redirect)
        self.server = None

    # ------------------------------------------------------------ tokens

    def make_access_token(self):
        # A JWT-like text of the configured size, as Microsoft's are.
        body = secrets.token_urlsafe(self.access_token_size)[: self.access_token_size - 4]
        token = "eyJ0" + body
        self.access_tokens.add(token)
        return token

    def issue_refresh_token(self, client_id):
        token = "M.R3_" + secrets.token_urlsafe(600)
        with self.lock:
            self.refresh_tokens[token] = client_id
        return token

    def revoke_all(self):
        with self.lock:
            self.refresh_tokens.clear()
            self.access_tokens.clear()

    def token_answer(self, client_id, refresh_token=None):
        answer = {"token_type": "Bearer", "scope": "https://outlook.office.com/SMTP.Send",
                  "expires_in": self.expires_in, "ext_expires_in": self.expires_in,
                  "access_token": self.make_access_token()}
        if refresh_token is None or self.rotate:
            if refresh_token is not None:
                del self.refresh_tokens[refresh_token]
            new = "M.R3_" + secrets.token_urlsafe(600)
            self.refresh_tokens[new] = client_id
            answer["refresh_token"] = new
        return answer

    def every_secret(self):
        """Every token this service ever handed out that is still known."""
        with self.lock:
            return list(self.refresh_tokens) + list(self.access_tokens)

    # ------------------------------------------------------------ grants

    def grant_refresh(self, form):
        self.refresh_calls += 1
        token = form.get("refresh_token", "")
        client = self.refresh_tokens.get(token)
        if client is None or client != form.get("client_id"):
            description = self.refusal_description.replace("{refresh_token}", token).replace(
                "{client_secret}", form.get("client_secret", ""))
            return 400, {"error": "invalid_grant", "error_description": description}
        return 200, self.token_answer(client, token)

    def device_code(self, form):
        client = form.get("client_id", "")
        if not client:
            return 400, {"error": "invalid_request", "error_description": "client_id is missing"}
        if client == "unknown-client":
            # As Entra ID words it, quoting what it was sent.
            return 400, {"error": "invalid_client",
                         "error_description": "AADSTS7000215: Invalid client secret provided: '%s'. "
                                              "Ensure the secret being sent is the client secret value."
                                              % form.get("client_secret", "")}
        device = "DC-" + secrets.token_urlsafe(24)
        user = "%04X-%04X" % (secrets.randbelow(65536), secrets.randbelow(65536))
        self.devices[device] = {"client": client, "polls": 0, "last": None,
                                "interval": self.interval, "scope": form.get("scope", "")}
        uri = "https://%s:%d/device" % (self.host, self.port)
        return 200, {"device_code": device, "user_code": user, "verification_uri": uri,
                     "expires_in": 900, "interval": self.interval,
                     "message": "To sign in, use a web browser to open the page %s and enter the "
                                "code %s to authenticate." % (uri, user)}

    def grant_device(self, form):
        device = self.devices.get(form.get("device_code", ""))
        if device is None or device["client"] != form.get("client_id") or device.get("done"):
            return 400, {"error": "invalid_grant", "error_description": "unknown device code"}
        now = time.monotonic()
        # A client that polls faster than the interval is told to slow down.
        too_fast = device["last"] is not None and now - device["last"] < device["interval"] - 0.25
        device["last"] = now
        if too_fast:
            device["interval"] += 5
            device["too_fast"] = device.get("too_fast", 0) + 1
            return 400, {"error": "slow_down"}
        step = self.device_script[min(device["polls"], len(self.device_script) - 1)]
        device["polls"] += 1
        if step == "approve":
            device["done"] = True       # a device code is good for one sign-in
            return 200, self.token_answer(device["client"])
        if step == "slow_down":
            device["interval"] += 5
        errors = {"authorization_pending": "AADSTS70016: OAuth 2.0 device flow error. "
                                           "Authorization is pending.",
                  "slow_down": "Polling too fast.",
                  "expired_token": "AADSTS70020: The provided value for the input parameter "
                                   "'device_code' is not valid. This device code has expired.",
                  "access_denied": "AADSTS70000: The user declined the sign-in."}
        return 400, {"error": step, "error_description": errors.get(step, step)}

    def grant_code(self, form):
        code = self.codes.pop(form.get("code", ""), None)
        if code is None:
            return 400, {"error": "invalid_grant", "error_description": "Bad Request"}
        client, challenge, redirect = code
        verifier = form.get("code_verifier", "")
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=")
        if client != form.get("client_id") or redirect != form.get("redirect_uri") \
                or digest.decode() != challenge:
            return 400, {"error": "invalid_grant", "error_description": "code_verifier or redirect_uri "
                                                                        "does not match"}
        return 200, self.token_answer(client)

    def authorize(self, query):
        """What the browser would get: a code for the redirect address."""
        code = "4/" + secrets.token_urlsafe(20)
        self.codes[code] = (query["client_id"], query["code_challenge"], query["redirect_uri"])
        return code

    def answer(self, path, form):
        with self.lock:
            self.requests.append((path, form))
            if path == "/devicecode":
                return self.device_code(form)
            if path != "/token":
                return 404, {"error": "not_found"}
            grant = form.get("grant_type")
            if grant == "refresh_token":
                return self.grant_refresh(form)
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                return self.grant_device(form)
            if grant == "authorization_code":
                return self.grant_code(form)
            return 400, {"error": "unsupported_grant_type",
                         "error_description": "grant_type %r" % grant}

    # ------------------------------------------------------------ server

    def url(self, path):
        return "https://%s:%d%s" % (self.host, self.port, path)

    def start(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Head and body are two writes: without this the body waits for
            # the client's delayed acknowledgement of the head (40 ms).
            disable_nagle_algorithm = True

            def do_POST(self):
                self.path, form = https_server.read_form(self)
                if service.delay:
                    time.sleep(service.delay)
                if service.fail_with:
                    status, answer = service.fail_with, {"error": "temporarily_unavailable"}
                    with service.lock:
                        service.requests.append((self.path, form))
                else:
                    status, answer = service.answer(self.path, form)
                if service.answer_delay:
                    time.sleep(service.answer_delay)
                https_server.send_json(self, status, answer, [("Cache-Control", "no-store")])

            def log_message(self, *args):
                pass

        self.server = https_server.start(Handler, self.certificate, self.key)
        self.port = self.server.server_address[1]
        return self

    def stop(self):
        if self.server:
            https_server.stop(self.server)
            self.server = None
