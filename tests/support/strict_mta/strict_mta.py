#!/usr/bin/python3
"""A strictly configured real mail server for tests: a private Postfix
instance (Debian's postfix package) with Dovecot (dovecot-core) as its SASL
server, both living in one temporary folder and listening on loopback only.

It refuses what lenient servers let through:
  - 8-bit bytes in any header line (strict_7bit_headers, no SMTPUTF8),
  - an 8-bit body without an 8-bit transfer encoding (strict_8bitmime_body),
  - a transfer encoding a MIME type does not allow (strict_mime_encoding_domain),
  - a bare LF, also from loopback (smtpd_forbid_bare_newline = reject with
    its exclusions emptied),
  - any physical header or body line over 998 bytes (header and body checks).
Accepted mail is relayed unchanged to relay_port (for example an aiosmtpd
sink), where a test reads it back.

Two SMTP ports: `port` accepts mail from loopback with or without AUTH,
`auth_port` only after a successful AUTH through Dovecot (PLAIN, LOGIN,
CRAM-MD5 with the credentials given).

Needs root (Postfix's daemons switch to the postfix user) and the two
packages; scripts/install-deps.sh installs them.

    server = strict_mta.start(folder, relay_port, credentials=("user", "pw"))
    ... server.port, server.auth_port, server.log() ...
    server.stop()

Run by hand: strict_mta.py --relay-port 2526 [--folder DIR] keeps it up
until interrupted.
"""
import argparse
import grp
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

POSTFIX = "/usr/sbin/postfix"
POSTCONF = "/usr/sbin/postconf"
MASTER = "/usr/lib/postfix/sbin/master"
DOVECOT = "/usr/sbin/dovecot"
LINE_LIMIT = 998

# Longer lines than this are refused; the pattern is applied per physical
# line of a (folded) header and to every body line.
LINE_CHECK = "/^.{%d,}/m REJECT 5.6.0 Line too long (over %d bytes)\n" % (LINE_LIMIT + 1, LINE_LIMIT)
BODY_LINE_CHECK = "/^.{%d,}/ REJECT 5.6.0 Line too long (over %d bytes)\n" % (LINE_LIMIT + 1,
                                                                             LINE_LIMIT)


class Failed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds, what, log_reader):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise Failed("%s does not answer on port %d:\n%s" % (what, port, log_reader()))


def available():
    """Why the server cannot run here, or None when it can."""
    for program in (POSTFIX, POSTCONF, MASTER, DOVECOT):
        if not os.path.exists(program):
            return "%s is missing (scripts/install-deps.sh installs postfix and dovecot-core)" % program
    if os.geteuid() != 0:
        return "a private Postfix instance needs root"
    for user in ("postfix", "dovecot", "dovenull"):
        try:
            pwd.getpwnam(user)
        except KeyError:
            return "the system user %s is missing" % user
    return None


