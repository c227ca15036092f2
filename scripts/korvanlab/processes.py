"""Child processes of the lab scripts: the test shelf, a private system bus, a daemon build
pointed at the shelf. Python standard library only; only processes started here are signalled."""

import ctypes
import http.client
import json
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHELF_SCRIPT = os.path.join(ROOT, "tests", "shelf", "test_shelf.py")
TRUST_FILE = os.path.join(ROOT, "tests", "shelf", "certs", "server.pem")
BUS_CONF_IN = os.path.join(ROOT, "tests", "support", "bus", "test-bus.conf.in")
POLICY_TEMPLATE = os.path.join(ROOT, "packaging", "dbus", "bus-policy.conf.in")
NAMES_FILE = os.path.join(ROOT, "cmake", "KorvanNames.cmake")


def bus_names():
    """The service's names on the bus, from the one file that defines them."""
    with open(NAMES_FILE) as f:
        return dict(re.findall(r'^set\((KORVAN_[A-Z_]+) "([^"]*)"', f.read(), re.M))


NAMES = bus_names()
SERVICE = NAMES["KORVAN_BUS_NAME"]
OBJECT = NAMES["KORVAN_OBJECT_PATH"]
INTERFACE = NAMES["KORVAN_MANAGER_INTERFACE"]

DEFAULT_PORT = 18643

def log(msg):
    sys.stdout.write("[%s] %s\n" % (time.strftime("%H:%M:%S"), msg))
    sys.stdout.flush()


# ---- child processes ---------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child left behind by a crashed soak script ends as well.
    _libc.prctl(1, signal.SIGTERM, 0, 0, 0)


def spawn(argv, **kw):
    return subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)


def stop_process(proc, name, grace=10.0, signal_number=signal.SIGTERM):
    """The signal (SIGTERM) to this one child by its PID, SIGKILL after the grace time;
    returns the code."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            proc.send_signal(signal_number)
            return proc.wait(grace)
        except subprocess.TimeoutExpired:
            log("%s (PID %d) ignored signal %d; killing it" % (name, proc.pid, signal_number))
            proc.kill()
    return proc.wait()


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port(exclude=()):
    for _ in range(500):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port not in exclude:
            return port
    raise RuntimeError("no free loopback port")


# ---- build -------------------------------------------------------------------------------


def cache_values(build_dir):
    values = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"^(KORVAN_[A-Z_]+|CMAKE_HOME_DIRECTORY):[A-Z]+=(.*)$",
                             line.rstrip("\n"))
                if m:
                    values[m.group(1)] = m.group(2)
    except OSError:
        pass
    return values


def ensure_build(build_dir, port, rebuild, source=ROOT, poll_period=0):
    """Builds the daemon pointed at the test shelf on loopback unless the
    build exists with the same settings; returns the daemon's path and the HTTPS port built
    into it."""
    exe = os.path.join(build_dir, "src", "app", "korvan-client")
    cache = cache_values(build_dir)
    m = re.match(r"^https://127\.0\.0\.1:(\d+)$", cache.get("KORVAN_BASE_URL", ""))
    built_port = int(m.group(1)) if m else None
    if port is None:
        port = built_port if built_port and port_free(built_port) else None
        if port is None:
            port = DEFAULT_PORT if port_free(DEFAULT_PORT) else free_port()
    same = (
        built_port == port
        and cache.get("KORVAN_POLL_PERIOD_SEC") == str(poll_period)
        and cache.get("KORVAN_TLS_TRUST_FILE") == TRUST_FILE
        and os.path.realpath(cache.get("CMAKE_HOME_DIRECTORY", "")) == os.path.realpath(source)
    )
    if not same or rebuild:
        log("configuring the loopback variant of %s in %s (port %d, poll period %d)"
            % (source, build_dir, port, poll_period))
        subprocess.run(
            [
                "cmake", "-S", source, "-B", build_dir, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVAN_BUILD_TESTS=OFF",
                "-DKORVAN_BUILD_BENCH=OFF",
                "-DKORVAN_BASE_URL=https://127.0.0.1:%d" % port,
                "-DKORVAN_TLS_TRUST_FILE=%s" % TRUST_FILE,
                "-DKORVAN_POLL_PERIOD_SEC=%d" % poll_period,
            ],
            check=True, stdout=subprocess.DEVNULL,
        )
    # Incremental: a changed source is never measured with a stale binary.
    subprocess.run(
        ["cmake", "--build", build_dir, "--target", "korvan-client", "--", "-j2"],
        check=True, stdout=subprocess.DEVNULL,
    )
    return exe, port


# ---- bus, shelf, daemon ------------------------------------------------------------------


class Bus:
    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.socket_path = os.path.join(run_dir, "system_bus_socket")
        self.address = "unix:path=" + self.socket_path
        policy = os.path.join(run_dir, "policy")
        os.makedirs(policy, exist_ok=True)
        user = pwd.getpwuid(os.geteuid()).pw_name
        # The policy as the build configures it, for the account running this script.
        with open(POLICY_TEMPLATE) as f:
            text = f.read()
        for key, value in NAMES.items():
            text = text.replace("@%s@" % key, value)
        text = text.replace('<policy user="korvan-client">', '<policy user="%s">' % user)
        with open(os.path.join(policy, SERVICE + ".conf"), "w") as f:
            f.write(text)
        with open(BUS_CONF_IN) as f:
            conf = f.read()
        conf = conf.replace("@LISTEN_ADDRESS@", self.address).replace("@POLICY_DIR@", policy)
        self.conf = os.path.join(run_dir, "bus.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None
        self.err = open(os.path.join(run_dir, "bus.err"), "ab")
        self.starts = 0

    def start(self):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self.proc = spawn(
            ["dbus-daemon", "--config-file=" + self.conf, "--nofork", "--nopidfile"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
        )
        self.starts += 1
        deadline = time.monotonic() + 20
        while not os.path.exists(self.socket_path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("dbus-daemon did not start (see bus.err)")
            time.sleep(0.02)

    def kill(self, sig):
        """Ends the bus daemon this script started, by its PID."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stop(self):
        stop_process(self.proc, "dbus-daemon")
        self.err.close()


