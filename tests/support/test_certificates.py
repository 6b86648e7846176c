"""Test certificates made with the openssl command: a CA, server certificates
it issued (for the right name, another name, an expired one, for the
addresses 127.0.0.1 and ::1, and one that spells them as DNS names), a
self-signed one, and a second CA that nobody trusts.

    certs = make_certificates(folder)   # names -> (certificate path, key path)
"""
import pathlib
import subprocess

CA_CONFIG = """[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[ any ]
commonName = supplied
"""


def openssl(folder, *args):
    subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name):
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".pem", "-days", "30", "-subj", "/CN=Tarnwick test CA " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def issue(folder, ca, name, host, start=None, end=None, alt_names=None):
    """A server certificate for host issued by ca, valid from start to end
    (openssl's YYYYMMDDHHMMSSZ; default: from now for 30 days); its
    subjectAltName holds DNS:host, or alt_names as openssl writes them."""
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", "/CN=" + host,
            "-addext", "subjectAltName=" + (alt_names or "DNS:" + host),
            "-addext", "extendedKeyUsage=serverAuth")
    dates = ["-days", "30"]
    if start:
        dates = ["-startdate", start, "-enddate", end]
    # openssl ca, unlike openssl x509, sets any validity period, past ones too.
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-cert", ca + ".pem", "-keyfile",
            ca + ".key", "-in", name + ".csr", "-out", name + ".pem", "-notext", *dates)


def make_certificates(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "ca.cnf").write_text(CA_CONFIG)
    (folder / "index.txt").write_text("")
    (folder / "serial").write_text("1000\n")
    make_ca(folder, "ca")
    make_ca(folder, "stranger_ca")
    issue(folder, "ca", "good", "localhost")
    issue(folder, "ca", "wrong_name", "mail.example.org")
    issue(folder, "ca", "expired", "localhost", "20200101000000Z", "20210101000000Z")
    issue(folder, "stranger_ca", "untrusted", "localhost")
    # For a relay given by address: the addresses as iPAddress entries, and
    # the same address spelled as a DNS name, which must not count.
    issue(folder, "ca", "ip_address", "127.0.0.1", alt_names="IP:127.0.0.1,IP:::1")
    issue(folder, "ca", "ip_as_dns", "127.0.0.1", alt_names="DNS:127.0.0.1,DNS:::1")
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self_signed.key",
            "-out", "self_signed.pem", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost")
    names = ["ca", "stranger_ca", "good", "wrong_name", "expired", "untrusted", "self_signed", "ip_address",
             "ip_as_dns"]
    return {n: (str(folder / (n + ".pem")), str(folder / (n + ".key"))) for n in names}
