"""Fake game servers for the launcher's tests: each answers the standard
information query (A2S_INFO) on its own UDP port on 127.0.0.1, in one of the
ways a real server, or a broken one, answers.

Behaviours:
    plain      the newer reply (0x49) at once
    challenge  first a challenge reply (0x41); the reply only to a request that
               carries that challenge
    goldsrc    the older reply form (0x6D)
    silent     never answers
    truncated  the newer reply cut off inside the map name
    oversized  a well-formed newer reply of 1600 bytes (more than a reply may have)
    slow       the newer reply after `delay` seconds

    with FakeServers([FakeServer("plain", name="Norvane #1", map="de_dust2", players=12, max_players=32)]) as fs:
        port = fs[0].port
"""
import socket
import struct
import threading
import time

QUERY = b"\xff\xff\xff\xffTSource Engine Query\x00"
CHALLENGE = b"\x4e\x56\x52\x31"  # sent with every challenge reply and expected back
OVERSIZED = 1600  # bytes of the oversized reply; a reply may have at most 1400


def cstr(text):
    return text.encode("utf-8") + b"\x00"


def source_reply(name, map_name, players, max_players, app_id=10, bots=0, folder="cstrike",
                 game="Counter-Strike", version="1.1.2.7/Stdio"):
    body = b"\x49" + bytes([48]) + cstr(name) + cstr(map_name) + cstr(folder) + cstr(game)
    body += struct.pack("<H", app_id) + bytes([players, max_players, bots]) + b"dl\x00\x01" + cstr(version)
    body += b"\x80" + struct.pack("<H", 27015)  # extra data: the game port
    return b"\xff\xff\xff\xff" + body


def goldsrc_reply(name, map_name, players, max_players, address="127.0.0.1:27015", bots=0):
    body = b"\x6d" + cstr(address) + cstr(name) + cstr(map_name) + cstr("cstrike") + cstr("Counter-Strike")
    body += bytes([players, max_players, 47]) + b"dw\x00" + b"\x00" + b"\x01" + bytes([bots])
    return b"\xff\xff\xff\xff" + body


class FakeServer:
    def __init__(self, behaviour, name="Norvane Test", map="de_dust2", players=0, max_players=32, app_id=10,
                 delay=0.0):
        self.behaviour = behaviour
        self.name, self.map, self.players, self.max_players = name, map, players, max_players
        self.app_id = app_id
        self.delay = delay
        self.requests = []  # every datagram received, in order
        self.sock = None
        self._thread = None
        self._stop = threading.Event()
        self._lock = threading.Lock()

    @property
    def port(self):
        return self.sock.getsockname()[1]

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def set(self, **values):
        """Changes what the server reports from its next answer on."""
        with self._lock:
            for key, value in values.items():
                setattr(self, key, value)

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=5)
        if self.sock:
            self.sock.close()

    def _reply(self, request):
        with self._lock:
            behaviour, name, map_name = self.behaviour, self.name, self.map
            players, max_players, app_id, delay = self.players, self.max_players, self.app_id, self.delay
        if not request.startswith(QUERY) or behaviour == "silent":
            return None
        full = source_reply(name, map_name, players, max_players, app_id)
        if behaviour == "plain":
            return full
        if behaviour == "slow":
            time.sleep(delay)
            return full
        if behaviour == "challenge":
            if request[len(QUERY):] == CHALLENGE:
                return full
            return b"\xff\xff\xff\xff\x41" + CHALLENGE
        if behaviour == "goldsrc":
            return goldsrc_reply(name, map_name, players, max_players, address=self.address)
        if behaviour == "truncated":
            return full[:full.index(cstr(map_name)) + 2]
        if behaviour == "oversized":
            padding = OVERSIZED - len(full) - 1
            return source_reply(name + " " + "X" * padding, map_name, players, max_players, app_id)
        raise ValueError("unknown behaviour %r" % behaviour)

    def _serve(self):
        while not self._stop.is_set():
            try:
                request, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.requests.append(request)
            reply = self._reply(request)
            if reply is not None:
                try:
                    self.sock.sendto(reply, peer)
                except OSError:
                    pass


class FakeServers(list):
    """Several fake servers as one context manager."""

    def __enter__(self):
        for server in self:
            server.start()
        return self

    def __exit__(self, *exc):
        for server in self:
            server.stop()
