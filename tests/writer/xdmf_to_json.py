"""Parses an XDMF document with Python's XML parser and prints its element tree as JSON."""
import json
import sys
import xml.etree.ElementTree as ET


def convert(element):
    return {
        "tag": element.tag,
        "attrib": dict(element.attrib),
        "text": (element.text or "").strip(),
        "children": [convert(child) for child in element],
    }


try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as error:
    print(f"XML parse error: {error}", file=sys.stderr)
    sys.exit(2)
print(json.dumps(convert(root)))
