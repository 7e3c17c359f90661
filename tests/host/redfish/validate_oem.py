#!/usr/bin/python3
"""Validates the manager's Oem.RemotePresence object against our own schema, offline.

Usage: validate_oem.py MATERIAL_DIR OEM_SCHEMA.json MANAGER.json
References to DMTF schemas resolve through MATERIAL_DIR/validate.py's loader.
Prints one line per error and exits 1 when there is any."""
import json
import sys

material, schema_path, payload_path = sys.argv[1:4]
sys.path.insert(0, material)
import jsonschema  # noqa: E402
import validate  # noqa: E402

with open(schema_path) as f:
    schema = json.load(f)
with open(payload_path) as f:
    manager = json.load(f)

oem = manager.get("Oem", {}).get("RemotePresence")
if oem is None:
    print("(root) : no Oem.RemotePresence object")
    sys.exit(1)
if oem.get("@odata.type") != schema["title"]:
    print("@odata.type :", oem.get("@odata.type"), "is not", schema["title"])
    sys.exit(1)
resolver = jsonschema.RefResolver("file://" + schema_path, schema, handlers={"http": validate.load})
validator = jsonschema.Draft7Validator({"$ref": "#/definitions/RemotePresenceManager"}, resolver=resolver)
found = list(validator.iter_errors(oem))
for e in found:
    print("/".join(str(p) for p in e.absolute_path) or "(root)", ":", e.message)
sys.exit(1 if found else 0)
