"""A test FTP server on 127.0.0.1 for the FTP back-end's tests.

Serves --root to one user, prints the port it listens on as the first line of standard output
and logs every command it receives (one per line, the password masked) to --log. Options turn
off MLSD or MFMT, ask for explicit TLS, add SITE SYMLINK (link text first, new link second, as
the servers that have the command read it), and drop the data connection of one upload or
download after a number of bytes, once, to act out a connection lost mid-transfer.
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--no-mfmt", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--drop-after", type=int, default=-1)
    parser.add_argument("--drop-file", default="")
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    args = parser.parse_args()

    with open(args.password_file) as f:
        password = f.read().strip("\n")
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    base = TLS_FTPHandler if args.tls_cert else FTPHandler
    commands = dict(base.proto_cmds)
    if args.no_mlsd:
        for name in ("MLSD", "MLST"):
            commands.pop(name, None)
    if args.no_mfmt:
        commands.pop("MFMT", None)
    commands["SITE SYMLINK"] = dict(perm="w", auth=True, arg=True,
                                    help="Syntax: SITE SYMLINK <SP> link-text <SP> new-link")
    log = open(args.log, "a", buffering=1)
    dropped = {"done": args.drop_after < 0}

    class Handler(base):
        proto_cmds = commands

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd.upper() == "PASS" else line
            log.write(shown.replace("\r", "\\r").replace("\n", "\\n") + "\n")
            if cmd.upper() in ("MLSD", "MLST") and args.no_mlsd:
                self.respond("500 Command not understood.")
                return
            if cmd.upper() == "MFMT" and args.no_mfmt:
                self.respond("500 Command not understood.")
                return
            if cmd.upper() == "SITE" and arg.upper().startswith("SYMLINK "):
                # Read here: the generic path handling would turn the link text into a server path.
                return self.site_symlink(arg[len("SYMLINK "):])
            return super().pre_process_command(line, cmd, arg)

        def site_symlink(self, arg):
            if not self.authenticated:
                self.respond("530 Log in with USER and PASS first.")
                return
            try:
                text, link = arg.split(" ", 1)
                os.symlink(text, self.fs.ftp2fs(link))
            except (ValueError, OSError) as e:
                self.respond("550 %s." % e)
                return
            self.respond("200 SITE SYMLINK successful.")

    class DataChannel(TLS_DTPHandler if args.tls_cert else DTPHandler):
        def handle_read(self):
            super().handle_read()
            if dropped["done"] or not self.receive or self.file_obj is None:
                return
            name = os.path.basename(self.file_obj.name)
            if name.endswith(args.drop_file) and self.tot_bytes_received >= args.drop_after:
                dropped["done"] = True
                log.write("DROPPED %s\n" % name)
                control = self.cmd_channel
                self.close()
                control.close()

    if not args.tls_cert:
        # The plain data channel reads through an alias of its read handler.
        DataChannel.handle_read_event = DataChannel.handle_read
    class TlsDataChannel(DataChannel):
        def readable(self):
            # A client may start its data-connection handshake before the transfer command: that
            # is not a hang-up, as the stock channel takes it to be.
            if getattr(self, "_ssl_accepting", False):
                return True
            if not self.receive and not self._initialized:
                return False
            return super().readable()

    if args.tls_cert:
        Handler.dtp_handler = TlsDataChannel
        Handler.certfile = args.tls_cert
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    Handler.authorizer = authorizer
    if args.drop_after >= 0:
        Handler.dtp_handler = DataChannel
    Handler.permit_foreign_addresses = False
    Handler.passive_ports = None
    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 64
    sys.stdout.write("%d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
