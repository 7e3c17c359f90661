#!/usr/bin/python3
"""Real Redfish clients against a running `rp-host serve` on loopback HTTPS.

Usage: clients.py CHECK --port PORT --user NAME --password PW --work DIR [--material DIR]
CHECK: walk, redfishtool, sushy, sushycli, ansible, ilorest. Each check prints what it did and
every fault as one line "FAULT: request -> answer", and exits 1 on a fault,
77 (with the reason) when the client or the material is not there, 0 else.
Only 127.0.0.1 is ever spoken to; nothing is written outside --work."""
import argparse
import base64
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.request

SKIP = 77
faults = []


def fault(text):
    faults.append(text)
    print("FAULT: " + text, flush=True)


def note(text):
    print(text, flush=True)


def finish():
    sys.exit(1 if faults else 0)


def skip(reason):
    print(reason, flush=True)
    sys.exit(SKIP)


def authority(port):
    """127.0.0.1, with the port only where it is not HTTPS's own."""
    return "127.0.0.1" if port == 443 else "127.0.0.1:%d" % port


class Http:
    """Requests of our own with Basic authentication; the server's certificate checked when given."""

    def __init__(self, port, user, password, ca=""):
        self.base = "https://" + authority(port)
        self.auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        if ca:
            self.context = ssl.create_default_context(cafile=ca)
        else:
            self.context = ssl.create_default_context()
            self.context.check_hostname = False
            self.context.verify_mode = ssl.CERT_NONE

    def request(self, method, path, body=None, headers=None, auth=True):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        if auth:
            request.add_header("Authorization", self.auth)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        for key, value in (headers or {}).items():
            request.add_header(key, value)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=20) as answer:
                return answer.status, dict(answer.headers), answer.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()


# --- the schemas ---------------------------------------------------------


def load_validator(material):
    if not material or not os.path.isfile(os.path.join(material, "validate.py")):
        return None
    sys.path.insert(0, material)
    import validate  # noqa: E402 (the DMTF material's own validator)

    return validate


def schema_of(odata_type):
    """("Manager.v1_24_0.json", "Manager") for "#Manager.v1_24_0.Manager"; None for OEM types."""
    parts = odata_type.lstrip("#").split(".")
    if len(parts) == 2:
        return parts[0] + ".json", parts[1]
    if len(parts) == 3:
        return parts[0] + "." + parts[1] + ".json", parts[2]
    return None


def check_payload(validate, what, payload):
    odata_type = payload.get("@odata.type", "") if isinstance(payload, dict) else ""
    schema = schema_of(odata_type)
    if schema is None:
        fault("%s -> @odata.type %r names no schema" % (what, odata_type))
        return
    if schema[0].startswith("RemotePresence"):
        return  # our own schema, checked by the core's tests
    try:
        found = validate.errors(schema[0], schema[1], payload)
    except KeyError as error:
        fault("%s -> no DMTF schema for %s: %s" % (what, odata_type, error))
        return
    for error in found:
        where = "/".join(str(p) for p in error.absolute_path) or "(root)"
        fault("%s -> does not validate against %s: %s: %s" % (what, schema[0], where, error.message))


def check_error_body(validate, what, body):
    try:
        payload = json.loads(body)
    except ValueError:
        fault("%s -> error body is not JSON: %r" % (what, body[:200]))
        return
    for error in validate.errors("redfish-error.v1_0_2.json", "RedfishError", payload):
        fault("%s -> error body does not validate: %s" % (what, error.message))


def links(payload):
    if isinstance(payload, dict):
        for key, value in payload.items():
            if key == "@odata.id" and isinstance(value, str):
                yield value
            else:
                yield from links(value)
    elif isinstance(payload, list):
        for value in payload:
            yield from links(value)


