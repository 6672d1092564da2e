"""Prints what Python's email package finds in a message file, one "key=value" per line.

Text parts are printed base64-encoded so that line ends survive; the tests compare them exactly.
"""

import base64
import email
import email.header
import email.policy
import sys


def main():
    raw = open(sys.argv[1], "rb").read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    print("content-type=%s" % message.get_content_type())
    print("boundary=%s" % (message.get_boundary() or ""))
    print("subject=%s" % str(email.header.make_header(email.header.decode_header(message["Subject"]))))
    print("date=%s" % ("yes" if message["Date"] is not None and message["Date"].datetime else "no"))
    print("message-id=%s" % ("yes" if message["Message-ID"] else "no"))
    print("defects=%d" % len(message.defects))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        name = part.get_param("name") or ""
        print("part=%s;%s;%s" % (part.get_content_type(), name, base64.b64encode(payload).decode()))
    body_lines = raw.split(b"\r\n\r\n", 1)[1].split(b"\r\n") if b"\r\n\r\n" in raw else []
    print("longest-body-line=%d" % max([len(line) for line in body_lines] or [0]))


if __name__ == "__main__":
    main()
