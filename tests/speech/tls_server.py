#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for tests: answers every GET with BODY.

  tls_server.py CERT KEY PORT_FILE

A GET or POST of /redirect?status=CODE&location=URL is answered with that
redirect instead. Writes its port to PORT_FILE once it listens, and exits
when its standard input closes.
"""
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

BODY = b"model served over TLS"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.redirect():
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not self.redirect():
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def redirect(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/redirect":
            return False
        query = urllib.parse.parse_qs(url.query)
        self.send_response(int(query["status"][0]))
        self.send_header("Location", query["location"][0])
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def log_message(self, *args):
        pass


def main():
    cert, key, port_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    sys.stdin.read()


if __name__ == "__main__":
    main()
