"""Reads translation catalogues (PO files and templates) for the checks."""
import ast
import re


def messages(path):
    """{msgid: (msgstr, flags)} of a PO file, the header left out; texts
    unescaped to byte strings as the module passes and gets them."""
    with open(path) as f:
        blocks = re.split(r"\n\s*\n", f.read())
    found = {}
    for block in blocks:
        flags, parts, field = [], {"msgid": [], "msgstr": []}, None
        for line in block.strip().splitlines():
            if line.startswith("#,"):
                flags += [flag.strip() for flag in line[2:].split(",")]
            elif line.startswith(("msgid ", "msgstr ")):
                field, _, line = line.partition(" ")
                parts[field].append(ast.literal_eval(line))
            elif line.startswith('"'):
                parts[field].append(ast.literal_eval(line))
        msgid = "".join(parts["msgid"])
        if msgid:
            found[msgid] = ("".join(parts["msgstr"]), flags)
    return found
