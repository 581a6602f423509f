#!/usr/bin/python2.7
"""A driver archive on the local loopback: serves a folder over HTTP (or
HTTPS, given a certificate), with the usual folder listings (each name in
the link and in its text).

    archive_server.py ROOT [--port 8008] [--throttle BYTES_PER_SECOND]

Tests use ArchiveServer directly; it can also make chosen files trickle out
slowly, to stand for a slow network, or throttle itself as a whole."""
import BaseHTTPServer
import SimpleHTTPServer
import SocketServer
import argparse
import errno
import os
import posixpath
import socket
import ssl
import sys
import threading
import time
import urllib

# How long stopping waits for a request's thread, a guard against a client
# that neither reads nor goes away.
HANDLER_PATIENCE = 10.0


class _Handler(SimpleHTTPServer.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        path = posixpath.normpath(urllib.unquote(path.split("?", 1)[0].split("#", 1)[0]))
        parts = [part for part in path.split("/") if part not in ("", ".", "..")]
        return os.path.join(self.server.root, *parts)

    def copyfile(self, source, outputfile):
        if self.path in self.server.slow_paths:
            # A byte at a time until the server stops: a download that never ends by itself.
            while not self.server.stopping.is_set():
                data = source.read(1)
                if not data:
                    break
                outputfile.write(data)
                outputfile.flush()
                time.sleep(0.05)
            return
        if self.server.rate:
            self._copy_throttled(source, outputfile, self.server.rate)
            return
        SimpleHTTPServer.SimpleHTTPRequestHandler.copyfile(self, source, outputfile)

    def _copy_throttled(self, source, outputfile, rate):
        """At `rate` bytes a second, in pieces of a twentieth of a second."""
        started, sent = time.time(), 0
        while not self.server.stopping.is_set():
            data = source.read(max(1, rate // 20))
            if not data:
                break
            outputfile.write(data)
            outputfile.flush()
            sent += len(data)
            self.server.stopping.wait(max(0.0, sent / float(rate) - (time.time() - started)))

    def log_message(self, format, *args):
        self.server.requests.append(self.path)


class _Server(SocketServer.ThreadingMixIn, BaseHTTPServer.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # TLS in the request's own thread: a client that refuses the
        # certificate ends only its own connection.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, socket.error):
                return
        BaseHTTPServer.HTTPServer.finish_request(self, request, client_address)

    def process_request(self, request, client_address):
        # Each request's thread is kept, so that stopping can wait for it.
        thread = threading.Thread(target=self.process_request_thread, args=(request, client_address))
        thread.daemon = True
        self.handlers = [handler for handler in self.handlers if handler.is_alive()] + [thread]
        thread.start()

    def handle_error(self, request, client_address):
        # A client that goes away (wget killed, a download cut short) is
        # normal; anything else is reported as the base class does.
        error = sys.exc_info()[1]
        if isinstance(error, socket.error) and error.errno in (errno.EPIPE, errno.ECONNRESET):
            return
        BaseHTTPServer.HTTPServer.handle_error(self, request, client_address)


class ArchiveServer(object):
    """`tls`: (certificate chain file, key file) for HTTPS."""

    def __init__(self, root, port=8008, host="127.0.0.1", rate=None, tls=None):
        self.httpd = _Server((host, port), _Handler)
        self.httpd.root = root
        self.httpd.tls = None
        if tls is not None:
            self.httpd.tls = ssl.SSLContext(ssl.PROTOCOL_TLS)
            self.httpd.tls.load_cert_chain(*tls)
        # Bytes a second for every file served (None: as fast as it goes).
        self.httpd.rate = rate
        self.httpd.slow_paths = set()
        self.httpd.requests = []
        self.httpd.handlers = []
        self.httpd.stopping = threading.Event()
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05})
        self.thread.daemon = True

    @property
    def slow_paths(self):
        return self.httpd.slow_paths

    @property
    def requests(self):
        return self.httpd.requests

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()
        # A request still being served ends at once now (slow and throttled
        # files watch the stopping flag); none may outlive the server and
        # write into whatever runs next, or into an interpreter shutting down.
        for handler in self.httpd.handlers:
            handler.join(HANDLER_PATIENCE)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=8008)
    parser.add_argument("--throttle", type=int, metavar="BYTES_PER_SECOND", help="serve every file at this rate")
    options = parser.parse_args(argv)
    server = ArchiveServer(os.path.abspath(options.root), options.port, rate=options.throttle)
    try:
        server.httpd.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