class Shelf:
    def __init__(self, run_dir, port, control_port):
        self.err = open(os.path.join(run_dir, "shelf.err"), "ab")
        self.proc = spawn(
            [sys.executable, SHELF_SCRIPT, "--port", str(port), "--control-port",
             str(control_port), "--exit-with-parent"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.err,
        )
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the test shelf did not start (see shelf.err)")
        info = json.loads(line)
        self.port = info["port"]
        self.control_port = info["controlPort"]

    def _request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=30)
        try:
            data = None if body is None else json.dumps(body).encode()
            conn.request(method, path, body=data,
                         headers={"Content-Type": "application/json"} if data else {})
            reply = conn.getresponse()
            text = reply.read().decode()
            if reply.status != 200:
                raise RuntimeError("shelf control %s %s: %d %s" % (method, path, reply.status,
                                                                   text))
            return json.loads(text)
        finally:
            conn.close()

    def control(self, settings):
        return self._request("POST", "/control", settings)

    def stats(self):
        return self._request("GET", "/stats")

    def documents(self):
        return self._request("GET", "/documents")

    def stop(self):
        stop_process(self.proc, "test shelf")
        self.proc.stdout.close()
        self.err.close()


def count_path(stats, path):
    total = 0
    for raw, n in stats["requests"].items():
        p = raw.split("?", 1)[0]
        if p.endswith("/"):
            p = p[:-1]
        if p == path:
            total += n
    return total


def shelves_record(address):
    """GetShelvesInfo as JSON data, or None when the call fails."""
    try:
        out = subprocess.run(
            ["busctl", "--address=" + address, "--json=short", "--timeout=5", "call",
             SERVICE, OBJECT, INTERFACE, "GetShelvesInfo"],
            capture_output=True, text=True, timeout=15,
        )
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    try:
        return json.loads(out.stdout)["data"][0]
    except (ValueError, KeyError, IndexError):
        return None