def walk(args):
    validate = load_validator(args.material)
    if validate is None:
        skip("the DMTF material (validate.py) is not at %s; RP_REDFISH_MATERIAL names its folder" %
             args.material)
    http = Http(args.port, args.user, args.password, args.ca)
    receiver = subscribe(args, http, validate) if args.events_port else None
    # Documents that are not resources: XML, the event stream.
    not_resources = ("/redfish/v1/$metadata", "/redfish/v1/EventService/SSE")
    seen, todo = set(), ["/redfish/v1/"]
    while todo:
        uri = todo.pop(0)
        key = uri.rstrip("/")
        if key in seen or not uri.startswith("/redfish/v1") or "#" in uri:
            continue
        seen.add(key)
        if key in not_resources or key.startswith("/redfish/v1/Schemas"):
            continue
        status, headers, body = http.request("GET", uri)
        what = "GET " + uri
        if status != 200:
            fault("%s -> %d %s" % (what, status, body[:300]))
            continue
        if headers.get("OData-Version") != "4.0":
            fault("%s -> OData-Version %r" % (what, headers.get("OData-Version")))
        try:
            payload = json.loads(body)
        except ValueError:
            fault("%s -> not JSON: %r" % (what, body[:200]))
            continue
        if payload.get("@odata.id", "").rstrip("/") != key and uri != "/redfish/v1/":
            fault("%s -> @odata.id is %r" % (what, payload.get("@odata.id")))
        check_payload(validate, what, payload)
        todo.extend(links(payload))
    note("walked %d resources" % len(seen))

    # Answers other than GET: a new session, a PATCH, errors.
    status, headers, body = http.request(
        "POST", "/redfish/v1/SessionService/Sessions",
        {"UserName": args.user, "Password": args.password}, auth=False)
    if status != 201:
        fault("POST Sessions -> %d %s" % (status, body[:300]))
    else:
        check_payload(validate, "POST Sessions", json.loads(body))
        http.request("DELETE", headers.get("Location", "/nowhere"))
    protocol = "/redfish/v1/Managers/bmc/NetworkProtocol"
    status, _, body = http.request("GET", protocol)
    port = json.loads(body).get("KVMIP", {}).get("Port", 5900) if status == 200 else 5900
    for what, method, path, body_sent in [
            ("PATCH NetworkProtocol (same port)", "PATCH", protocol, {"KVMIP": {"Port": port}}),
            ("PATCH NetworkProtocol (one bad)", "PATCH", protocol,
             {"KVMIP": {"Port": port}, "Shoe": 1})]:
        status, _, body = http.request(method, path, body_sent)
        if status != 200:
            fault("%s -> %d %s" % (what, status, body[:300]))
        else:
            check_payload(validate, what, json.loads(body))
    for what, method, path, body_sent, want in [
            ("GET of no resource", "GET", "/redfish/v1/Nowhere", None, 404),
            ("PATCH out of range", "PATCH", protocol, {"KVMIP": {"Port": 70000}}, 400),
            ("DELETE of the manager", "DELETE", "/redfish/v1/Managers/bmc", None, 405),
            ("PATCH disabling the last administrator", "PATCH",
             "/redfish/v1/AccountService/Accounts/" + args.user, {"Enabled": False}, 400),
            ("DELETE of the last administrator", "DELETE",
             "/redfish/v1/AccountService/Accounts/" + args.user, None, 400)]:
        status, _, body = http.request(method, path, body_sent)
        if status != want:
            fault("%s -> %d, not %d: %s" % (what, status, want, body[:300]))
        else:
            check_error_body(validate, what, body)
    status, _, body = http.request("GET", "/redfish/v1/Managers", auth=False)
    if status != 401:
        fault("GET Managers without credentials -> %d" % status)
    if receiver:
        pushed(args, http, validate, receiver)
    finish()


class Receiver:
    """The subscription's destination: a loopback listener that takes each POST."""

    def __init__(self, port):
        import http.server
        import threading

        self.bodies = []
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                receiver.bodies.append((self.path, self.rfile.read(length)))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def subscribe(args, http, validate):
    try:
        receiver = Receiver(args.events_port)
    except OSError as error:
        fault("cannot listen on 127.0.0.1:%d for the pushed events: %s" % (args.events_port, error))
        return None
    collection = "/redfish/v1/EventService/Subscriptions"
    elsewhere = "http://127.0.0.1:%d/events" % (args.events_port ^ 1)
    status, _, body = http.request("POST", collection, {"Destination": elsewhere})
    if status != 400:
        fault("POST Subscriptions to a destination not allowed -> %d %s" % (status, body[:300]))
    destination = "http://127.0.0.1:%d/events/walk" % args.events_port
    status, headers, body = http.request(
        "POST", collection, {"Destination": destination, "Context": "walk", "Protocol": "Redfish"})
    if status != 201 or not headers.get("Location"):
        fault("POST Subscriptions %s -> %d %s" % (destination, status, body[:300]))
        return None
    check_payload(validate, "POST Subscriptions", json.loads(body))
    receiver.location = headers["Location"]
    return receiver


