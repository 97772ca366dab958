#!/usr/bin/env python3
"""Stand-in for the usage-statistics web service, for tests and demonstrations.

Serves HTTPS on loopback only, on a free port, with a certificate it makes at start with the
openssl command (subject alternative names localhost and 127.0.0.1). Once it listens it writes
the five settings a client needs, as shell assignments, to the file given with --env-file
(mode 0600); it removes that file again when it stops. Python standard library only.

Operations (those the programs call):
  HEAD /  and  HEAD /mirovell/v1/         200
  POST /token                             password-grant login (form); JWT with "exp"
  GET  /mirovell/v1/hostinfo              bearer token; what the service sees of the caller
  POST /mirovell/v1/create_entry          bearer token; appends the body to --records, echoes it
  GET  /mirovell/v1/latest?osname=&platform=   {"version": --latest}

The client secret and the login password are taken from MIROVELL_CLIENT_SECRET and
MIROVELL_SERVICE_PASSWORD in its environment when set, else made up at random; they are
never read from the command line.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

API = "/mirovell/v1"
CLIENT_ID = "mirovell"
SECRET_LENGTH = 44

FAULTS = {
    "head-api-404": "HEAD on the API address answers 404",
    "head-redirect": "HEAD on the root answers 302 to the API address",
    "token-html": "the login answers 500 with an HTML page",
    "token-no-exp": "tokens carry no \"exp\" claim",
    "token-exp-float": "\"exp\" is a floating value (fraction .75)",
    "token-not-jwt": "tokens are not JSON Web Tokens",
    "hostinfo-minimal": "host information holds only ip_address",
    "hostinfo-no-ip": "host information lacks ip_address",
    "hostinfo-500": "host information answers 500 with an HTML page",
    "entry-401": "usage records are refused with 401",
    "entry-500": "usage records answer 500 with an HTML page",
    "echo-rounded": "the echo rounds runtime_in_sec to two digits",
    "echo-no-hostinfo": "the echo leaves out host_info",
    "latest-no-version": "the latest-version answer has no \"version\"",
    "latest-500": "the latest-version query answers 500 with an HTML page",
    "token-expired": "tokens have already expired when they are handed out",
    "token-injected": "tokens end in a line break and a header line (\\r\\nX-Injected: yes)",
    "token-401": "the login answers 401 although its body holds a token",
    "token-429": "the login answers 429 with a JSON body",
    "hostinfo-500-json": "host information answers 500 with a JSON body",
    "hostinfo-deep": "host information holds arrays nested 100,000 levels deep (200 KB)",
    "hostinfo-huge": "host information holds a list of a million empty lists (3 MB)",
}

HTML_ERROR = b"<html><body><h1>500 Internal Server Error</h1></body></html>"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Service:
    def __init__(self, args, secret, password):
        self.args = args
        self.secret = secret
        self.password = password
        self.faults = set(args.fault or [])
        # Derived from the client secret, so tokens stay valid across restarts that share it.
        self.signing_key = hmac.new(secret.encode(), b"usage-service-jwt", hashlib.sha256).digest()
        self.lock = threading.Lock()

    def make_token(self):
        if "token-not-jwt" in self.faults:
            return "opaque-" + secrets.token_hex(16)
        now = time.time()
        # "jti" makes every token unique, also two issued in the same second.
        payload = {"sub": self.args.user, "iat": int(now), "jti": secrets.token_hex(8)}
        if "token-exp-float" in self.faults:
            payload["exp"] = int(now) + self.args.token_lifetime + 0.75
        elif "token-expired" in self.faults:
            payload["exp"] = int(now) - 120
        elif "token-no-exp" not in self.faults:
            payload["exp"] = int(now) + self.args.token_lifetime
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        body = b64url(json.dumps(payload, separators=(",", ":")).encode())
        signing_input = (header + "." + body).encode()
        signature = b64url(hmac.new(self.signing_key, signing_input, hashlib.sha256).digest())
        return header + "." + body + "." + signature

    def token_valid(self, token):
        parts = token.split(".")
        if len(parts) != 3:
            return token.startswith("opaque-") and "token-not-jwt" in self.faults
        expected = b64url(hmac.new(self.signing_key, (parts[0] + "." + parts[1]).encode(), hashlib.sha256).digest())
        if not hmac.compare_digest(expected, parts[2]):
            return False
        try:
            payload = json.loads(b64url_decode(parts[1]))
        except ValueError:
            return False
        exp = payload.get("exp")
        return exp is None or float(exp) > time.time()

    def append(self, path, line):
        if path:
            with self.lock, open(path, "a", encoding="utf-8") as f:
                f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "mirovell-usage-service/1"
    timeout = 10

    def log_message(self, fmt, *args):  # the request log file replaces standard output
        pass

    @property
    def svc(self):
        return self.server.service

    def send(self, status, body=b"", content_type="application/json"):
        if self.svc.args.delay > 0:
            time.sleep(self.svc.args.delay)
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        # Logged before the answer goes out, so a client that has its answer finds the line.
        self.svc.append(self.svc.args.log, json.dumps(
            {"method": self.command, "path": self.path, "status": status}))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 1024 * 1024:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def authorised(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Bearer "):
            return False
        return self.svc.token_valid(value[len("Bearer "):])

    def do_HEAD(self):
        if self.path == "/" and "head-redirect" in self.svc.faults:
            self.svc.append(self.svc.args.log, json.dumps({"method": "HEAD", "path": "/", "status": 302}))
            self.send_response(302)
            self.send_header("Location", API + "/")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/":
            self.send(200)
        elif self.path == API + "/":
            self.send(404 if "head-api-404" in self.svc.faults else 200)
        else:
            self.send(404)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == API + "/hostinfo":
            if not self.authorised():
                return self.send(401, {"detail": "Not authenticated"})
            if "hostinfo-500" in self.svc.faults:
                return self.send(500, HTML_ERROR, "text/html")
            ip = self.client_address[0]
            if "hostinfo-500-json" in self.svc.faults:
                return self.send(500, {"detail": "lookup failed"})
            if "hostinfo-deep" in self.svc.faults:
                depth = 100000
                return self.send(200, ('{"ip_address":"%s","geo_info":' % ip + "[" * depth + "]" * depth + "}").encode())
            if "hostinfo-huge" in self.svc.faults:
                wide = ",".join(["[]"] * 1000000)
                return self.send(200, ('{"ip_address":"%s","host_by_address":{"aliases":[%s]}}' % (ip, wide)).encode())
            if "hostinfo-no-ip" in self.svc.faults:
                return self.send(200, {"geo_info": None})
            if "hostinfo-minimal" in self.svc.faults:
                return self.send(200, {"ip_address": ip})
            # Some optional keys null, some absent, as a real lookup of a loopback caller gives.
            return self.send(200, {
                "ip_address": ip,
                "host_by_address": {"primary_domain": "localhost", "aliases": [], "fqdn": None,
                                    "ip_list": [ip]},
                "geo_info": {"city": None, "country_name": "Loopback", "country_iso_code": "ZZ",
                             "asn": 64512, "organization": None},
            })
        if url.path == API + "/latest":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            self.svc.append(self.svc.args.log, json.dumps({"latest_query": query}))
            if "latest-500" in self.svc.faults:
                return self.send(500, HTML_ERROR, "text/html")
            if "latest-no-version" in self.svc.faults:
                return self.send(200, {"released": self.svc.args.latest})
            return self.send(200, {"version": self.svc.args.latest})
        return self.send(404, {"detail": "Not Found"})

    def do_POST(self):
        try:
            body = self.read_body()
        except ValueError:
            return self.send(413, {"detail": "too large"})
        if self.path == "/token":
            return self.login(body)
        if self.path == API + "/create_entry":
            return self.create_entry(body)
        return self.send(404, {"detail": "Not Found"})

    def login(self, body):
        if "token-html" in self.svc.faults:
            return self.send(500, HTML_ERROR, "text/html")
        if self.headers.get("Content-Type", "") != "application/x-www-form-urlencoded":
            return self.send(415, {"detail": "form expected"})
        try:
            form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        except (UnicodeDecodeError, ValueError):
            return self.send(422, {"detail": "malformed form"})
        expected = {"grant_type": "password", "username": self.svc.args.user, "password": self.svc.password,
                    "scope": "", "client_id": CLIENT_ID, "client_secret": self.svc.secret}
        # Every field exactly once and nothing else: an unescaped "&" in a value shows up here.
        if sorted(form) != sorted(expected) or any(len(v) != 1 for v in form.values()):
            return self.send(422, {"detail": "unexpected form fields"})
        if any(not hmac.compare_digest(form[k][0].encode(), v.encode()) for k, v in expected.items()):
            return self.send(401, {"detail": "Incorrect username or password"})
        if "token-401" in self.svc.faults:
            return self.send(401, {"access_token": self.svc.make_token(), "token_type": "bearer"})
        if "token-429" in self.svc.faults:
            return self.send(429, {"detail": "Too Many Requests"})
        token = self.svc.make_token()
        if "token-injected" in self.svc.faults:
            token += "\r\nX-Injected: yes"
        return self.send(200, {"access_token": token, "token_type": "bearer"})

    def create_entry(self, body):
        if "entry-500" in self.svc.faults:
            return self.send(500, HTML_ERROR, "text/html")
        if "entry-401" in self.svc.faults or not self.authorised():
            return self.send(401, {"detail": "Not authenticated"})
        if self.headers.get("Content-Type", "") != "application/json":
            return self.send(415, {"detail": "JSON expected"})
        try:
            text = body.decode("utf-8")
            entry = json.loads(text)
            run = entry["runtime_data"]
            entry["host_info"]
        except (UnicodeDecodeError, ValueError, KeyError, TypeError):
            return self.send(422, {"detail": "not a usage entry"})
        self.svc.append(self.svc.args.records, text)
        if "echo-rounded" in self.svc.faults and isinstance(run.get("runtime_in_sec"), float):
            run["runtime_in_sec"] = round(run["runtime_in_sec"], 2)
        if "echo-no-hostinfo" in self.svc.faults:
            del entry["host_info"]
        return self.send(200, entry)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, service):
        self.context = context
        self.service = service
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake happens in the connection's own thread, so a stalled client cannot
        # hold up the others.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        kind, value = sys.exc_info()[:2]
        # Clients that reject the certificate (the wrong-CA tests) end here; one line is enough.
        print(f"usage-service: connection from {client_address[0]} ended: {kind.__name__}: {value}",
              file=sys.stderr, flush=True)


def make_certificate(directory):
    config = os.path.join(directory, "openssl.cnf")
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name = dn\nx509_extensions = v3\nprompt = no\n"
                "[dn]\nCN = mirovell usage service\n"
                "[v3]\nbasicConstraints = critical, CA:TRUE\n"
                "keyUsage = critical, digitalSignature, keyCertSign\n"
                "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                "subjectKeyIdentifier = hash\n")
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-config", config, "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.chmod(key, 0o600)
    return cert, key


def shell_quote(name, value):
    if "'" in value or "\n" in value:
        sys.exit(f"usage-service: {name} cannot be written as a shell assignment")
    return f"export {name}='{value}'\n"


def write_private(path, text):
    tmp = f"{path}.{os.getpid()}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--env-file", help="where to write the client settings (shell assignments)")
    parser.add_argument("--records", help="JSON-lines file that receives every usage record posted")
    parser.add_argument("--log", help="JSON-lines file that receives one line per request")
    parser.add_argument("--latest", default="0.10.0", help="the version the latest-version query answers")
    parser.add_argument("--user", default="mirovell-user", help="the login user name")
    parser.add_argument("--token-lifetime", type=int, default=3600, help="seconds until a token expires")
    parser.add_argument("--delay", type=float, default=0, help="seconds every answer waits before it is sent")
    parser.add_argument("--fault", action="append", choices=sorted(FAULTS), help="misbehave on purpose (repeatable)")
    parser.add_argument("--state-dir", help="where to keep the certificate (default: a temporary folder)")
    parser.add_argument("--max-lifetime", type=float, default=0, help="stop by itself after this many seconds")
    parser.add_argument("--make-cert", metavar="DIR", help="only make a certificate in DIR and exit")
    args = parser.parse_args()

    if args.make_cert:
        make_certificate(args.make_cert)
        return 0
    if not args.env_file:
        parser.error("--env-file is required")
    if shutil.which("openssl") is None:
        sys.exit("usage-service: the openssl command is needed to make the certificate")

    secret = os.environ.get("MIROVELL_CLIENT_SECRET") or base64.b64encode(secrets.token_bytes(32)).decode()
    if len(secret) != SECRET_LENGTH:
        sys.exit(f"usage-service: MIROVELL_CLIENT_SECRET must be {SECRET_LENGTH} characters")
    # Characters that must be escaped in a form, so a client that forgets to fails the login.
    password = os.environ.get("MIROVELL_SERVICE_PASSWORD") or secrets.token_urlsafe(12) + "&+=%"

    own_state = args.state_dir is None
    state = tempfile.mkdtemp(prefix="mirovell-usage-service-") if own_state else args.state_dir
    os.makedirs(state, mode=0o700, exist_ok=True)
    try:
        cert, key = make_certificate(state)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = Server(context, Service(args, secret, password))
        port = server.server_address[1]

        stop = threading.Event()

        def shutdown(*_):
            if not stop.is_set():
                stop.set()
                threading.Thread(target=server.shutdown, daemon=True).start()

        signal.signal(signal.SIGTERM, shutdown)
        signal.signal(signal.SIGINT, shutdown)
        if args.max_lifetime > 0:
            timer = threading.Timer(args.max_lifetime, shutdown)
            timer.daemon = True
            timer.start()

        write_private(args.env_file, "".join([
            shell_quote("MIROVELL_SERVICE_URL", f"https://127.0.0.1:{port}"),
            shell_quote("MIROVELL_SERVICE_USER", args.user),
            shell_quote("MIROVELL_SERVICE_PASSWORD", password),
            shell_quote("MIROVELL_CLIENT_SECRET", secret),
            shell_quote("MIROVELL_SERVICE_CA", os.path.abspath(cert)),
        ]))
        print(f"usage-service: listening on https://127.0.0.1:{port}", file=sys.stderr, flush=True)
        server.serve_forever(poll_interval=0.1)
        server.server_close()
    finally:
        if args.env_file and os.path.exists(args.env_file):
            os.unlink(args.env_file)
        if own_state:
            shutil.rmtree(state, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
