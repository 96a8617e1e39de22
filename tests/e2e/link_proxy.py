#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that plays the network between kiv_update and its server.

  link_proxy.py [--rate BYTES_PER_S] [--cut-once BYTES] RELAYS...

Each relay is LISTEN_PORT=TARGET_HOST:TARGET_PORT; a relay written with a leading "~" is the
shaped one: what its target sends back passes at most --rate bytes per second, and the first of
its connections that has passed --cut-once bytes is closed there, both ways (later ones pass
whole). The other relays pass everything as it comes. It prints "listening" once every relay
accepts, and logs each cut.
"""
import argparse
import socket
import sys
import threading
import time

PIECE = 4096


def pump(source, sink, rate=0, cut=None):
    """Copies source to sink until either ends; then ends both."""
    sent = 0
    started = time.monotonic()
    try:
        while True:
            data = source.recv(PIECE)
            if not data:
                break
            if cut is not None and cut.take(sent, len(data)):
                print(f"cut after {sent} bytes", flush=True)
                break
            sink.sendall(data)
            sent += len(data)
            if rate:
                # Never ahead of the rate since the connection began.
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class CutOnce:
    """The first connection to reach the limit is cut there; the others are not."""

    def __init__(self, limit):
        self.limit = limit
        self.lock = threading.Lock()
        self.done = False

    def take(self, sent, length):
        with self.lock:
            if self.done or sent + length <= self.limit:
                return False
            self.done = True
            return True


def serve(listener, target, rate, cut):
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(target)
        except OSError:
            client.close()
            continue
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, rate, cut), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--cut-once", type=int, default=None)
    parser.add_argument("relays", nargs="+")
    options = parser.parse_args()
    cut = CutOnce(options.cut_once) if options.cut_once is not None else None
    threads = []
    for relay in options.relays:
        shaped = relay.startswith("~")
        port, target = relay.lstrip("~").split("=")
        host, target_port = target.rsplit(":", 1)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(port)))
        listener.listen(16)
        arguments = (listener, (host, int(target_port)),
                     options.rate if shaped else 0, cut if shaped else None)
        threads.append(threading.Thread(target=serve, args=arguments, daemon=True))
    for thread in threads:
        thread.start()
    print("listening", flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    sys.exit(main())