def pushed(args, http, validate, receiver):
    """A change is pushed to the subscription as one Event; then it is deleted."""
    import time

    protocol = "/redfish/v1/Managers/bmc/NetworkProtocol"
    status, _, body = http.request("GET", protocol)
    port = json.loads(body)["KVMIP"]["Port"] if status == 200 else 5900
    new_port = 5990 if port != 5990 else 5991
    del receiver.bodies[:]
    status, _, body = http.request("PATCH", protocol, {"KVMIP": {"Port": new_port}})
    if status != 200:
        fault("PATCH KVMIP.Port %d -> %d %s" % (new_port, status, body[:300]))
    deadline = time.time() + 10
    while not receiver.bodies and time.time() < deadline:
        time.sleep(0.05)
    if not receiver.bodies:
        fault("PATCH KVMIP.Port %d -> no Event pushed to the subscription within 10 s" % new_port)
    else:
        path, data = receiver.bodies[0]
        event = json.loads(data)
        if path != "/events/walk":
            fault("Event pushed to %s, not /events/walk" % path)
        check_payload(validate, "pushed Event", event)
        origins = [e.get("OriginOfCondition", {}).get("@odata.id") for e in event.get("Events", [])]
        if event.get("Context") != "walk" or protocol not in origins:
            fault("pushed Event -> Context %r, origins %r" % (event.get("Context"), origins))
        note("event pushed to the subscription: %s" % origins)
    status, _, body = http.request("DELETE", receiver.location)
    if status not in (200, 204):
        fault("DELETE %s -> %d %s" % (receiver.location, status, body[:300]))
    status, _, _ = http.request("GET", receiver.location)
    if status != 404:
        fault("GET %s after its DELETE -> %d" % (receiver.location, status))
    receiver.server.shutdown()


# --- redfishtool -----------------------------------------------------------


def run(command, env=None, timeout=120, cwd=None):
    note("$ " + " ".join(command))
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout,
                          stdin=subprocess.DEVNULL, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def json_in(text):
    start = text.find("{")
    if start < 0:
        return None
    try:
        return json.loads(text[start:text.rfind("}") + 1])
    except ValueError:
        return None


def redfishtool(args):
    tool = shutil.which("redfishtool")
    if tool is None:
        skip("redfishtool is not installed (scripts/setup installs it)")
    host = authority(args.port)
    # redfishtool never checks the certificate (its transport sends every
    # request with verify=False; it has no switch for a CA file).
    common = [tool, "-r", host, "-S", "Always", "-T", "20"]
    credentials = ["-u", args.user, "-p", args.password]

    rc, out, err = run(common + ["root"])
    root = json_in(out)
    if rc != 0 or not root or "RedfishVersion" not in root:
        fault("redfishtool root (GET /redfish/v1/) -> rc %d: %s %s" % (rc, out[:300], err[:300]))

    rc, out, err = run(common + credentials + ["-ssss", "SessionService", "login"])
    # -ssss prints the answer's headers as a Python dict.
    token = location = None
    for name, value in re.findall(r"'(X-Auth-Token|Location)': '([^']*)'", out + err):
        if name == "X-Auth-Token":
            token = value
        else:
            location = value
    if rc != 0 or not token:
        fault("redfishtool SessionService login (POST Sessions) -> rc %d, token %r: %s %s" %
              (rc, token, out[-400:], err[-400:]))
    else:
        note("session token received, location %s" % location)
        rc, out, err = run(common + ["-A", "Session", "-t", token, "SessionService", "Sessions",
                                     "list"])
        if rc != 0 or args.user not in out:
            fault("redfishtool -t TOKEN SessionService Sessions list -> rc %d: %s %s" %
                  (rc, out[:300], err[:300]))
        rc, out, err = run(common + ["-A", "Session", "-t", token, "Managers", "-1", "get"])
        if rc != 0 or '"GraphicalConsole"' not in out:
            fault("redfishtool -t TOKEN Managers -1 get -> rc %d: %s %s" % (rc, out[:300], err[:300]))
        if location:
            path = location[location.find("/redfish"):] if "/redfish" in location else location
            rc, out, err = run(common + ["-A", "Session", "-t", token, "SessionService", "logout",
                                         "-l", path])
            if rc != 0:
                fault("redfishtool SessionService logout -l %s -> rc %d: %s %s" %
                      (path, rc, out[:300], err[:300]))
            rc, out, err = run(common + ["-A", "Session", "-t", token, "Managers", "-1", "get"])
            if rc == 0:
                fault("redfishtool Managers get with the ended session's token -> rc 0: %s" %
                      out[:200])
        else:
            fault("redfishtool SessionService login -> no Location of the session")

    rc, out, err = run(common + credentials + ["Managers", "-1", "get"])
    manager = json_in(out)
    if rc != 0 or not manager or manager.get("Id") != "bmc":
        fault("redfishtool Managers -1 get (Basic) -> rc %d: %s %s" % (rc, out[:300], err[:300]))
    elif manager.get("GraphicalConsole", {}).get("ConnectTypesSupported") != ["KVMIP"]:
        fault("redfishtool Managers -1 get -> GraphicalConsole %r" %
              manager.get("GraphicalConsole"))

    protocol = "/redfish/v1/Managers/bmc/NetworkProtocol"
    rc, out, err = run(common + credentials + ["raw", "PATCH", protocol, "-d",
                                               '{"KVMIP": {"Port": 5917}}'])
    if rc != 0:
        fault("redfishtool raw PATCH %s {KVMIP.Port 5917} -> rc %d: %s %s" %
              (protocol, rc, out[:300], err[:300]))
    rc, out, err = run(common + credentials + ["raw", "GET", protocol])
    read = json_in(out)
    if rc != 0 or not read or read.get("KVMIP", {}).get("Port") != 5917:
        fault("redfishtool raw GET %s after the PATCH -> rc %d, KVMIP %r: %s" %
              (protocol, rc, (read or {}).get("KVMIP"), err[:300]))
    rc, out, err = run(common + credentials + ["raw", "PATCH", protocol, "-d",
                                               '{"KVMIP": {"Port": 70000}}'])
    if rc == 0:
        fault("redfishtool raw PATCH of port 70000 -> rc 0 (an error was due): %s" % out[:300])
    redfishtool_accounts(args, common + credentials)
    finish()


