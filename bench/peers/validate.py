"""The Python side of command-file validation: the same file read through the
standard json module and put through the same checks as the program's.
    python3 validate.py FILE PASSES
Prints the seconds of each pass (decoding, parsing and checking the bytes)."""
import json
import re
import sys
import time

ROLES = {"main", "unit-00", "unit-01", "unit-02", "unit-03", "unit-04", "unit-05",
         "unit-06", "unit-07", "unit-08", "quota", "team-1", "team-2", "team-3"}
STRIP = ("\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004"
         "\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
COMMAND_ID = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]{2,63}\Z", re.ASCII)
FIELDS = {"id", "role", "title", "action", "payload"}


class Refused(Exception):
    pass


def no_repeated_names(pairs):
    result = {}
    for name, value in pairs:
        if name in result:
            raise Refused("repeated name " + name)
        result[name] = value
    return result


def no_constants(name):
    return float(name)  # NaN and Infinity are numbers to both readers


def validate(data):
    if data.startswith(b"\xef\xbb\xbf"):
        raise Refused("BOM")
    text = data.decode("utf-8", errors="strict")
    document = json.loads(text, object_pairs_hook=no_repeated_names,
                          parse_constant=no_constants)
    if not isinstance(document, dict) or set(document) != {"schema_version", "commands"}:
        raise Refused("top level")
    if document["schema_version"] != "zor15-command-v1":
        raise Refused("schema")
    commands = document["commands"]
    if not isinstance(commands, list) or not commands or len(commands) > 100:
        raise Refused("commands")
    seen = set()
    batch = []
    for command in commands:
        if not isinstance(command, dict) or set(command) != FIELDS:
            raise Refused("fields")
        command_id = command["id"]
        if not isinstance(command_id, str) or not COMMAND_ID.match(command_id):
            raise Refused("id")
        if command_id in seen:
            raise Refused("repeated id")
        if command["role"] not in ROLES or not isinstance(command["role"], str):
            raise Refused("role")
        if command["action"] != "add_case":
            raise Refused("action")
        title = command["title"]
        if not isinstance(title, str):
            raise Refused("title")
        stripped = title.strip(STRIP)
        if not stripped or len(title) > 200:
            raise Refused("title")
        if any(c < " " for c in title):
            raise Refused("control")
        if command["payload"] != {} or not isinstance(command["payload"], dict):
            raise Refused("payload")
        seen.add(command_id)
        batch.append((command_id, command["role"], "add_case", stripped))
    return batch


def main():
    with open(sys.argv[1], "rb") as file:
        data = file.read()
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        batch = validate(data)
        seconds = time.perf_counter() - start
        assert batch
        print("%.9f" % seconds)


main()
