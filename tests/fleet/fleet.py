#!/usr/bin/python3
"""The fleet example (examples/fleet) against COUNT `rp-host serve` instances.

Usage: fleet.py --rp-host PROGRAM --work DIR [--count N] [--forks N]

Starts N servers on 127.0.1.1 ... 127.0.1.N (HTTPS on a port each gets from
the system, a state folder each, an administrator made with `rp-host
useradd`, --event-destination allowing one collector), a collector of its
own on 127.0.0.1, writes the inventory with make-inventory and runs the
playbook twice: the first run changes each controller three times
(subscription, KVM port, operator account), the second nothing. Then it
PATCHes the KVM port of each once more. The collector must hold exactly one
Event per controller per change of a setting, under that controller's path
and Context. Prints the figures (wall time per run, failures, lost and extra
Events); exits 1 on a fault, 77 with the reason when Ansible is missing.
Loopback only; nothing is written outside --work."""
import argparse
import base64
import concurrent.futures
import http.server
import json
import os
import re
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "fleet")
PROTOCOL = "/redfish/v1/Managers/bmc/NetworkProtocol"
ADMIN = "admin"
OPERATOR = "operator"

# The client checks' way of reporting faults, shared.
sys.path.insert(0, os.path.join(HERE, "..", "redfish-clients"))
from clients import fault, faults, note  # noqa: E402