def redfishtool_accounts(args, command):
    """The account, session and manager commands, each checked by what the service then holds."""
    http = Http(args.port, args.user, args.password, args.ca)
    accounts = "/redfish/v1/AccountService/Accounts/"

    def holds(path, want):
        status, _, body = http.request("GET", path)
        got = json.loads(body) if status == 200 else {}
        return status == 200 and all(got.get(k) == v for k, v in want.items())

    def signs_in(name, password):
        status, headers, _ = http.request("POST", "/redfish/v1/SessionService/Sessions",
                                          {"UserName": name, "Password": password}, auth=False)
        if status == 201:
            http.request("DELETE", headers.get("Location", "/nowhere"))
        return status == 201

    # (words, whether it must succeed, what must hold afterwards)
    steps = [
        (["AccountService", "adduser", "op3", "op3-pass-x", "Operator"], True,
         lambda out: holds(accounts + "op3", {"UserName": "op3", "RoleId": "Operator"})),
        (["AccountService", "Accounts", "list"], True,
         lambda out: '"op3"' in out and '"%s"' % args.user in out),
        (["AccountService", "Roles", "list"], True,
         lambda out: all('"%s"' % r in out for r in ("Administrator", "Operator", "ReadOnly"))),
        (["AccountService", "useradmin", "op3", "disable"], True,
         lambda out: holds(accounts + "op3", {"Enabled": False})),
        (["AccountService", "useradmin", "op3", "enable"], True,
         lambda out: holds(accounts + "op3", {"Enabled": True})),
        (["AccountService", "useradmin", "op3", "unlock"], True,
         lambda out: holds(accounts + "op3", {"Locked": False})),
        (["AccountService", "setpassword", "op3", "op3-new-pass"], True,
         lambda out: signs_in("op3", "op3-new-pass") and not signs_in("op3", "op3-pass-x")),
        # By the account's Id.
        (["AccountService", "setusername", "op3", "op4"], True,
         lambda out: holds(accounts + "op3", {"UserName": "op4", "Id": "op3"})),
        (["AccountService", "deleteuser", "op4"], True,
         lambda out: http.request("GET", accounts + "op3")[0] == 404),
        # The one enabled administrator stays.
        (["AccountService", "deleteuser", args.user], False,
         lambda out: holds(accounts + args.user, {"Enabled": True})),
        (["AccountService", "useradmin", args.user, "disable"], False,
         lambda out: holds(accounts + args.user, {"Enabled": True})),
        (["SessionService", "setSessionTimeout", "900"], True,
         lambda out: holds("/redfish/v1/SessionService", {"SessionTimeout": 900})),
        (["SessionService", "Sessions", "list"], True, lambda out: '"Members"' in out),
        (["Managers", "-1", "NetworkProtocol"], True, lambda out: '"KVMIP"' in out),
        # Last, as it restarts the server.
        (["Managers", "-1", "reset", "GracefulRestart"], True, lambda out: True),
    ]
    for words, succeeds, check in steps:
        rc, out, err = run(command + words)
        what = "redfishtool " + " ".join(words)
        if (rc == 0) != succeeds:
            fault("%s -> rc %d: %s %s" % (what, rc, out[:300], err[:300]))
        elif not check(out):
            fault("%s -> rc %d, but the service does not hold what it asked: %s" %
                  (what, rc, out[:300]))
    wait_for_service(http, "redfishtool Managers -1 reset GracefulRestart")


