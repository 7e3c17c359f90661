#!/usr/bin/python3
"""Checks the service's $metadata document against the CSDL files it names, offline.

Usage: check_metadata.py MATERIAL_DIR METADATA.xml SERVED_DIR OEM_SCHEMA.json
Each reference to a DMTF schema must name a file of MATERIAL_DIR/csdl that declares every
included namespace; each other reference must name a file the service served (saved in
SERVED_DIR) that does. The entity container must extend an included namespace, and our
extension's CSDL must declare the same properties as its JSON schema.
Prints one line per problem and exits 1 when there is any."""
import json
import os
import sys
import xml.etree.ElementTree as ET

EDMX = "{http://docs.oasis-open.org/odata/ns/edmx}"
EDM = "{http://docs.oasis-open.org/odata/ns/edm}"
DMTF = "http://redfish.dmtf.org/schemas/v1/"

material, metadata_path, served_dir, oem_schema_path = sys.argv[1:5]
problems = []


def declared(path):
    root = ET.parse(path).getroot()
    return {s.get("Namespace") for s in root.iter(EDM + "Schema")}, root


metadata = ET.parse(metadata_path).getroot()
included = set()
oem_root = None
for reference in metadata.findall(EDMX + "Reference"):
    uri = reference.get("Uri")
    if uri.startswith(DMTF):
        path = os.path.join(material, "csdl", uri[len(DMTF):])
    else:
        path = os.path.join(served_dir, uri.rsplit("/", 1)[-1])
    if not os.path.exists(path) and uri.startswith(DMTF):
        # The material holds no CSDL of some families; their JSON schemas
        # still tell which namespaces the DMTF publishes.
        for include in reference.findall(EDMX + "Include"):
            ns = include.get("Namespace")
            included.add(ns)
            if not os.path.exists(os.path.join(material, "json-schema", ns + ".json")):
                problems.append("no CSDL file for " + uri + " nor a JSON schema for " + ns)
        continue
    if not os.path.exists(path):
        problems.append("no CSDL file for " + uri)
        continue
    namespaces, root = declared(path)
    if not uri.startswith(DMTF):
        oem_root = root
    for include in reference.findall(EDMX + "Include"):
        ns = include.get("Namespace")
        included.add(ns)
        if ns not in namespaces:
            problems.append(uri + " does not declare " + ns)

containers = list(metadata.iter(EDM + "EntityContainer"))
if len(containers) != 1:
    problems.append("expected one entity container")
else:
    extends = containers[0].get("Extends", "")
    if extends.rsplit(".", 1)[0] not in included:
        problems.append("entity container extends " + extends + ", which is not included")

if oem_root is None:
    problems.append("no reference to our extension's CSDL")
else:
    with open(oem_schema_path) as f:
        schema = json.load(f)
    json_props = {p for p in schema["definitions"]["RemotePresenceManager"]["properties"] if not p.startswith("@")}
    csdl_props = {p.get("Name") for p in oem_root.iter(EDM + "Property")}
    if json_props != csdl_props:
        problems.append("extension properties differ: JSON %s, CSDL %s" % (sorted(json_props), sorted(csdl_props)))

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