class Collector:
    """The one destination of every subscription: takes each POST, keeps it by path."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = {}
        collector = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with collector.lock:
                    collector.events.setdefault(self.path, []).append(body)
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def count(self):
        with self.lock:
            return sum(len(bodies) for bodies in self.events.values())

    def wait_for(self, total, seconds):
        deadline = time.time() + seconds
        while self.count() < total and time.time() < deadline:
            time.sleep(0.1)
        # Late extras count too: give them a moment to arrive.
        time.sleep(1.0)
        return self.count()


class Controller:
    def __init__(self, index, work, rp_host, collector_port, password):
        self.name = "bmc%03d" % index
        self.address = "127.0.1.%d" % index
        self.folder = os.path.join(work, self.name)
        os.makedirs(self.folder, exist_ok=True)
        self.env = dict(os.environ, XDG_STATE_HOME=self.folder)
        self.ca = os.path.join(self.folder, "remote-presence", "tls-cert.pem")
        added = subprocess.run([rp_host, "useradd", ADMIN, "--role", "admin"],
                               input=password + "\n", capture_output=True, text=True,
                               env=self.env, timeout=60)
        if added.returncode != 0:
            raise RuntimeError("%s: useradd -> %d %s" % (self.name, added.returncode, added.stderr))
        self.err = open(os.path.join(self.folder, "serve.err"), "w")
        self.process = subprocess.Popen(
            [rp_host, "serve", "--listen", self.address + ":0", "--listen-tls",
             self.address + ":0", "--event-destination",
             "http://127.0.0.1:%d/events" % collector_port],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.err, text=True)
        self.port = 0
        for line in self.process.stdout:
            found = re.match(r"rp-host: serving https://[^:]+:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
                break
        if not self.port:
            raise RuntimeError("%s: serve ended before it listened (see %s)" %
                               (self.name, self.err.name))
        # Drained, so a full pipe never holds the server up.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def request(self, method, path, user, password, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("https://%s:%d%s" % (self.address, self.port, path),
                                         data=data, method=method)
        request.add_header("Authorization", "Basic " + base64.b64encode(
            ("%s:%s" % (user, password)).encode()).decode())
        if data is not None:
            request.add_header("Content-Type", "application/json")
        context = ssl.create_default_context(cafile=self.ca)
        try:
            with urllib.request.urlopen(request, context=context, timeout=30) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.err.close()
        return status


def recap(output):
    """{host: {"ok": n, "changed": n, ...}} from the PLAY RECAP lines."""
    hosts = {}
    for host, counts in re.findall(r"^(\S+)\s+:\s+(ok=.*)$", output, re.M):
        hosts[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counts)}
    return hosts


def run_playbook(number, work, inventory, env, controllers, want_changed):
    started = time.time()
    done = subprocess.run(["ansible-playbook", "-i", inventory,
                           os.path.join(EXAMPLE, "playbook.yml")],
                          capture_output=True, text=True, env=env, cwd=work,
                          stdin=subprocess.DEVNULL, timeout=1800)
    seconds = time.time() - started
    with open(os.path.join(work, "run%d.log" % number), "w") as f:
        f.write(done.stdout + done.stderr)
    hosts = recap(done.stdout)
    failed = sum(1 for c in controllers
                 if c.name not in hosts or hosts[c.name].get("failed", 0) or
                 hosts[c.name].get("unreachable", 0))
    wrong = [c.name for c in controllers
             if c.name in hosts and hosts[c.name].get("changed") != want_changed]
    note("run %d: %.1f s wall, rc %d, %d of %d controllers failed, changed=%d expected on each" %
         (number, seconds, done.returncode, failed, len(controllers), want_changed))
    if done.returncode != 0 or failed:
        fault("ansible-playbook run %d -> rc %d, %d failed: %s %s" %
              (number, done.returncode, failed, done.stdout[-2000:], done.stderr[-800:]))
    if wrong:
        fault("run %d: changed is not %d on %s (recap: %s)" %
              (number, want_changed, ", ".join(wrong[:5]), hosts[wrong[0]]))
    return seconds


def check_events(collector, controllers, per_controller, what):
    """Exactly per_controller Events under each controller's path, each naming
    the NetworkProtocol resource and the controller as Context."""
    with collector.lock:
        events = {path: list(bodies) for path, bodies in collector.events.items()}
    lost = extra = 0
    for c in controllers:
        bodies = events.pop("/events/" + c.name, [])
        lost += max(0, per_controller - len(bodies))
        extra += max(0, len(bodies) - per_controller)
        for body in bodies:
            event = json.loads(body)
            origins = [e.get("OriginOfCondition", {}).get("@odata.id")
                       for e in event.get("Events", [])]
            if event.get("Context") != c.name or PROTOCOL not in origins:
                fault("%s: Event with Context %r, origins %r" % (c.name, event.get("Context"),
                                                                  origins))
    extra += sum(len(bodies) for bodies in events.values())
    note("%s: %d Events expected, %d lost, %d extra" %
         (what, per_controller * len(controllers), lost, extra))
    if lost or extra:
        fault("%s: %d Events lost, %d extra (by path: %s)" %
              (what, lost, extra, {p: len(b) for p, b in collector.events.items()}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rp-host", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--forks", type=int, default=0, help="default: ansible.cfg's")
    parser.add_argument("--emulated", action="store_true")
    args = parser.parse_args()
    if args.emulated:
        print("the playbook runs on the build machine, not against an emulated server")
        sys.exit(SKIP)
    modules = "/usr/lib/python3/dist-packages/ansible_collections/community/general"
    if shutil.which("ansible-playbook") is None or not os.path.isdir(modules):
        print("ansible (with community.general) is not installed (scripts/setup installs it)")
        sys.exit(SKIP)
    if not 1 <= args.count <= 254:
        sys.exit("--count takes 1 to 254 (127.0.1.1 ... 127.0.1.254)")

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "tmp"))
    # Made for this run only; never written to a file.
    password = secrets.token_urlsafe(18)
    operator_password = secrets.token_urlsafe(18)
    collector = Collector()

    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        futures = [pool.submit(Controller, i, work, args.rp_host, collector.port, password)
                   for i in range(1, args.count + 1)]
    controllers = []
    for future in futures:
        try:
            controllers.append(future.result())
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            fault(str(error))
    note("%d servers started in %.1f s" % (len(controllers), time.time() - started))
    try:
        if not faults:
            fleet(args, work, home, collector, controllers, password, operator_password)
    finally:
        for c in controllers:
            status = c.stop()
            if status != 0:
                fault("%s: serve exited %d (see %s)" % (c.name, status, c.err.name))
    note("%d faults" % len(faults))
    sys.exit(1 if faults else 0)


def fleet(args, work, home, collector, controllers, password, operator_password):
    listing = os.path.join(work, "controllers.txt")
    with open(listing, "w") as f:
        for c in controllers:
            f.write("%s %s:%d %s\n" % (c.name, c.address, c.port, c.ca))
    inventory = os.path.join(work, "inventory")
    made = subprocess.run([os.path.join(EXAMPLE, "make-inventory"), listing, "--out", inventory,
                           "--user", ADMIN, "--operator", OPERATOR, "--kvm-port", "5901",
                           "--collector", "http://127.0.0.1:%d/events" % collector.port],
                          capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        fault("make-inventory -> %d %s" % (made.returncode, made.stderr))
        return
    # Offline and inside the work folder; the example's ansible.cfg (forks).
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "LANG": "C.UTF-8",
        "ANSIBLE_CONFIG": os.path.join(EXAMPLE, "ansible.cfg"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(home, "tmp"),
        "ANSIBLE_REMOTE_TEMP": os.path.join(home, "tmp"),
        "ANSIBLE_HOME": home,
        "ANSIBLE_COLLECTIONS_PATH": "/usr/lib/python3/dist-packages",
        "ANSIBLE_GALAXY_SERVER_LIST": "",
        "ANSIBLE_NOCOLOR": "1",
        "no_proxy": "*",
        "RP_FLEET_PASSWORD": password,
        "RP_FLEET_OPERATOR_PASSWORD": operator_password,
    }
    if args.forks:
        env["ANSIBLE_FORKS"] = str(args.forks)
    count = len(controllers)
    run_playbook(1, work, inventory, env, controllers, 3)
    collector.wait_for(count, 30)
    check_events(collector, controllers, 1, "after run 1 (the playbook's port change)")
    run_playbook(2, work, inventory, env, controllers, 0)

    def patch(c):
        return c.name, c.request("PATCH", PROTOCOL, ADMIN, password, {"KVMIP": {"Port": 5902}})

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        for name, (status, body) in pool.map(patch, controllers):
            if status != 200:
                fault("%s: PATCH KVMIP.Port 5902 -> %d %s" % (name, status, body[:300]))
    collector.wait_for(2 * count, 30)
    check_events(collector, controllers, 2, "after run 2 and one PATCH each")

    # The account the playbook added signs in, and reads only.
    for c in controllers[:: max(1, count // 5)]:
        status, body = c.request("GET", PROTOCOL, OPERATOR, operator_password)
        if status != 200 or json.loads(body).get("KVMIP", {}).get("Port") != 5902:
            fault("%s: GET as %s -> %d %s" % (c.name, OPERATOR, status, body[:300]))
        status, _ = c.request("PATCH", PROTOCOL, OPERATOR, operator_password,
                              {"KVMIP": {"Port": 5903}})
        if status != 403:
            fault("%s: PATCH as %s -> %d, not 403" % (c.name, OPERATOR, status))


if __name__ == "__main__":
    main()