# --- sushy -------------------------------------------------------------------


def sushy_check(args):
    try:
        import sushy
        from sushy import auth
    except ImportError as error:
        skip("python3-sushy is not installed (scripts/setup installs it): %s" % error)
    import urllib3

    urllib3.disable_warnings()
    # requests takes these over the verify given to its session and would
    # check the self-made certificate against the machine's CA list.
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        os.environ.pop(name, None)
    base = "https://%s/redfish/v1" % authority(args.port)
    try:
        session_auth = auth.SessionAuth(username=args.user, password=args.password)
        # Checked against the server's own certificate when the test names it.
        root = sushy.Sushy(base, auth=session_auth, verify=args.ca or False)
        if not session_auth.get_session_key():
            fault("sushy SessionAuth (POST Sessions) -> no X-Auth-Token kept")
        if root.redfish_version is None:
            fault("sushy GET /redfish/v1/ -> no RedfishVersion")
        managers = root.get_manager_collection()
        if managers.members_identities != ("/redfish/v1/Managers/bmc",):
            fault("sushy GET Managers -> members %r" % (managers.members_identities,))
        manager = root.get_manager()
        console = manager.graphical_console
        note("sushy: manager %s, graphical console enabled %r, max sessions %r, types %r" %
             (manager.identity, console.service_enabled, console.max_concurrent_sessions,
              console.connect_types_supported))
        if console.service_enabled not in (True, False):
            fault("sushy Manager.graphical_console.service_enabled -> %r" % console.service_enabled)
        if console.connect_types_supported != ["KVMIP"]:
            fault("sushy Manager.graphical_console.connect_types_supported -> %r" %
                  console.connect_types_supported)
        supported = manager.get_supported_graphical_console_types()
        if len(supported) != 1:
            fault("sushy get_supported_graphical_console_types -> %r" % (supported,))
        session_key = session_auth.get_session_key()
        session_uri = session_auth.get_session_resource_id()
        if not session_uri or "/redfish/v1/SessionService/Sessions/" not in session_uri:
            fault("sushy session resource -> %r" % session_uri)
        session_auth.close()
        http = Http(args.port, args.user, args.password, args.ca)
        status, _, _ = http.request("GET", "/redfish/v1/Managers/bmc", auth=False,
                                    headers={"X-Auth-Token": session_key or "none"})
        if status != 401:
            fault("GET Managers/bmc with the token sushy ended -> %d, not 401" % status)
        # Last, as it restarts the server: the reset it offers, then the
        # service back on the same port.
        from sushy.resources import constants as res_cons
        basic = sushy.Sushy(base, auth=auth.BasicAuth(username=args.user, password=args.password),
                            verify=args.ca or False)
        manager = basic.get_manager()
        allowed = manager.get_allowed_reset_manager_values()
        if allowed != {res_cons.ResetType.GRACEFUL_RESTART}:
            fault("sushy get_allowed_reset_manager_values -> %r" % (allowed,))
        manager.reset_manager(res_cons.ResetType.GRACEFUL_RESTART)
        wait_for_service(http, "sushy reset_manager GracefulRestart")
    except sushy.exceptions.SushyError as error:
        fault("sushy -> %s: %s" % (type(error).__name__, error))
    finish()


# --- sushycli and ilorest: command-line tools ----------------------------------


