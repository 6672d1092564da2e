"""A scripted mail server for the mail tests, built on aiosmtpd.

Listens on 127.0.0.1 (a free port, written to --port-file once it accepts), records every command
with whether TLS was on at that moment (transcript.txt in --out), keeps each accepted message
(message-N.eml) and the recipients it accepted (accepted.txt). Its replies follow the options:
implicit TLS or STARTTLS, the AUTH line it offers, one user and password, recipients refused with a
given reply, a late answer to the end of DATA, a CRAM-MD5 and a DIGEST-MD5 mechanism, or a server
that accepts connections and never greets.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import os
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def line(self, name, text):
        with self.lock:
            with open(os.path.join(self.folder, name), "a") as out:
                out.write(text + "\n")

    def message(self, data):
        with self.lock:
            self.count += 1
            path = os.path.join(self.folder, "message-%d.eml" % self.count)
            with open(path + ".part", "wb") as out:
                out.write(data)
            os.rename(path + ".part", path)


class RecordingSMTP(SMTP):
    """Notes each command (never an AUTH argument) with the TLS state before handling it."""

    recorder = None

    def _note(self, command, arg=""):
        tls = "tls" if self._tls_protocol is not None or self.transport.get_extra_info("sslcontext") else "plain"
        self.recorder.line("transcript.txt", "%s %s %s" % (tls, command, arg or ""))

    async def smtp_EHLO(self, hostname):
        self._note("EHLO", hostname)
        await super().smtp_EHLO(hostname)

    async def smtp_STARTTLS(self, arg):
        self._note("STARTTLS")
        await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        self._note("AUTH", (arg or "").split(" ")[0])
        await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self._note("MAIL", arg)
        await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self._note("RCPT", arg)
        await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        self._note("DATA")
        await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        self._note("QUIT")
        await super().smtp_QUIT(arg)


class Handler:
    def __init__(self, options, recorder):
        self.options = options
        self.recorder = recorder
        self.refused = dict(item.split("=", 1) for item in options.refuse)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        kept = []
        for line in responses:
            if line.startswith("250-STARTTLS") and self.options.no_starttls:
                continue
            if line.startswith("250-AUTH") and self.options.auth_line is not None:
                line = "250-AUTH " + self.options.auth_line
            kept.append(line)
        return kept

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return self.refused[address]
        envelope.rcpt_tos.append(address)
        self.recorder.line("accepted.txt", address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.options.data_delay:
            await asyncio.sleep(self.options.data_delay)
        self.recorder.message(envelope.original_content or envelope.content)
        self.recorder.line("transcript.txt", "accepted message at %.3f" % time.time())
        return "250 Message accepted for delivery"

    # Mechanisms aiosmtpd does not bring; they are offered only when --auth-line names them.
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@mail.test>" % (os.getpid(), time.time_ns())
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.decode().rsplit(" ", 1)
        expected = hmac.new(self.options.password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = user == self.options.user and hmac.compare_digest(digest, expected)
        self.recorder.line("transcript.txt", "mechanism CRAM-MD5 %s" % ("ok" if ok else "failed"))
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user.encode(), b""))

    async def auth_DIGEST__MD5(self, server, args):
        nonce, realm = "n%d" % time.time_ns(), "mail.test"
        challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (realm, nonce)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        fields = {}
        for part in answer.decode().split(","):
            name, _, value = part.partition("=")
            fields[name.strip()] = value.strip().strip('"')

        def value_for(a2):
            secret = "%s:%s:%s" % (fields.get("username"), realm, self.options.password)
            a1 = hashlib.md5(secret.encode()).digest() + (":%s:%s" % (nonce, fields.get("cnonce"))).encode()
            ha1 = hashlib.md5(a1).hexdigest()
            ha2 = hashlib.md5(a2.encode()).hexdigest()
            joined = "%s:%s:%s:%s:auth:%s" % (ha1, nonce, fields.get("nc"), fields.get("cnonce"), ha2)
            return hashlib.md5(joined.encode()).hexdigest()

        uri = fields.get("digest-uri", "")
        ok = fields.get("username") == self.options.user and fields.get("nonce") == nonce and \
            fields.get("response") == value_for("AUTHENTICATE:" + uri)
        self.recorder.line("transcript.txt", "mechanism DIGEST-MD5 %s" % ("ok" if ok else "failed"))
        if not ok:
            return AuthResult(success=False, handled=False)
        rspauth = value_for(":" + uri)
        if self.options.bad_rspauth:
            rspauth = "0" * 32
        final = await server.challenge_auth("rspauth=" + rspauth)
        if final is not None and final != b"" and not isinstance(final, bytes):
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, handled=False)


def authenticator_for(options):
    def check(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            ok = auth_data.login.decode() == options.user and auth_data.password.decode() == options.password
            return AuthResult(success=ok, handled=False)
        return AuthResult(success=False, handled=False)
    return check


def tls_context(options):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(options.cert, options.key)
    return context


def silent_server(options):
    """Accepts connections and never says a word."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    write_port(options, listener.getsockname()[1])
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def write_port(options, port):
    with open(options.port_file + ".part", "w") as out:
        out.write(str(port))
    os.rename(options.port_file + ".part", options.port_file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--mode", choices=["starttls", "tls", "plain", "silent"], default="starttls")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="reporter")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth-line")
    parser.add_argument("--no-starttls", action="store_true")
    parser.add_argument("--refuse", action="append", default=[], help="ADDRESS=REPLY")
    parser.add_argument("--data-delay", type=float, default=0)
    parser.add_argument("--bad-rspauth", action="store_true")
    options = parser.parse_args()

    if options.mode == "silent":
        silent_server(options)
        return

    recorder = Recorder(options.out)
    RecordingSMTP.recorder = recorder
    handler = Handler(options, recorder)
    # aiosmtpd counts only STARTTLS as TLS; a connection that starts with TLS is secure too.
    kwargs = dict(authenticator=authenticator_for(options), auth_require_tls=options.mode != "tls")
    implicit = None
    if options.mode == "starttls":
        kwargs["tls_context"] = tls_context(options)
    elif options.mode == "tls":
        implicit = tls_context(options)

    class RecordingController(Controller):
        def factory(self):
            return RecordingSMTP(self.handler, **self.SMTP_kwargs)

    port = free_port()
    controller = RecordingController(handler, hostname="127.0.0.1", port=port, ssl_context=implicit,
                                     server_hostname="mail.test", **kwargs)
    controller.start()
    write_port(options, port)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
