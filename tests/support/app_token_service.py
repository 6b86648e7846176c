#!/usr/bin/python3
"""A local token service for app-only sign-in that checks what Microsoft's
and Google's services check:

  Microsoft  grant_type=client_credentials with client_assertion_type
             jwt-bearer and client_assertion: a JWT signed RS256 with the key
             of a certificate registered for the client (found by x5t#S256,
             and x5t must match it); aud the token URL, iss = sub = client_id,
             nbf/iat now, exp at most 10 minutes on, jti never seen before;
             scope ending in /.default.
  Google     grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer with an
             assertion signed with the service account's key (kid): iss the
             service account, sub the mailbox, scope https://mail.google.com/,
             aud the token URL, iat now, exp at most an hour on.

Refusals are JSON {"error", "error_description"} with status 400 (401 for a
client that fails to authenticate), worded as the services word them; a
client may be scripted to be refused with `refuse`.

    service = AppTokenService(tls_certificate, tls_key).start()
    service.register_certificate("client-1", "app.pem")     # PEM certificate
    service.register_service_account("svc@p.iam...", "key-id", "key.pem")
    ... service.url("/token") ... service.grants ... service.stop()
"""
import base64
import hashlib
import http.server
import json
import secrets
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

import https_server

BEARER = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"
JWT_GRANT = "urn:ietf:params:oauth:grant-type:jwt-bearer"
CLOCK_SKEW = 120


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class AppTokenService:
    def __init__(self, certificate, key, expires_in=3600, host="localhost"):
        self.certificate = certificate
        self.key = key
        self.expires_in = expires_in
        self.host = host
        self.lock = threading.Lock()
        self.clients = {}           # client id -> {x5t#S256: public key}
        self.accounts = {}          # client_email -> {kid: public key}
        self.seen_jti = set()
        self.access_tokens = {}     # access token -> (client, subject)
        self.requests = []          # (path, form)
        self.grants = []            # (kind, header, claims) of every accepted assertion
        self.refusals = []          # (error, description)
        self.refuse = None          # (status, error, description) every grant gets instead
        self.server = None

    def register_certificate(self, client_id, certificate_pem):
        with open(certificate_pem, "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        der = cert.public_bytes(serialization.Encoding.DER)
        self.clients.setdefault(client_id, {})[b64url(hashlib.sha256(der).digest())] = \
            (b64url(hashlib.sha1(der).digest()), cert.public_key())

    def register_service_account(self, client_email, key_id, private_key_pem):
        with open(private_key_pem, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
        self.accounts.setdefault(client_email, {})[key_id] = key.public_key()

    # ------------------------------------------------------------ checks

    def split(self, assertion):
        parts = assertion.split(".")
        if len(parts) != 3:
            raise ValueError("the assertion is no JWT")
        header = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        return parts, header, claims

    @staticmethod
    def verify(public_key, parts):
        public_key.verify(b64url_decode(parts[2]), (parts[0] + "." + parts[1]).encode(),
                          padding.PKCS1v15(), hashes.SHA256())

    def check_times(self, claims, longest, need_nbf):
        now = time.time()
        iat, exp = claims.get("iat"), claims.get("exp")
        if not isinstance(iat, int) or not isinstance(exp, int):
            return "iat and exp must be numbers"
        if abs(iat - now) > CLOCK_SKEW:
            return "iat is not now"
        if need_nbf and (claims.get("nbf") != iat):
            return "nbf must be iat"
        if exp <= now or exp - iat > longest:
            return "exp is more than %d seconds after iat, or past" % longest
        return None

    def grant_microsoft(self, form):
        client = form.get("client_id", "")
        if form.get("client_assertion_type") != BEARER:
            return 400, {"error": "invalid_request", "error_description": "AADSTS900144: client_assertion_type"}
        if "client_secret" in form:
            return 400, {"error": "invalid_request", "error_description": "a secret and an assertion"}
        if client not in self.clients:
            return 400, {"error": "unauthorized_client", "error_description":
                         "AADSTS700016: Application with identifier '%s' was not found in the directory." % client}
        try:
            parts, header, claims = self.split(form.get("client_assertion", ""))
        except ValueError as e:
            return 401, {"error": "invalid_client", "error_description": "AADSTS50027: %s" % e}
        known = self.clients[client].get(header.get("x5t#S256"))
        if header.get("alg") != "RS256" or header.get("typ") != "JWT" or known is None \
                or header.get("x5t") != known[0]:
            return 401, {"error": "invalid_client", "error_description":
                         "AADSTS700027: The certificate with identifier used to sign the client assertion is not "
                         "registered on application."}
        try:
            self.verify(known[1], parts)
        except Exception:
            return 401, {"error": "invalid_client", "error_description": "AADSTS700027: Signature verification failed."}
        problem = self.check_times(claims, 600, True)
        if claims.get("aud") != self.url("/token"):
            problem = "aud is not the token URL"
        elif claims.get("iss") != client or claims.get("sub") != client:
            problem = "iss and sub must be the client id"
        elif not claims.get("jti") or claims["jti"] in self.seen_jti:
            problem = "jti was used before"
        elif not form.get("scope", "").endswith("/.default"):
            problem = "scope must be a /.default scope"
        if problem:
            return 401, {"error": "invalid_client", "error_description": "AADSTS700023: " + problem}
        self.seen_jti.add(claims["jti"])
        self.grants.append(("microsoft", header, claims, form.get("scope")))
        return 200, self.token(client, None)

    def grant_google(self, form):
        try:
            parts, header, claims = self.split(form.get("assertion", ""))
        except ValueError as e:
            return 400, {"error": "invalid_grant", "error_description": str(e)}
        keys = self.accounts.get(claims.get("iss"), {})
        key = keys.get(header.get("kid"))
        if header.get("alg") != "RS256" or key is None:
            return 400, {"error": "invalid_grant", "error_description": "Invalid JWT Signature."}
        try:
            self.verify(key, parts)
        except Exception:
            return 400, {"error": "invalid_grant", "error_description": "Invalid JWT Signature."}
        problem = self.check_times(claims, 3600, False)
        if claims.get("aud") != self.url("/token"):
            problem = "Invalid JWT: aud"
        elif claims.get("scope") != "https://mail.google.com/":
            problem = "Invalid JWT: scope"
        elif not claims.get("sub"):
            problem = "Invalid JWT: no sub"
        if problem:
            return 400, {"error": "invalid_grant", "error_description": problem}
        self.grants.append(("google", header, claims, claims.get("scope")))
        return 200, self.token(claims["iss"], claims["sub"])

    def token(self, client, subject):
        token = "eyJ0" + secrets.token_urlsafe(900)
        self.access_tokens[token] = (client, subject)
        return {"token_type": "Bearer", "expires_in": self.expires_in, "access_token": token}

    def answer(self, path, form):
        with self.lock:
            self.requests.append((path, form))
            if path != "/token":
                return 404, {"error": "not_found"}
            if self.refuse:
                status, error, description = self.refuse
                self.refusals.append((error, description))
                return status, {"error": error, "error_description": description}
            grant = form.get("grant_type")
            if grant == "client_credentials":
                status, answer = self.grant_microsoft(form)
            elif grant == JWT_GRANT:
                status, answer = self.grant_google(form)
            else:
                status, answer = 400, {"error": "unsupported_grant_type"}
            if status != 200:
                self.refusals.append((answer["error"], answer.get("error_description")))
            return status, answer

    # ------------------------------------------------------------ server

    def url(self, path):
        return "https://%s:%d%s" % (self.host, self.port, path)

    def start(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def do_POST(self):
                self.path, form = https_server.read_form(self)
                status, answer = service.answer(self.path, form)
                https_server.send_json(self, status, answer)

            def log_message(self, *args):
                pass

        self.server = https_server.start(Handler, self.certificate, self.key)
        self.port = self.server.server_address[1]
        return self

    def stop(self):
        if self.server:
            https_server.stop(self.server)
            self.server = None


def make_app_certificate(folder, name, days=365, password="pfx-pa55word"):
    """A self-signed app certificate with its key (PEM) and a .pfx protected
    with PBE-SHA1-3DES, as Windows' own export writes it; returns paths
    (certificate, key, pfx). days may be small (a certificate about to end)."""
    import pathlib
    import subprocess
    folder = pathlib.Path(folder)
    cert, key, pfx = folder / (name + ".pem"), folder / (name + ".key"), folder / (name + ".pfx")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                    "-out", str(cert), "-days", str(days), "-subj", "/CN=Tarnwick scanner app " + name],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", str(cert), "-inkey", str(key), "-out", str(pfx),
                    "-passout", "pass:" + password, "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES",
                    "-macalg", "sha1"], check=True, capture_output=True)
    return cert, key, pfx


def make_service_account_key(folder, client_email, key_id, token_uri):
    """A Google service account's JSON key with a fresh PKCS#8 RSA key;
    returns (json path, private key PEM path)."""
    import pathlib
    import subprocess
    folder = pathlib.Path(folder)
    key = folder / (key_id + ".key")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", str(key)], check=True, capture_output=True)
    document = {"type": "service_account", "project_id": "tarnwick-test", "private_key_id": key_id,
                "private_key": key.read_text(), "client_email": client_email,
                "client_id": "1234567890", "token_uri": token_uri}
    path = folder / (key_id + ".json")
    path.write_text(json.dumps(document, indent=2))
    return path, key