def tool_env(home):
    """This machine's environment without its CA bundle settings (requests would check the
    server's own certificate against those, over the one given), with HOME in the work folder."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE")}
    env["HOME"] = home
    return env


def sushycli(args):
    tool = shutil.which("sushycli")
    if tool is None:
        skip("sushycli is not installed (package python3-sushy-cli; scripts/setup installs it)")
    home = os.path.abspath(args.work)
    common = ["--username", args.user, "--password", args.password, "--service-endpoint",
              "https://" + authority(args.port)]
    # The server's certificate checked against the one the test gives.
    if args.ca:
        common += ["--tls-certificates", args.ca]
    else:
        common += ["--insecure"]
    for words, want in [(["manager", "list"], "/redfish/v1/Managers/bmc"),
                        (["manager", "inventory", "show"], "bmc")]:
        rc, out, err = run([tool] + words + common + ["-f", "json"], env=tool_env(home), cwd=home)
        what = "sushycli " + " ".join(words)
        try:
            rows = json.loads(out)
        except ValueError:
            rows = None
        if rc != 0 or not rows or want not in json.dumps(rows):
            fault("%s -> rc %d: %s %s" % (what, rc, out[:400], err[-400:]))
        else:
            note("%s: %s" % (what, json.dumps(rows)))
    wrong = [word if word != args.password else "not-the-password" for word in common]
    rc, out, err = run([tool, "manager", "inventory", "show"] + wrong + ["-f", "json"],
                       env=tool_env(home), cwd=home)
    if rc == 0:
        fault("sushycli manager inventory show with a wrong password -> rc 0: %s" % out[:300])
    finish()


def ilorest(args):
    tool = shutil.which("ilorest")
    if tool is None:
        skip("ilorest is not installed (package ilorest; scripts/setup installs it)")
    home = os.path.abspath(args.work)
    url = "https://" + authority(args.port)
    # --https names the server's certificate; ilorest 3.6 accepts the
    # connection without checking it either way (it has no switch that
    # makes it check), so the certificate is given as an operator would.
    login = ["--url", url, "-u", args.user, "-p", args.password]
    if args.ca:
        login += ["--https", args.ca]
    # --nocache: nothing kept between commands, each signs in itself.
    ilo = [tool, "--nocache"]

    def ilorest_run(words):
        return run(ilo + words, env=tool_env(home), cwd=home)

    # login takes the URL as its first word, as ilorest's help shows; with
    # --url it tries the local interface of the machine instead.
    rc, out, err = ilorest_run(["login", url] + login[2:])
    if rc != 0:
        fault("ilorest --nocache login %s -> rc %d: %s %s" % (url, rc, out[-400:], err[-400:]))
    rc, out, err = ilorest_run(["login", url, "-u", args.user, "-p", "not-the-password"])
    if rc == 0:
        fault("ilorest --nocache login with a wrong password -> rc 0: %s" % out[-300:])

    protocol = "/redfish/v1/Managers/bmc/NetworkProtocol"
    rc, out, err = ilorest_run(["rawget", "/redfish/v1/"] + login)
    root = json_in(out)
    if rc != 0 or not root or "RedfishVersion" not in root:
        fault("ilorest rawget /redfish/v1/ -> rc %d: %s %s" % (rc, out[-400:], err[-400:]))
    for port, succeeds in [(5927, True), (70000, False)]:
        body = os.path.join(home, "patch-%d.json" % port)
        with open(body, "w") as f:
            json.dump({protocol: {"KVMIP": {"Port": port}}}, f)
        rc, out, err = ilorest_run(["rawpatch", body] + login)
        if (rc == 0) != succeeds:
            fault("ilorest rawpatch %s KVMIP.Port %d -> rc %d: %s %s" %
                  (protocol, port, rc, out[-400:], err[-400:]))
        rc, out, err = ilorest_run(["rawget", protocol] + login)
        read = json_in(out)
        if rc != 0 or not read or read.get("KVMIP", {}).get("Port") != 5927:
            fault("ilorest rawget %s after the rawpatch of %d -> rc %d, KVMIP %r: %s" %
                  (protocol, port, rc, (read or {}).get("KVMIP"), err[-300:]))
    finish()


# --- Ansible -------------------------------------------------------------------

# Each step: (name, module, its parameters, whether a second run of it must
# report no change). A step of the second kind runs again at once; one
# that changes something each time (a password, a restart) runs once.
ANSIBLE_STEPS = [
    ("protocols", "redfish_info", {"category": "Manager", "command": "GetNetworkProtocols"}, False),
    ("kvm_port", "redfish_config", {"category": "Manager", "command": "SetNetworkProtocols",
                                    "network_protocols": {"KVMIP": {"Port": 5933}}}, True),
    ("add_admin", "redfish_command", {"category": "Accounts", "command": "AddUser",
                                      "account_username": "admin2",
                                      "account_password": "admin2-pass",
                                      "account_roleid": "Administrator"}, True),
    ("add_operator", "redfish_command", {"category": "Accounts", "command": "AddUser",
                                         "account_username": "oper2",
                                         "account_password": "oper2-pass",
                                         "account_roleid": "Operator"}, True),
    ("add_readonly", "redfish_command", {"category": "Accounts", "command": "AddUser",
                                         "account_username": "view2",
                                         "account_password": "view2-pass",
                                         "account_roleid": "ReadOnly"}, True),
    ("disable", "redfish_command", {"category": "Accounts", "command": "DisableUser",
                                    "account_username": "oper2"}, True),
    ("enable", "redfish_command", {"category": "Accounts", "command": "EnableUser",
                                   "account_username": "oper2"}, True),
    # By the account's Id, which stays what the first name was.
    ("rename", "redfish_command", {"category": "Accounts", "command": "UpdateUserName",
                                   "account_id": "view2", "account_updatename": "viewer3"}, True),
    ("password", "redfish_command", {"category": "Accounts", "command": "UpdateUserPassword",
                                     "account_username": "viewer3",
                                     "account_password": "viewer3-new-pass"}, False),
    ("delete", "redfish_command", {"category": "Accounts", "command": "DeleteUser",
                                   "account_username": "admin2"}, True),
    ("account_rules", "redfish_command", {"category": "Accounts",
                                          "command": "UpdateAccountServiceProperties",
                                          "account_properties": {"AccountLockoutThreshold": 7,
                                                                 "MinPasswordLength": 10}}, True),
    ("session_timeout", "redfish_config", {"category": "Sessions", "command": "SetSessionService",
                                           "sessions_config": {"SessionTimeout": 1200}}, True),
    # The one enabled administrator left: refused.
    ("disable_last", "redfish_command", {"category": "Accounts", "command": "DisableUser",
                                         "account_username": "{{ user }}"}, False),
    # Last, as it restarts the server.
    ("restart", "redfish_command", {"category": "Manager", "command": "GracefulRestart"}, False),
]


def ansible_playbook():
    """The steps as a playbook (JSON, which YAML reads), each answer registered."""
    tasks, names = [], []
    for name, module, params, twice in ANSIBLE_STEPS:
        for run_name in ([name, name + "_again"] if twice else [name]):
            # Registered apart from the variables the tasks use.
            task = {"name": run_name, "register": "step_" + run_name,
                    "community.general." + module: dict(
                        params, baseuri="{{ baseuri }}", username="{{ user }}",
                        password="{{ password }}")}
            if name == "disable_last":
                task["ignore_errors"] = True
            tasks.append(task)
            names.append(run_name)
    answers = ", ".join("'%s': step_%s" % (n, n) for n in names)
    tasks.append({"name": "what the modules answered", "ansible.builtin.copy": {
        "content": "{{ {%s} | to_json }}" % answers, "dest": "{{ result_file }}"}})
    return [{"hosts": "bmc", "gather_facts": False, "tasks": tasks}]


def wait_for_service(http, what):
    """The service back after a restart in place: GET of the manager answers 200."""
    status = 0
    for _ in range(200):
        try:
            status, _, _ = http.request("GET", "/redfish/v1/Managers/bmc")
        except OSError:
            status = 0
        if status == 200:
            break
        time.sleep(0.05)
    note("%s, then GET Managers/bmc -> %d" % (what, status))
    if status != 200:
        fault("GET Managers/bmc after %s -> %d" % (what, status))


def ansible(args):
    playbook_tool = shutil.which("ansible-playbook")
    modules = "/usr/lib/python3/dist-packages/ansible_collections/community/general"
    if playbook_tool is None or not os.path.isdir(modules):
        skip("ansible (with community.general) is not installed (scripts/setup installs it)")
    work = os.path.abspath(args.work)
    home = os.path.join(work, "ansible")
    os.makedirs(os.path.join(home, "tmp"), exist_ok=True)
    with open(os.path.join(home, "inventory.ini"), "w") as f:
        f.write("bmc ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n")
    with open(os.path.join(home, "playbook.yml"), "w") as f:
        json.dump(ansible_playbook(), f, indent=1)
    # Offline and inside the work folder: no galaxy, no collections path of
    # the user's, no cache, facts, retry files or logs anywhere else. The
    # modules never check the certificate (redfish_utils opens every URL
    # with validate_certs=False; they offer no switch).
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "LANG": "C.UTF-8",
        "ANSIBLE_CONFIG": os.path.join(home, "none.cfg"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(home, "tmp"),
        "ANSIBLE_REMOTE_TEMP": os.path.join(home, "tmp"),
        "ANSIBLE_HOME": home,
        "ANSIBLE_COLLECTIONS_PATH": "/usr/lib/python3/dist-packages",
        "ANSIBLE_GALAXY_SERVER_LIST": "",
        "ANSIBLE_RETRY_FILES_ENABLED": "false",
        "ANSIBLE_FACT_CACHING": "memory",
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_HOST_KEY_CHECKING": "false",
        "ANSIBLE_PYTHON_INTERPRETER": "/usr/bin/python3",
        "ANSIBLE_LOAD_CALLBACK_PLUGINS": "false",
        "no_proxy": "*",
    }
    result_file = os.path.join(home, "result.json")
    extra = {"baseuri": authority(args.port), "user": args.user, "password": args.password,
             "result_file": result_file}
    rc, out, err = run([playbook_tool, "-i", os.path.join(home, "inventory.ini"),
                        os.path.join(home, "playbook.yml"), "-e", json.dumps(extra)], env=env,
                       timeout=240, cwd=home)
    if rc != 0 or not os.path.isfile(result_file):
        fault("ansible-playbook -> rc %d: %s %s" % (rc, out[-3000:], err[-800:]))
        finish()
    with open(result_file) as f:
        answers = json.load(f)
    for name, module, params, twice in ANSIBLE_STEPS:
        first = answers[name]
        what = "%s %s" % (module, params.get("command"))
        if name == "disable_last":
            # The module shows the message's text, not its id.
            if not first.get("failed") or "HTTP Error 400" not in first.get("msg", "") or \
                    "conflicts with the state" not in first.get("msg", ""):
                fault("%s of the last administrator -> not refused: %s" %
                      (what, json.dumps(first)[:400]))
            continue
        if first.get("failed") or (module != "redfish_info" and not first.get("changed")):
            fault("%s (%s) -> failed or no change: %s" % (what, name, json.dumps(first)[:600]))
        if twice:
            again = answers[name + "_again"]
            if again.get("failed") or again.get("changed"):
                fault("%s (%s) run again -> not 'changed: false': %s" %
                      (what, name, json.dumps(again)[:600]))
        note("ansible: %s: changed=%r%s" % (name, first.get("changed"),
                                              ", again changed=%r" %
                                              answers[name + "_again"].get("changed")
                                              if twice else ""))
    protocols = answers["protocols"].get("redfish_facts", {}).get("network_protocols", {})
    if "KVMIP" not in json.dumps(protocols.get("entries", protocols)):
        fault("redfish_info GetNetworkProtocols -> no KVMIP in %s" % json.dumps(protocols)[:400])

    http = Http(args.port, args.user, args.password, args.ca)
    wait_for_service(http, "redfish_command GracefulRestart")
    # What the steps left, read after the restart.
    accounts = "/redfish/v1/AccountService/Accounts/"
    for path, want in [
            ("/redfish/v1/Managers/bmc/NetworkProtocol", {"KVMIP": {"Port": 5933,
                                                                    "ProtocolEnabled": True}}),
            (accounts + "oper2", {"UserName": "oper2", "RoleId": "Operator", "Enabled": True}),
            (accounts + "view2", {"UserName": "viewer3", "RoleId": "ReadOnly", "Enabled": True}),
            (accounts + "admin2", None),
            (accounts + args.user, {"RoleId": "Administrator", "Enabled": True}),
            ("/redfish/v1/AccountService", {"AccountLockoutThreshold": 7,
                                            "MinPasswordLength": 10}),
            ("/redfish/v1/SessionService", {"SessionTimeout": 1200})]:
        status, _, body = http.request("GET", path)
        if want is None:
            if status != 404:
                fault("GET %s after DeleteUser -> %d" % (path, status))
            continue
        got = json.loads(body) if status == 200 else {}
        if status != 200 or any(got.get(k) != v for k, v in want.items()):
            fault("GET %s after the Ansible steps -> %d, not %r: %s" % (path, status, want,
                                                                         body[:400]))
    status, _, _ = http.request("POST", "/redfish/v1/SessionService/Sessions",
                                {"UserName": "viewer3", "Password": "viewer3-new-pass"},
                                auth=False)
    if status != 201:
        fault("POST Sessions as viewer3 with the password UpdateUserPassword set -> %d" % status)
    finish()


CHECKS = {"walk": walk, "redfishtool": redfishtool, "sushy": sushy_check, "sushycli": sushycli,
          "ansible": ansible, "ilorest": ilorest}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--material", default="")
    parser.add_argument("--ca", default="", help="the server's certificate, for checking it")
    parser.add_argument("--events-port", type=int, default=0,
                        help="a loopback port the server may push events to")
    args = parser.parse_args()
    CHECKS[args.check](args)


if __name__ == "__main__":
    main()