class StrictMta:
    def __init__(self, folder, relay_port, credentials):
        self.folder = os.path.abspath(folder)
        self.relay_port = relay_port
        self.credentials = credentials
        self.port = free_port()
        self.auth_port = free_port()
        self.config = os.path.join(self.folder, "postfix")
        self.dovecot_config = os.path.join(self.folder, "dovecot", "dovecot.conf")
        self.auth_socket = os.path.join(self.folder, "dovecot", "auth-postfix")
        self.master = None
        self.dovecot = None
        self.own_folder = False

    # ------------------------------------------------------------ files

    def write(self, path, text, mode=0o644):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def write_dovecot(self):
        home = os.path.dirname(self.dovecot_config)
        os.makedirs(os.path.join(home, "run"), exist_ok=True)
        user, password = self.credentials
        users = os.path.join(home, "users")
        # Read by Dovecot's unprivileged auth process; a test password only.
        self.write(users, "%s:{PLAIN}%s\n" % (user, password), 0o644)
        self.write(self.dovecot_config, """\
base_dir = {home}/run
state_dir = {home}/run
instance_name = tolvex-strict-{port}
log_path = {home}/dovecot.log
protocols =
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {users}
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener {socket} {{
    mode = 0666
  }}
}}
service anvil {{
  chroot =
}}
""".format(home=home, users=users, socket=self.auth_socket, port=self.port))

    def write_postfix(self):
        os.makedirs(self.config, exist_ok=True)
        queue = os.path.join(self.folder, "queue")
        data = os.path.join(self.folder, "data")
        for path in (queue, data):
            os.makedirs(path, exist_ok=True)
        postfix = pwd.getpwnam("postfix")
        os.chown(data, postfix.pw_uid, postfix.pw_gid)
        self.write(os.path.join(self.config, "line_checks"), LINE_CHECK)
        self.write(os.path.join(self.config, "body_line_checks"), BODY_LINE_CHECK)
        self.write(os.path.join(self.config, "main.cf"), """\
compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
mail_owner = postfix
setgid_group = postdrop
maillog_file = {folder}/maillog
maillog_file_prefixes = {folder}
myhostname = strict.tolvex.test
mydomain = tolvex.test
myorigin = $myhostname
mydestination =
local_recipient_maps =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost = [127.0.0.1]:{relay}
smtp_dns_support_level = disabled
smtpd_peername_lookup = no
smtp_tls_security_level = none
smtpd_tls_security_level = none
biff = no
alias_maps =
alias_database =
smtputf8_enable = no
strict_7bit_headers = yes
strict_8bitmime_body = yes
strict_mime_encoding_domain = yes
smtpd_forbid_bare_newline = reject
smtpd_forbid_bare_newline_exclusions =
header_checks = regexp:{config}/line_checks
body_checks = regexp:{config}/body_line_checks
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {auth}
smtpd_sasl_security_options = noanonymous
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject
smtpd_recipient_restrictions =
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
""".format(queue=queue, data=data, folder=self.folder, relay=self.relay_port,
           config=self.config, auth=self.auth_socket))
        self.write(os.path.join(self.config, "master.cf"), """\
127.0.0.1:{port} inet n - n - - smtpd
127.0.0.1:{auth_port} inet n - n - - smtpd
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
""".format(port=self.port, auth_port=self.auth_port))

    # ------------------------------------------------------------ life

    def queue_folders(self):
        """The folders that "postfix set-permissions" would make (that
        command takes seconds; these few calls take none)."""
        queue = os.path.join(self.folder, "queue")
        postfix = pwd.getpwnam("postfix")
        postdrop = grp.getgrnam("postdrop").gr_gid
        os.makedirs(os.path.join(queue, "pid"), exist_ok=True)
        for name in ("active", "bounce", "corrupt", "defer", "deferred", "flush", "hold",
                     "incoming", "private", "saved", "trace", "maildrop", "public"):
            path = os.path.join(queue, name)
            os.makedirs(path, exist_ok=True)
            group = postdrop if name in ("maildrop", "public") else 0
            os.chown(path, postfix.pw_uid, group)
            os.chmod(path, {"maildrop": 0o730, "public": 0o710}.get(name, 0o700))

    def daemon(self, args, name):
        # Output into a file, never a pipe: the daemons' children inherit it.
        output = open(os.path.join(self.folder, name + ".out"), "ab")
        try:
            return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        finally:
            output.close()

    def start(self):
        self.write_dovecot()
        self.write_postfix()
        self.queue_folders()
        # Both in the foreground, so that stop() can end them by process id.
        self.dovecot = self.daemon([DOVECOT, "-F", "-c", self.dovecot_config], "dovecot")
        self.master = self.daemon([MASTER, "-d", "-c", self.config], "master")
        deadline = time.monotonic() + 20
        while not os.path.exists(self.auth_socket):
            if time.monotonic() > deadline or self.dovecot.poll() is not None:
                raise Failed("dovecot made no auth socket:\n%s" % self.log())
            time.sleep(0.02)
        for port in (self.port, self.auth_port):
            if self.master.poll() is not None:
                raise Failed("postfix's master ended at once:\n%s" % self.log())
            wait_for_port(port, 20, "postfix", self.log)
        return self

    def stop(self):
        for process in (self.master, self.dovecot):
            if process is not None and process.poll() is None:
                process.terminate()
        for process in (self.master, self.dovecot):
            if process is not None:
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.master = self.dovecot = None
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.own_folder = False

    def log(self):
        text = ""
        for name in ("master.out", "maillog", "dovecot.out", os.path.join("dovecot", "dovecot.log")):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text += f.read().decode("latin-1")
        return text


def start(relay_port, credentials=("scanner", "scan-pass"), folder=None):
    """Starts the pair in folder, or in a new folder under /tmp that stop()
    removes; raises Failed. The daemons run as other users, so the folder
    and every folder above it must be open to them (pytest's tmp_path is not)."""
    reason = available()
    if reason:
        raise Failed(reason)
    own = folder is None
    if own:
        folder = tempfile.mkdtemp(prefix="tolvex-strict-mta-", dir="/tmp")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    server = StrictMta(folder, relay_port, credentials)
    server.own_folder = own
    try:
        return server.start()
    except BaseException:
        server.stop()
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--relay-port", type=int, required=True)
    parser.add_argument("--folder")
    parser.add_argument("--user", default="scanner")
    parser.add_argument("--password", default="scan-pass")
    options = parser.parse_args()
    server = start(options.relay_port, (options.user, options.password), options.folder)
    print("postfix on 127.0.0.1:%d (AUTH required on %d), relaying to %d; folder %s"
          % (server.port, server.auth_port, options.relay_port, server.folder), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()


if __name__ == "__main__":
    main()
