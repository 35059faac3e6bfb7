#!/usr/bin/env python3
"""Reads the WebView2 binary-interface fact sheet (markdown) and writes its
interfaces as one table: a row per vtable slot that the sheet gives.

    extract_abi_table.py FACT_SHEET            print the table
    extract_abi_table.py FACT_SHEET --check T  fail when T differs from it

The table (abi_table.tsv beside this file) is what the stand-in runtime's
declarations are generated from. It is taken from the sheet by this script
and never edited by hand, so a wrong IID or slot on the host's side cannot
be copied into the stand-in and agree with itself.

Columns: interface, iid, base, slot, method, parameters. The parameters are
the sheet's text ("in LPCWSTR, out BOOL*"), "(none)" for none, and "?" for
a slot that the sheet names in a chain table without giving parameters.
"""

import re
import sys

GUID = r"`([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})`"
HEADING = re.compile(r"^\*\*(\w+)\*\* - IID " + GUID + r" - base `(\w+)` - own slots (\d+)(?:-(\d+))?")
CHAIN_ROW = re.compile(r"^\| (\w+) \| " + GUID + r" \| (\w+) \| (\d+)(?:-(\d+))? \| (.*) \|\s*$")
SLOT_ROW = re.compile(r"^\| *(\d+) \| (\w+) \| [X ]? *\| (.*) \|\s*$")
HANDLER_ROW = re.compile(r"^\| (\w+Handler) \| " + GUID + r" \| [\d.]+ \| [\d.]+ \| (.*) \|\s*$")


class Interface:
    def __init__(self, name, iid, base, first, last):
        self.name, self.iid, self.base = name, iid, base
        self.first, self.last = first, last
        self.slots = {}  # slot -> (method, parameters)


def parse(text):
    interfaces = {}
    order = []

    def declare(name, iid, base, first, last):
        known = interfaces.get(name)
        if known is None:
            known = interfaces[name] = Interface(name, iid, base, first, last)
            order.append(name)
        elif (known.iid, known.base, known.first, known.last) != (iid, base, first, last):
            raise SystemExit("the sheet disagrees with itself about %s" % name)
        return known

    current = None
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            name, iid, base, first, last = heading.groups()
            current = declare(name, iid, base, int(first), int(last or first))
            continue
        chain = CHAIN_ROW.match(line)
        if chain:
            name, iid, base, first, last, methods = chain.groups()
            item = declare(name, iid, base, int(first), int(last or first))
            if not methods.startswith("("):
                names = [m.strip() for m in methods.split(",")]
                if len(names) != item.last - item.first + 1:
                    raise SystemExit("slot count of %s does not match its methods" % name)
                for offset, method in enumerate(names):
                    item.slots.setdefault(item.first + offset, (method, "?"))
            current = None
            continue
        handler = HANDLER_ROW.match(line)
        if handler:
            name, iid, parameters = handler.groups()
            declare(name, iid, "IUnknown", 3, 3).slots[3] = ("Invoke", parameters.strip())
            current = None
            continue
        row = SLOT_ROW.match(line)
        if row and current is not None:
            slot, method, parameters = int(row.group(1)), row.group(2), row.group(3).strip()
            if not current.first <= slot <= current.last:
                raise SystemExit("slot %d outside %s's own slots" % (slot, current.name))
            previous = current.slots.get(slot)
            if previous is not None and previous[0] != method:
                raise SystemExit("slot %d of %s is named twice" % (slot, current.name))
            current.slots[slot] = (method, parameters)
            continue
        if line.startswith("#"):
            current = None
    return [interfaces[name] for name in order]


def rows(interfaces):
    out = ["interface\tiid\tbase\tslot\tmethod\tparameters"]
    for item in interfaces:
        for slot in range(item.first, item.last + 1):
            if slot not in item.slots:
                raise SystemExit("the sheet gives no method for slot %d of %s" % (slot, item.name))
            method, parameters = item.slots[slot]
            out.append("\t".join([item.name, item.iid, item.base, str(slot), method, parameters]))
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--check"):
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        table = rows(parse(f.read()))
    if len(argv) == 2:
        sys.stdout.write(table)
        return 0
    with open(argv[3], encoding="utf-8") as f:
        committed = f.read()
    if committed != table:
        import difflib
        sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), table.splitlines(True),
                                                   "committed table", "fact sheet"))
        print("FAILED: the committed table differs from the fact sheet")
        return 1
    print("the committed table matches the fact sheet (%d slots)" % (table.count("\n") - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
