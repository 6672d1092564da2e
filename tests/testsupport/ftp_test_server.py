#!/usr/bin/python3
"""FTP server for the tests: one user on a private root, on a free loopback port.

Writes the port it listens on to --port-file once it accepts connections. Every command
received and every reply is logged to --log (the password masked), so tests can check that no
extra command reached the server.

  --list-only         answer MLSD and MLST as unknown commands and leave them out of FEAT
  --cert/--key        explicit TLS (AUTH TLS) required on control and data connections
  --drop-after BYTES  drop the connection of the first upload once it has received BYTES
                      (plain FTP only)
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--list-only", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--drop-after", type=int, default=-1)
    args = parser.parse_args()

    logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(asctime)s %(message)s")

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read()
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    base, data_base = FTPHandler, DTPHandler
    if args.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        base, data_base = TLS_FTPHandler, TLS_DTPHandler

    class Data(data_base):
        dropped = False

        def readable(self):
            # A client may start the data connection's TLS handshake before it sends the transfer
            # command; the base class would take those early bytes for a hang-up and close.
            if getattr(self, "_ssl_accepting", False):
                return True
            return super().readable()

        def handle_read(self):
            super().handle_read()
            if (args.drop_after >= 0 and not Data.dropped and self.receive
                    and self.tot_bytes_received >= args.drop_after):
                Data.dropped = True
                logging.info("dropping the upload after %d bytes", self.tot_bytes_received)
                self.cmd_channel.close()
                self.close()

        if not args.cert:
            # The base class calls its own reader directly for speed.
            handle_read_event = handle_read

    class Handler(base):
        dtp_handler = Data
        proto_cmds = dict(base.proto_cmds)
        if args.list_only:
            del proto_cmds["MLSD"]
            del proto_cmds["MLST"]

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    if args.cert:
        Handler.certfile = args.cert
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    temporary = args.port_file + ".part"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(str(port))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
